/*
 * Holds one onboarding window at a time and controls its life: window() builds it on demand,
 * show() replaces it, and finish() records completion, hides it and opens the settings window. A
 * download still running in a dropped flow is remembered in m_leftDownload and offered to the next
 * one, so dropWindow() must read it before deleting the flow.
 */
#include "menubar/OnboardingPresenter.h"

#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "design/QXTitleStrip.h"
#include "design/WindowPlacement.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPresenter.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace tolvane {

OnboardingPresenter& OnboardingPresenter::shared()
{
    static OnboardingPresenter presenter;
    return presenter;
}

QWidget* OnboardingPresenter::window()
{
    if (m_window)
        return m_window;
    OnboardingFlow::Services given = services ? services() : OnboardingFlow::Services {};
    // A download named by the services callback wins. Otherwise the remembered one is taken and
    // cleared in one step, so it is handed to one flow only.
    if (!given.joinDownload)
        given.joinDownload = std::exchange(m_leftDownload, std::nullopt);
    auto* flow = new OnboardingFlow(settings ? *settings : AppSettings::shared(), std::move(given),
        [] { OnboardingPresenter::shared().finish(); });
    // Closing must not delete the window, since m_window holds it for reuse until dropWindow()
    // does.
    flow->setAttribute(Qt::WA_DeleteOnClose, false);
    flow->setWindowTitle(QStringLiteral("welcome to tolvane"));
    flow->setWindowFlag(Qt::Window);
    hideStandardWindowButtons(flow);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = frameWithin(screen->availableGeometry());
        flow->setFixedSize(frame.size());
        flow->move(frame.topLeft());
    }
    ScreenFit::keep(flow, &OnboardingPresenter::fitWithin);
    m_window = flow;
    return flow;
}

QRect OnboardingPresenter::frameWithin(const QRect& available)
{
    // A shorter window keeps its strip and footer; its steps scroll in what is left between.
    return centredWithin(
        QSize(OnboardingFlow::windowWidth, std::min(OnboardingFlow::windowHeight, available.height())), available);
}

WindowFit OnboardingPresenter::fitWithin(const QRect& frame, const QRect& available)
{
    WindowFit fit;
    // Equal minimum and maximum fix the size, which is worked out anew from the area; of the old
    // frame only the top-left corner counts.
    fit.minimum = fit.maximum = frameWithin(available).size();
    fit.frame = keptWithin(QRect(frame.topLeft(), fit.minimum), available);
    return fit;
}

void OnboardingPresenter::dropWindow()
{
    if (!m_window)
        return;
    // The transfer goes with its window; its download runs on and the next flow joins it.
    if (OnboardingFlow* old = flow())
        m_leftDownload = old->transfer().workingVariant();
    m_window->hide();
    // The window is destroyed at once, so dropWindow() must not run inside the flow's own
    // handlers; finish(), which the flow is given as its callback, only hides it.
    delete m_window.data();
    m_window = nullptr;
}

void OnboardingPresenter::show()
{
    dropWindow();
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void OnboardingPresenter::finish()
{
    UserDefaults::standard().set(QStringLiteral("onboarding.finished"), true);
    if (m_window)
        m_window->hide();
    SettingsPresenter& settingsPresenter = SettingsPresenter::shared();
    if (QWidget* settingsWindow = settingsPresenter.ensureWindow()) {
        settingsWindow->show();
        settingsWindow->raise();
        settingsWindow->activateWindow();
    }
    settingsPresenter.applyWindowLevel();
    Q_EMIT AppNotifier::shared().scrivoltSettingsShown();
}

} // namespace tolvane
