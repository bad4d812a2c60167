#pragma once

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

namespace tolvane {

class SessionController;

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

    // A window of the app's own is on screen (the status item does not count).
    static bool hasVisibleWindows();

private:
    void updateStatusTitle();

    AppDelegate m_delegate;
    std::unique_ptr<SessionController> m_session;
    QSystemTrayIcon m_statusItem;
    SingleInstance m_instance;
};

} // namespace tolvane
