/*
 * Runs a dbus-daemon as a child process and learns its address from the first line it prints. An
 * empty address, left by a failed start or a timeout, is what marks the bus as not running.
 */
#include "support/PrivateBus.h"

#include <QByteArray>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {

PrivateBus::PrivateBus()
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        // The copy made by dup2 lacks the close-on-exec flag, so it survives exec while both
        // original pipe ends close.
        dup2(out[1], 1);
        dup2(devnull, 2);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
        _exit(127);
    }
    // With the parent's write end closed, a daemon that exits early gives end of file instead of a
    // full timeout.
    close(out[1]);
    QByteArray line;
    char c;
    for (;;) {
        pollfd p { out[0], POLLIN, 0 };
        // The ten seconds apply to each byte, not to the whole line.
        if (poll(&p, 1, 10000) <= 0 || read(out[0], &c, 1) != 1 || c == '\n')
            break;
        line.append(c);
    }
    close(out[0]);
    m_address = QString::fromUtf8(line.trimmed());
    if (m_address.isEmpty())
        std::fprintf(stderr, "test: dbus-daemon gave no address\n");
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : m_names)
        QDBusConnection::disconnectFromBus(name);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Reaps the child, so no zombie is left.
        waitpid(m_pid, nullptr, 0);
    }
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    const_cast<QStringList&>(m_names).append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace tolvane::test
