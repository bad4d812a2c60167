/*
 * Tells which application is in front, brings another one forward, opens files and links, and
 * restarts the program. The window part runs on a private X connection: a socket notifier drains
 * its events, and a change of the active window on the root becomes frontApplicationChanged, after
 * which frontApplication reads the current state. Without a display m_display stays null and those
 * methods report nothing or failure. A restart passes the old process id on the command line, and
 * the new instance uses it to wait until the old one has gone.
 */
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
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvane {

namespace {
// Written by predecessorArgument and recognised by predecessorIn and relaunchArguments; all three
// must agree on it.
const QString predecessorPrefix = QStringLiteral("--relaunched-from=");

// A process that exited but was not yet reaped holds nothing any more.
bool isRunning(pid_t pid)
{
    // Signal 0 only tests for existence. EPERM means the process exists but belongs to someone
    // else, so it counts as running.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Without a readable stat file the answer of kill stands.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which is in parentheses and may itself contain
    // spaces and parentheses, so the last one is searched for. In "42 (a) b) Z 1" it is at index
    // 7, and index 9 holds the Z of a zombie.
    const int close = line.lastIndexOf(')');
    return !(close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z');
}
} // namespace

LinuxWorkspace::LinuxWorkspace(QString program, QStringList arguments, std::shared_ptr<Alerts> alerts)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_alerts(std::move(alerts))
{
    // Leaves m_display null, the state every X method here tests for first.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    x11::installErrorFilter();
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    x11::ignoreErrorsOn(m_display);
    // Property changes on the root window are the only events this connection asks for;
    // _NET_ACTIVE_WINDOW is one of those properties.
    XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
    // Sends the selection now. It has no reply to wait for, so it could otherwise sit in Xlib's
    // buffer and no event would ever arrive.
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxWorkspace::readEvents);
}

LinuxWorkspace::~LinuxWorkspace()
{
    if (!m_display)
        return;
    // The notifier watches the connection's descriptor, so it goes before the connection closes.
    // forgetDisplay likewise needs the pointer before XCloseDisplay frees it.
    delete m_notifier;
    x11::forgetDisplay(m_display);
    XCloseDisplay(m_display);
}

// Reads until the queue is empty, since the notifier fires for bytes on the socket and not for
// events Xlib already holds. Several changes in one batch give a single signal, which carries no
// window: listeners ask frontApplication for the latest state.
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

// Reads the active window from the root, then its process id and class. The class serves as
// identifier and name; if it is empty, the process name stands in. A window with neither a process
// id nor an identifier gives nullopt.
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
    // For format 32 Xlib returns an array of long, whatever the width on the wire, which is why
    // the cast to Window fits on 64-bit systems too. A property of another type or length is
    // treated as no window.
    const Window window = (type == XA_WINDOW && format == 32 && count == 1) ? *reinterpret_cast<Window*>(data) : None;
    XFree(data);
    // A reply read here may have brought events into Xlib's queue, where the notifier never sees them.
    if (XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(const_cast<LinuxWorkspace*>(this), &LinuxWorkspace::readEvents, Qt::QueuedConnection);
    if (window == None)
        return std::nullopt;
    FrontApplication app;
    // 0 stands for an unknown process id.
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

// Also false for a window destroyed since the tree was read, as XGetWindowAttributes then fails.
// IsViewable requires that all its ancestors are mapped too.
bool isViewable(Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The shown top-level windows of a class, bottom of the stack first: the windows themselves, or
// the client windows inside a window manager's frames.
std::vector<Window> shownWindowsOfClass(Display* display, const QString& windowClass)
{
    std::vector<Window> found;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children from bottom to top, and the result keeps that order;
    // activateApplication relies on it to find the topmost window.
    if (!XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        if (!isViewable(display, children[i]))
            continue;
        if (x11::windowClass(display, children[i]) == windowClass) {
            found.push_back(children[i]);
            continue;
        }
        Window* inner = nullptr;
        unsigned int innerCount = 0;
        if (!XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount))
            continue;
        // Looks one level into a frame and takes at most one client from it, so each frame adds a
        // single window.
        for (unsigned int j = 0; j < innerCount; ++j) {
            if (isViewable(display, inner[j]) && x11::windowClass(display, inner[j]) == windowClass) {
                found.push_back(inner[j]);
                break;
            }
        }
        // The list is null when a window has no children.
        if (inner)
            XFree(inner);
    }
    if (children)
        XFree(children);
    return found;
}

// An EWMH window manager runs: it names its check window on the root.
bool hasWindowManager(Display* display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool present = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                             &format, &count, &after, &data)
            == Success
        && data && count == 1;
    if (data)
        XFree(data);
    return present;
}

} // namespace

// True means that a matching window was found and the requests were sent, not that the focus has
// actually moved.
bool LinuxWorkspace::activateApplication(const QString& identifier)
{
    if (!m_display || identifier.isEmpty())
        return false;
    const std::vector<Window> windows = shownWindowsOfClass(m_display, identifier);
    if (windows.empty())
        return false;
    // The list runs from bottom to top, so the last one is the window the user sees uppermost.
    const Window top = windows.back();
    if (hasWindowManager(m_display)) {
        // Asked of the window manager as a pager would (source 2), so no focus-stealing rule
        // holds it back; the top window last, so it ends up active.
        const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        for (const Window window : windows) {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = active;
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            // Sent to the root with both substructure masks, the way EWMH prescribes, so that it
            // reaches the window manager and not the window named in the message.
            XSendEvent(m_display, DefaultRootWindow(m_display), False,
                SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }
    } else {
        // Raising from the bottom up keeps the windows' order among themselves.
        for (const Window window : windows)
            XRaiseWindow(m_display, window);
        XRaiseWindow(m_display, top);
        XSetInputFocus(m_display, top, RevertToParent, CurrentTime);
    }
    // No request above waits for a reply, so without the flush they could stay in the buffer.
    XFlush(m_display);
    return true;
}

namespace {
// Takes the member by reference so that the first call fills it and later calls reuse it; the
// session bus is not touched before something has to be opened.
LinuxDesktopOpener* openerOf(LinuxWorkspace* workspace, LinuxDesktopOpener*& opener, const std::shared_ptr<Alerts>& alerts)
{
    if (!opener)
        opener = new LinuxDesktopOpener(QDBusConnection::sessionBus(), alerts, workspace);
    return opener;
}
} // namespace

void LinuxWorkspace::revealFile(const QString& path) { openerOf(this, m_opener, m_alerts)->revealFile(path); }

void LinuxWorkspace::openFolder(const QString& path) { openerOf(this, m_opener, m_alerts)->openFolder(path); }

void LinuxWorkspace::openUrl(const QUrl& url) { openerOf(this, m_opener, m_alerts)->openUrl(url); }

QString LinuxWorkspace::predecessorArgument(pid_t pid)
{
    return predecessorPrefix + QString::number(pid);
}

// Returns the first usable id. Arguments such as "--relaunched-from=abc" or "--relaunched-from=0"
// are skipped and the search goes on.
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

// Old markers are dropped so that they do not pile up over restarts and the newest id is the only
// one found: "--x --relaunched-from=100" becomes "--x --relaunched-from=200" for process 200.
QStringList LinuxWorkspace::relaunchArguments(const QStringList& arguments, pid_t self)
{
    QStringList result;
    for (const QString& argument : arguments)
        if (!argument.startsWith(predecessorPrefix))
            result << argument;
    result << predecessorArgument(self);
    return result;
}

// Only starts the new instance; ending this one is up to the caller. Until that happens the new
// one waits in waitForRelaunchedPredecessor, up to its time-out.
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

// Blocks the calling thread, checking about every 20 ms. After timeoutMs it logs and returns, so
// startup continues even if the old process hangs. Returns at once when this is no relaunch.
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
