#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace tolvane {

// The application whose window has the focus: its process id (0 when unknown), its identifier
// (the window class on X11) and the name shown for it.
struct FrontApplication {
    qint64 pid = 0;
    QString identifier;
    QString name;
    friend bool operator==(const FrontApplication&, const FrontApplication&) = default;
};

// The desktop around the app: opening things, the application in front, starting the app anew.
// GUI thread only.
class Workspace : public QObject {
    Q_OBJECT
public:
    ~Workspace() override = default;

    // Starts a new instance of this program, detached, with the same arguments; true when it
    // started. The new instance knows which process it replaces.
    virtual bool relaunch() = 0;
    // In an instance that relaunch() started: waits until the instance it replaces has exited
    // (at most timeoutMs), so that the hot keys it held are free. Returns at once otherwise.
    virtual void waitForRelaunchedPredecessor(int timeoutMs = 5000) = 0;

    // Shows the file or folder selected in the file manager, else opens the folder it is in.
    // Answers at once; a failure is logged, and when nothing could show it the user is told
    // where it is.
    virtual void revealFile(const QString& path) = 0;
    // Opens the folder in the file manager. Answers at once; as revealFile on failure.
    virtual void openFolder(const QString& path) = 0;
    // Opens the address with the desktop's handler for it. Answers at once; a failure is logged.
    virtual void openUrl(const QUrl& url) = 0;

    // The application in front; none when the desktop does not say (no window manager that
    // names the active window).
    virtual std::optional<FrontApplication> frontApplication() const { return std::nullopt; }
    // Brings the windows of the application with that identifier (the window class on X11) to
    // the front and gives the first one the focus; false when none is shown.
    virtual bool activateApplication(const QString& identifier)
    {
        Q_UNUSED(identifier);
        return false;
    }

Q_SIGNALS:
    // Another application came to the front.
    void frontApplicationChanged();
};

} // namespace tolvane
