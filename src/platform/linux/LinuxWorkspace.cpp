#include "platform/linux/LinuxWorkspace.h"

#include "app/Logger.h"
#include "platform/linux/LinuxDesktopOpener.h"
#include "platform/linux/X11Clients.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    x11::installErrorFilter();
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    x11::ignoreErrorsOn(m_display);
    XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxWorkspace::readEvents);
}

LinuxWorkspace::~LinuxWorkspace()
{
    if (!m_display)
        return;
    delete m_notifier;
    x11::forgetDisplay(m_display);
    XCloseDisplay(m_display);
}

void LinuxWorkspace::readEvents()
{
    const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    bool changed = false;
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active)
            changed = true;
    }
    if (changed)
        Q_EMIT frontApplicationChanged();
}

std::optional<FrontApplication> LinuxWorkspace::frontApplication() const
{
    if (!m_display)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), active, 0, 1, False, XA_WINDOW, &type, &format,
            &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    const Window window = (type == XA_WINDOW && format == 32 && count == 1) ? *reinterpret_cast<Window*>(data) : None;
    XFree(data);
    // A reply read here may have brought events into Xlib's queue, where the notifier never sees them.
    if (XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(const_cast<LinuxWorkspace*>(this), &LinuxWorkspace::readEvents, Qt::QueuedConnection);
    if (window == None)
        return std::nullopt;
    FrontApplication app;
    app.pid = x11::windowPid(m_display, window).value_or(0);
    app.identifier = x11::windowClass(m_display, window);
    if (app.identifier.isEmpty() && app.pid > 0)
        app.identifier = x11::processName(app.pid);
    app.name = app.identifier;
    if (app.pid == 0 && app.identifier.isEmpty())
        return std::nullopt;
    return app;
}

namespace {
LinuxDesktopOpener* openerOf(LinuxWorkspace* workspace, LinuxDesktopOpener*& opener)
{
    if (!opener)
        opener = new LinuxDesktopOpener(QDBusConnection::sessionBus(), workspace);
    return opener;
}
} // namespace

void LinuxWorkspace::revealFile(const QString& path) { openerOf(this, m_opener)->revealFile(path); }

void LinuxWorkspace::openFolder(const QString& path) { openerOf(this, m_opener)->openFolder(path); }

void LinuxWorkspace::openUrl(const QUrl& url) { openerOf(this, m_opener)->openUrl(url); }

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
