/*
 * Finds the process or window class behind an X window, and silences X errors on chosen
 * connections. The lookups ask the server over the caller's connection and give an empty answer
 * when a property, extension or window has nothing to tell. classOfProcess builds on windowPid and
 * windowClass while it walks the root's children. The error handler is one per process, so the set
 * of quiet connections is shared and guarded by a mutex.
 */
#include "platform/linux/X11Clients.h"

#include <QFile>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <mutex>
#include <set>

namespace tolvane::x11 {

namespace {

std::mutex& displaysMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::set<Display*>& quietDisplays()
{
    static std::set<Display*> displays;
    return displays;
}
XErrorHandler previousHandler = nullptr;

// Xlib ignores the returned value. The lock ends before the previous handler runs, so that handler
// may itself call ignoreErrorsOn or forgetDisplay without a deadlock.
int filterError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard lock(displaysMutex());
        if (quietDisplays().contains(display))
            return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

std::optional<qint64> cardinal(Display* display, XID window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<qint64> value;
    // Xlib hands out format 32 items as unsigned long, eight bytes wide on 64-bit Linux, hence the
    // cast. A property of another type leaves the value empty.
    if (type == XA_CARDINAL && format == 32 && count == 1)
        value = qint64(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return value;
}

} // namespace

void installErrorFilter()
{
    static std::once_flag once;
    // A second XSetErrorHandler would return filterError itself as the previous handler, and the
    // next error would recurse without end.
    std::call_once(once, [] { previousHandler = XSetErrorHandler(filterError); });
}

void ignoreErrorsOn(Display* display)
{
    std::lock_guard lock(displaysMutex());
    quietDisplays().insert(display);
}

void forgetDisplay(Display* display)
{
    std::lock_guard lock(displaysMutex());
    // A later connection may get the same address, and its errors would vanish if the entry
    // stayed.
    quietDisplays().erase(display);
}

std::optional<qint64> windowPid(Display* display, XID window)
{
    return cardinal(display, window, XInternAtom(display, "_NET_WM_PID", False));
}

QString windowClass(Display* display, XID window)
{
    XClassHint hint { nullptr, nullptr };
    if (!XGetClassHint(display, window, &hint))
        return {};
    const QString name = hint.res_class ? QString::fromUtf8(hint.res_class) : QString();
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return name;
}

std::optional<qint64> clientPid(Display* display, XID window)
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success)
        return std::nullopt;
    std::optional<qint64> pid;
    for (long i = 0; i < count && !pid; ++i) {
        // Gives -1 for an entry that holds no process id; the loop then tries the next one.
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0)
            pid = p;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

QString classOfProcess(Display* display, qint64 pid)
{
    const auto classOf = [&](Window window) -> QString {
        // An empty optional never equals a number, so windows without the property are passed
        // over.
        if (windowPid(display, window) != pid)
            return {};
        return windowClass(display, window);
    };
    Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return {};
    QString found;
    // Newest on top last: look from the top of the stack down.
    for (int i = int(count) - 1; i >= 0 && found.isEmpty(); --i) {
        found = classOf(children[i]);
        if (!found.isEmpty())
            break;
        // A window manager's frame holds the client window one level down.
        Window* inner = nullptr;
        unsigned int innerCount = 0;
        if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount)) {
            for (unsigned int j = 0; j < innerCount && found.isEmpty(); ++j)
                found = classOf(inner[j]);
            if (inner)
                XFree(inner);
        }
    }
    if (children)
        XFree(children);
    return found;
}

QString processName(qint64 pid)
{
    // The kernel ends the name with a newline, which trimmed() removes, and cuts a process's name
    // to 15 characters.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace tolvane::x11
