#pragma once

#include "platform/Workspace.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace tolvane {
class Alerts;
class LinuxDesktopOpener;
}
typedef struct _XDisplay Display;

namespace tolvane {

// The front application is the client of the window manager's _NET_ACTIVE_WINDOW, watched on an
// X connection of its own; without an EWMH window manager (or without X) none is known.
class LinuxWorkspace final : public Workspace {
public:
    // The program and its arguments as this process was started (argv, the program first);
    // the alerts tell the user where a file is when nothing could show it.
    LinuxWorkspace(QString program, QStringList arguments, std::shared_ptr<Alerts> alerts = {});
    ~LinuxWorkspace() override;

    std::optional<FrontApplication> frontApplication() const override;
    // Through the window manager's _NET_ACTIVE_WINDOW; without one, raised and given the focus.
    bool activateApplication(const QString& identifier) override;

    bool relaunch() override;
    void waitForRelaunchedPredecessor(int timeoutMs = 5000) override;

    // Through the file manager on the session bus and xdg-open.
    void revealFile(const QString& path) override;
    void openFolder(const QString& path) override;
    void openUrl(const QUrl& url) override;

    // The argument a relaunched instance carries: "--relaunched-from=<pid>".
    static QString predecessorArgument(pid_t pid);
    static std::optional<pid_t> predecessorIn(const QStringList& arguments);
    // The arguments for the new instance: ours without an older predecessor argument, plus ours.
    static QStringList relaunchArguments(const QStringList& arguments, pid_t self);

private:
    void readEvents();

    QString m_program;
    QStringList m_arguments;
    std::shared_ptr<Alerts> m_alerts;
    Display* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    LinuxDesktopOpener* m_opener = nullptr; // made at the first use
};

} // namespace tolvane
