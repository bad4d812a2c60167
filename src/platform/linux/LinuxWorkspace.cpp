#include "platform/linux/LinuxWorkspace.h"

#include "app/Logger.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tolvane {

namespace {
const QString predecessorPrefix = QStringLiteral("--relaunched-from=");

// A process that exited but was not yet reaped holds nothing any more.
bool isRunning(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return !(close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z');
}
} // namespace

LinuxWorkspace::LinuxWorkspace(QString program, QStringList arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments))
{
}

QString LinuxWorkspace::predecessorArgument(pid_t pid)
{
    return predecessorPrefix + QString::number(pid);
}

std::optional<pid_t> LinuxWorkspace::predecessorIn(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!argument.startsWith(predecessorPrefix))
            continue;
        bool ok = false;
        const long pid = argument.mid(predecessorPrefix.size()).toLong(&ok);
        if (ok && pid > 0)
            return pid_t(pid);
    }
    return std::nullopt;
}

QStringList LinuxWorkspace::relaunchArguments(const QStringList& arguments, pid_t self)
{
    QStringList result;
    for (const QString& argument : arguments)
        if (!argument.startsWith(predecessorPrefix))
            result << argument;
    result << predecessorArgument(self);
    return result;
}

bool LinuxWorkspace::relaunch()
{
    // An argument list, never a shell line: nothing in the arguments is interpreted.
    const QStringList arguments = relaunchArguments(m_arguments, ::getpid());
    if (!QProcess::startDetached(m_program, arguments)) {
        logs::app.failure(QStringLiteral("Relaunch"), m_program);
        return false;
    }
    return true;
}

void LinuxWorkspace::waitForRelaunchedPredecessor(int timeoutMs)
{
    const auto pid = predecessorIn(m_arguments);
    if (!pid)
        return;
    QElapsedTimer timer;
    timer.start();
    // X11 refuses a key grab that another live client holds; the old instance lets go on exit.
    while (isRunning(*pid)) {
        if (timer.elapsed() >= timeoutMs) {
            logs::app.info(QStringLiteral("The previous instance (%1) is still running").arg(*pid));
            return;
        }
        QThread::msleep(20);
    }
}

} // namespace tolvane
