#include "platform/linux/LinuxDesktopOpener.h"

#include "app/Logger.h"
#include "platform/Alerts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvane {

namespace {


struct Started {
    pid_t pid = -1;
    int pidfd = -1; // readable once the process has ended; -1 where the kernel has none
};

// Starts the program in a session of its own, as a detached process would be: no signal of this
// process's terminal reaches it, and it lives on when this process ends. A direct child, so its
// exit status can be read.
std::optional<Started> spawnInOwnSession(const QString& program, const QString& argument)
{
    QByteArray path = QFile::encodeName(program);
    QByteArray arg = argument.toLocal8Bit();
    char* argv[] = { path.data(), arg.data(), nullptr };

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    Started started;
    const int error = posix_spawn(&started.pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return std::nullopt;
#ifdef SYS_pidfd_open
    started.pidfd = int(syscall(SYS_pidfd_open, started.pid, 0));
#endif
    return started;
}

} // namespace

LinuxDesktopOpener::LinuxDesktopOpener(QDBusConnection bus, std::shared_ptr<Alerts> alerts, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_alerts(std::move(alerts))
{
}

QString LinuxDesktopOpener::fileUri(const QString& path)
{
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toString(QUrl::FullyEncoded);
}

void LinuxDesktopOpener::revealFile(const QString& path)
{
    const QString item = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString parent = QFileInfo(item).absolutePath();
    if (!m_bus.isConnected()) {
        openFolderOrTell(parent, item);
        Q_EMIT revealAnswered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { fileUri(path) } << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, item, parent](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const bool shown = !w->isError();
        // No file manager on the bus (or it refused): the folder the item is in.
        if (!shown)
            openFolderOrTell(parent, item);
        Q_EMIT revealAnswered(shown);
    });
}

void LinuxDesktopOpener::openFolder(const QString& path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    openFolderOrTell(folder, folder);
}

void LinuxDesktopOpener::openFolderOrTell(const QString& folder, const QString& item)
{
    launch(fileUri(folder), [this, item](const QString& why) { tellWhere(item, why); });
}

void LinuxDesktopOpener::tellWhere(const QString& path, const QString& why)
{
    if (!m_alerts)
        return;
    // Shown after the caller's own work is done: the alert waits for the user.
    QMetaObject::invokeMethod(this, [alerts = m_alerts, path, why] {
        alerts->warning(QStringLiteral("No file manager to show it"), why + QStringLiteral(" It is here:\n") + path);
    }, Qt::QueuedConnection);
}

void LinuxDesktopOpener::openUrl(const QUrl& url)
{
    // Only a whole address with a scheme: nothing xdg-open could read as an option or a path.
    if (!url.isValid() || url.scheme().isEmpty()) {
        logs::app.failure(QStringLiteral("Open"), QStringLiteral("not an address: ") + url.toString());
        return;
    }
    launch(url.toString(QUrl::FullyEncoded));
}

void LinuxDesktopOpener::launch(const QString& uri, std::function<void(const QString& why)> failed)
{
    const QString notStarted = QStringLiteral("Neither a file manager nor xdg-open could be started.");
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        logs::app.failure(QStringLiteral("Open ") + uri, QStringLiteral("no file manager and no xdg-open"));
        if (failed)
            failed(notStarted);
        return;
    }
    const std::optional<Started> started = spawnInOwnSession(program, uri);
    if (!started) {
        logs::app.failure(QStringLiteral("Open ") + uri, QStringLiteral("xdg-open did not start"));
        if (failed)
            failed(notStarted);
        return;
    }
    const pid_t pid = started->pid;
    if (started->pidfd < 0) {
        // A kernel without process descriptors: it is taken as shown, and reaped where waiting
        // costs nothing.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
        return;
    }
    // xdg-open ends at once when it hands the item over, and when it finds nothing to hand it to;
    // it may also stay as long as the program it ran.
    auto* ended = new QSocketNotifier(started->pidfd, QSocketNotifier::Read, this);
    connect(ended, &QObject::destroyed, [pidfd = started->pidfd] { ::close(pidfd); });
    connect(ended, &QSocketNotifier::activated, this, [ended, pid, uri, failed = std::move(failed)] {
        ended->setEnabled(false);
        ended->deleteLater();
        int status = 0;
        const bool reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) == 0)
            return;
        logs::app.failure(QStringLiteral("Open ") + uri,
            QStringLiteral("xdg-open ended with exit status %1").arg(WEXITSTATUS(status)));
        if (failed)
            failed(QStringLiteral("xdg-open could not open it."));
    });
}

} // namespace tolvane
