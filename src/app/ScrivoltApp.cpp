#include "app/ScrivoltApp.h"

#include "app/AppSettings.h"
#include "app/SessionAssembly.h"
#include "app/TrayIconTint.h"
#include "app/UpdateController.h"
#include "clipboard/ClipboardHistoryController.h"
#include "design/Appearance.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "menubar/MenuBarPanelModel.h"
#include "menubar/TrayPanelPopup.h"
#include "platform/DesktopSettings.h"
#include "platform/Platform.h"
#include "platform/TrayAppearance.h"
#include "session/SessionController.h"
#include "settings/SettingsPresenter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace tolvane {

ScrivoltApp::ScrivoltApp()
{
    AppSettings& settings = AppSettings::shared();
    // Style and palette before anything is shown; from here on it follows the stored appearance
    // and the desktop's scheme.
    Appearance::shared();
    settings.setHotkeyCenter(&HotkeyCenter::shared());
    m_session = makeSessionController(settings);
    SessionController::installShared(m_session.get());

    m_delegate.statusItemShown = [this] { return statusItemShown(); };
    m_delegate.statusItemFrame = [this] { return m_statusItem.geometry(); };
    updateTrayIcon();
    updateStatusTitle();
    // The title follows the status line: the phase, and in idle the last error (a refused start
    // changes only that).
    connect(m_session.get(), &SessionController::phaseChanged, this, &ScrivoltApp::updateStatusTitle);
    connect(m_session.get(), &SessionController::lastErrorChanged, this, &ScrivoltApp::updateStatusTitle);
    connect(&m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            openTrayPanel();
    });
    if (Platform::isInstalled()) {
        if (const auto desktop = Platform::current().desktopSettings)
            connect(desktop.get(), &DesktopSettings::changed, this, &ScrivoltApp::updateTrayIcon);
        // A tray that has just appeared docks the icon a moment later; its place is known then.
        if (const auto tray = Platform::current().trayAppearance)
            connect(tray.get(), &TrayAppearance::changed, this, [this] { QTimer::singleShot(300, this, &ScrivoltApp::updateTrayIcon); });
    }
}

ScrivoltApp::~ScrivoltApp()
{
    m_trayPanel.reset();
    m_panelModel.reset();
    // The shared controller must not outlive the closures that look it up.
    HotkeyCenter::shared().onActivation = nullptr;
    HotkeyCenter::shared().handler = nullptr;
    HotkeyCenter::shared().cancelHandler = nullptr;
    SessionController::installShared(nullptr);
}

namespace {
// Qt draws an X11 tray icon in a widget of its own and gives no call to name it; the tray's
// spoken name comes from that widget's accessible name.
constexpr const char* kTrayWidgetClass = "QSystemTrayIconSys";
} // namespace

void ScrivoltApp::updateStatusTitle()
{
    const QString title = m_session->accessibilityTitle();
    m_statusItem.setToolTip(title);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), kTrayWidgetClass) == 0)
            widget->setAccessibleName(title);
    }
}

bool ScrivoltApp::hasVisibleWindows()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return w->isVisible() && qstrcmp(w->metaObject()->className(), kTrayWidgetClass) != 0
            && !qobject_cast<const TrayPanelPopup*>(w);
    });
}

std::optional<bool> ScrivoltApp::statusItemShown() const
{
    // Without a tray Qt still calls a shown item visible.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return std::nullopt;
    if (!m_statusItem.isVisible())
        return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), kTrayWidgetClass) == 0)
            return widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
    }
    // A tray that draws the icon itself gives it a place once it is on screen.
    return !m_statusItem.geometry().isEmpty();
}

namespace {

// The icon's glyph in one colour: trays draw an icon as given, so a mask would stay black.
QIcon tintedIcon(const QColor& color)
{
    const QIcon source(QStringLiteral(":/MenuBarIcon.svg"));
    QIcon icon;
    for (int side : { 16, 22, 24, 32, 44, 48, 64 }) {
        QPixmap pixmap = source.pixmap(QSize(side, side));
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    // Without the picture's renderer, the plain icon beats none.
    return icon.isNull() ? source : icon;
}

} // namespace

void ScrivoltApp::updateTrayIcon()
{
    std::optional<QColor> foreground;
    std::optional<QColor> panel;
    std::optional<ColorScheme> scheme;
    if (Platform::isInstalled()) {
        const Platform& platform = Platform::current();
        if (platform.trayAppearance) {
            foreground = platform.trayAppearance->trayForeground();
            const QRect place = m_statusItem.geometry();
            if (!foreground && !place.isEmpty())
                panel = platform.trayAppearance->colorAround(place);
        }
        // The desktop's preference, not the app's own theme: the panel follows the desktop.
        if (platform.desktopSettings)
            scheme = platform.desktopSettings->colorScheme();
    }
    const QColor color = TrayIconTint::choose(foreground, panel, scheme);
    if (color == m_iconColor && !m_statusItem.icon().isNull())
        return;
    m_iconColor = color;
    m_statusItem.setIcon(tintedIcon(color));
}

MenuBarCommands ScrivoltApp::panelCommands()
{
    return {
        { MenuCommand::openApp, [] { AppDelegate::showSettingsWindow(); } },
        // Not awaited: the panel has closed already, and the phase reaches it and the icon.
        { MenuCommand::toggleSession, [] { SessionController::shared().toggle(); } },
        { MenuCommand::copyLastSession, [] { SessionController::shared().copyLastSession(); } },
        { MenuCommand::pasteLastSession, [] { PasteFollowUp::shared().deliverRemembered(); } },
        { MenuCommand::revealLastSession, [] { SessionController::shared().revealLastSession(); } },
        { MenuCommand::cycleAppearance, [] { QXMenuBarPanel::cycleAppearance(AppSettings::shared()); } },
        { MenuCommand::toggleClipboardHistory, [] { ClipboardHistoryController::shared().togglePanel(); } },
        { MenuCommand::clipboardSettings, [] { SettingsPresenter::shared().show(SettingsPage::clipboard); } },
        { MenuCommand::checkForUpdates, [] { UpdateController::shared().checkForUpdates(); } },
        { MenuCommand::quit, [] { QCoreApplication::quit(); } },
    };
}

TrayPanelPopup& ScrivoltApp::trayPanel()
{
    if (!m_trayPanel) {
        m_panelModel = std::make_unique<MenuBarPanelModel>(m_session.get(), &AppSettings::shared(), &UpdateController::shared());
        auto* panel = new QXMenuBarPanel(m_panelModel.get(), 260);
        panel->setCommands(panelCommands());
        m_trayPanel = std::make_unique<TrayPanelPopup>(panel);
    }
    return *m_trayPanel;
}

void ScrivoltApp::openTrayPanel()
{
    TrayPanelPopup& popup = trayPanel();
    if (popup.isVisible()) {
        popup.hide();
        return;
    }
    // The click that closed the panel by landing on the icon (a tray may still report it).
    if (popup.closedByPressIn(m_statusItem.geometry(), 250))
        return;
    updateTrayIcon();
    popup.openAt(m_statusItem.geometry());
}

int ScrivoltApp::exec()
{
    m_statusItem.show();
    updateStatusTitle(); // the tray's widget exists once the item is shown
    QTimer::singleShot(300, this, &ScrivoltApp::updateTrayIcon); // docked by then, with a place
    m_instance.listen([this] { m_delegate.applicationShouldHandleReopen(hasVisibleWindows()); });
    QTimer::singleShot(0, this, [this] { m_delegate.applicationDidFinishLaunching(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate.applicationWillTerminate(); });
    QCoreApplication::exec();
    return 0;
}

} // namespace tolvane
