#pragma once

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "menubar/QXMenuBarPanel.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

namespace tolvane {

class MenuBarPanelModel;
class SessionController;
class TrayPanelPopup;

// The application object: the delegate, the one session controller, and the status item in the
// system tray. Create it once the platform is installed; exec() runs the app until it quits.
class ScrivoltApp : public QObject {
    Q_OBJECT
public:
    ScrivoltApp();
    ~ScrivoltApp() override;

    // Shows the status item, runs the launch sequence once the event loop is up, answers later
    // starts of the program as reopen requests, and runs the termination steps when it quits.
    // Answers 0.
    int exec();

    AppDelegate& delegate() { return m_delegate; }
    SessionController& session() { return *m_session; }
    // The status item: the template icon, with the session's status title as its tool tip.
    QSystemTrayIcon& statusItem() { return m_statusItem; }

    // A window of the app's own is on screen (neither the status item nor the tray panel
    // counts).
    static bool hasVisibleWindows();

    // The status item's icon is on screen in the desktop's tray; none when there is no tray.
    std::optional<bool> statusItemShown() const;

    // The panel of commands the status item opens; made on first use.
    TrayPanelPopup& trayPanel();
    // Opens the panel at the status item; a click that just closed it only closes it.
    void openTrayPanel();
    // What the panel's rows run.
    MenuBarCommands panelCommands();

    // The colour the status item's glyph is drawn in now.
    QColor trayIconColor() const { return m_iconColor; }
    // Chooses the glyph's colour again from the tray, the panel behind the icon and the desktop.
    void updateTrayIcon();

private:
    void updateStatusTitle();

    AppDelegate m_delegate;
    std::unique_ptr<SessionController> m_session;
    QSystemTrayIcon m_statusItem;
    QColor m_iconColor;
    std::unique_ptr<MenuBarPanelModel> m_panelModel;
    std::unique_ptr<TrayPanelPopup> m_trayPanel;
    SingleInstance m_instance;
};

} // namespace tolvane
