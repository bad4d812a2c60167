#include "settings/SettingsPresenter.h"

#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "design/QXTitleStrip.h"
#include "design/WindowPlacement.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "settings/ApiKeyStatus.h"
#include "settings/SettingsRoot.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tolvane {

SettingsPresenter& SettingsPresenter::shared()
{
    static SettingsPresenter presenter;
    return presenter;
}

QWidget* SettingsPresenter::ensureWindow()
{
    if (m_window) {
        // About to be shown again: where it was left may be off its screen by now.
        if (!m_window->isVisible() || m_window->isMinimized())
            keepOnScreen(m_window);
        return m_window;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(QStringLiteral("tolvane"));
    window->setAutoFillBackground(true); // the palette's window colour: the canvas of the scheme
    Platform& platform = Platform::current();
    SettingsRoot::Services services;
    services.router.clock = platform.clock.get();
    services.router.scheduler = &Scheduler::main();
    services.router.pasteboard = platform.pasteboard;
    services.router.pendingPage = &m_pendingPage;
    services.applyWindowLevel = [this] { applyWindowLevel(); };
    auto* root = new SettingsRoot(std::move(services), window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    window->setMinimumSize(minimumSize);
    window->resize(initialSize);
    // Centred each launch; the place is not remembered.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(centredWithin(initialSize, screen->availableGeometry()).topLeft());
    keepOnScreen(window);
    ScreenFit::keep(window, &SettingsPresenter::fitWithin);
    hideStandardWindowButtons(window);
    m_window = window;
    m_root = root;
    applyWindowLevel();
    return window;
}

void SettingsPresenter::show(std::optional<SettingsPage> page)
{
    if (page)
        m_pendingPage = page;
    QWidget* window = ensureWindow();
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    applyWindowLevel();
    // The pages paint the key's presence from the last answer; ask the keyring again now (a look
    // that never raises its unlock prompt: showing the window is no ask for the key).
    ApiKeyStatus::shared().refresh();
    Q_EMIT AppNotifier::shared().scrivoltSettingsShown();
    if (page)
        Q_EMIT AppNotifier::shared().scrivoltSettingsSelectPage(rawValue(*page));
}

QRect SettingsPresenter::frameWithin(const QRect& frame, const QRect& available)
{
    return keptWithin(QRect(frame.topLeft(), frame.size().boundedTo(available.size())), available);
}

WindowFit SettingsPresenter::fitWithin(const QRect& frame, const QRect& available)
{
    WindowFit fit;
    // Below the window's own minimum on a small screen: its pages scroll.
    fit.minimum = minimumSize.boundedTo(available.size());
    fit.frame = frameWithin(QRect(frame.topLeft(), frame.size().expandedTo(fit.minimum)), available);
    return fit;
}

void SettingsPresenter::keepOnScreen(QWidget* window)
{
    // Where it was left: moved past an edge, or on a screen that has since gone or shrunk.
    const QRect frame(window->pos(), window->size());
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    ScreenFit::apply(window, fitWithin(frame, screen->availableGeometry()));
}

void SettingsPresenter::applyWindowLevel()
{
    if (!m_window)
        return;
    const bool onTop = AppSettings::shared().keepWindowOnTop();
    QWindow* handle = m_window->windowHandle();
    if (handle && m_window->isVisible()) {
        // Changing the widget's flags would unmap a shown window; its QWindow keeps it mapped.
        handle->setFlag(Qt::WindowStaysOnTopHint, onTop);
        m_window->overrideWindowFlags(handle->flags());
    } else {
        m_window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    }
    hideStandardWindowButtons(m_window);
}

bool SettingsPresenter::isWindowKey() const { return m_window && m_window->isActiveWindow(); }

} // namespace tolvane
