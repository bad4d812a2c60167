/*
 * Takes a snapshot of what an X display holds: its outputs, its viewable windows with their place
 * and class names, and the active window. Each read ends in readOver, which has the outputs laid
 * out through Xlib and the windows read through xcb on the same connection. For the windows,
 * requests are sent in batches by ask and their replies gathered by collect. fetch and current
 * share one connection, opened by the first read and used under a lock, while read opens one for
 * the call and closes it.
 */
#include "platform/linux/X11ShareableContent.h"

#include "app/Async.h"
#include "app/ExportError.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11Displays.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace tolvane {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb replies: a failed request gives a null reply and its error here, never to Xlib's global
// error handler (a window may vanish while it is read).
template <typename T>
Reply<T> reply(T* value, xcb_generic_error_t* error)
{
    std::free(error);
    return Reply<T>(value, &std::free);
}

// The name is created on the server when it is not there yet, so XCB_ATOM_NONE means that the
// request failed. Each call waits for its answer.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_generic_error_t* error = nullptr;
    const auto r = reply(xcb_intern_atom_reply(c, cookie, &error), error);
    return r ? r->atom : XCB_ATOM_NONE;
}

QList<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    QList<xcb_window_t> out;
    if (property == XCB_ATOM_NONE)
        return out;
    // The length is in 4-byte units, so at most 65,536 window ids are read.
    const auto cookie = xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1u << 16);
    xcb_generic_error_t* error = nullptr;
    const auto r = reply(xcb_get_property_reply(c, cookie, &error), error);
    if (!r || r->format != 32 || r->type != XCB_ATOM_WINDOW)
        return out;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    // The value's length is in bytes: 12 bytes hold 3 ids.
    const int count = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < count; ++i)
        out.append(ids[i]);
    return out;
}

// A window manager runs while the root's check window names itself.
bool hasWindowManager(xcb_connection_t* c, xcb_window_t root)
{
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto fromRoot = windowList(c, root, check);
    if (fromRoot.isEmpty())
        return false;
    // A window manager that has exited can leave its property on the root. The window it names is
    // then gone, this second read comes back empty, and the answer is false.
    const auto fromChild = windowList(c, fromRoot.first(), check);
    return !fromChild.isEmpty() && fromChild.first() == fromRoot.first();
}

// Requests sent but not yet answered. Each one has to go through collect once, or its replies stay
// queued in the connection.
struct Pending {
    xcb_window_t id;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t wmClass;
};

Pending ask(xcb_connection_t* c, xcb_window_t root, xcb_window_t id)
{
    // Geometry gives a position relative to the parent, which may be a window manager's frame, so
    // the window's own 0,0 is translated to the root as well. Without borders, a client at 4,28 in
    // a frame at 100,100 gives 104,128.
    return Pending { id, xcb_get_window_attributes(c, id), xcb_get_geometry(c, id),
        xcb_translate_coordinates(c, id, root, 0, 0),
        xcb_get_property(c, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256) };
}

// The window, or none when it is gone (or unmapped, when `mappedOnly`). Collects every reply.
std::optional<ContentWindow> collect(xcb_connection_t* c, const Pending& p, bool mappedOnly, bool overrideOnly)
{
    xcb_generic_error_t* error = nullptr;
    const auto attributes = reply(xcb_get_window_attributes_reply(c, p.attributes, &error), error);
    error = nullptr;
    const auto geometry = reply(xcb_get_geometry_reply(c, p.geometry, &error), error);
    error = nullptr;
    const auto origin = reply(xcb_translate_coordinates_reply(c, p.origin, &error), error);
    error = nullptr;
    const auto wmClass = reply(xcb_get_property_reply(c, p.wmClass, &error), error);
    // All four replies are taken before the first return, so that none is left behind. A missing
    // class is no reason to drop the window: its names just stay empty.
    if (!attributes || !geometry || !origin)
        return std::nullopt;
    // Viewable asks that the ancestors be mapped too, so a window inside an unmapped frame is left
    // out.
    if (mappedOnly && attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    if (overrideOnly && !attributes->override_redirect)
        return std::nullopt;
    // An input-only window has no pixels to show.
    if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
        return std::nullopt;
    ContentWindow window;
    window.windowID = p.id;
    window.frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    if (wmClass && wmClass->format == 8) {
        const QByteArray raw(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
            xcb_get_property_value_length(wmClass.get()));
        // The property holds two strings, each ended by a zero byte: "xterm\0XTerm\0" splits into
        // "xterm", "XTerm" and an empty part that is ignored.
        const QList<QByteArray> parts = raw.split('\0');
        window.instanceName = parts.size() > 0 ? QString::fromLocal8Bit(parts[0]) : QString();
        window.className = parts.size() > 1 ? QString::fromLocal8Bit(parts[1]) : QString();
    }
    return window;
}

QList<ContentWindow> readWindows(xcb_connection_t* c, xcb_window_t root, std::optional<ContentWindow>& active)
{
    const bool managed = hasWindowManager(c, root);
    const auto treeCookie = xcb_query_tree(c, root);
    xcb_generic_error_t* error = nullptr;
    const auto tree = reply(xcb_query_tree_reply(c, treeCookie, &error), error);
    QList<xcb_window_t> children;
    if (tree) {
        const xcb_window_t* ids = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            children.append(ids[i]);
    }

    // Every request goes out before the first reply is read: one round trip for the lot.
    QList<Pending> clients, others;
    if (managed) {
        auto stacking = windowList(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"));
        // This list is in the order the windows were first mapped, not in stacking order.
        if (stacking.isEmpty())
            stacking = windowList(c, root, atom(c, "_NET_CLIENT_LIST"));
        for (xcb_window_t id : stacking)
            clients.append(ask(c, root, id));
    }
    for (xcb_window_t id : children)
        others.append(ask(c, root, id));
    std::optional<Pending> activeAsk;
    if (managed) {
        const auto ids = windowList(c, root, atom(c, "_NET_ACTIVE_WINDOW"));
        // The property may hold 0 when no window is active.
        if (!ids.isEmpty() && ids.first() != XCB_WINDOW_NONE)
            activeAsk = ask(c, root, ids.first());
    }

    QList<ContentWindow> windows;
    for (const auto& p : clients) {
        if (auto window = collect(c, p, true, false))
            windows.append(*window);
    }
    // With a window manager, of the root's own children only override-redirect ones (menus,
    // popups, panels) are windows of their own; the rest are frames of the clients above.
    for (const auto& p : others) {
        // Without a window manager there are no clients, and every viewable child of the root
        // counts. With one, a client that sits directly under the root is not override-redirect,
        // so it is not listed twice.
        if (auto window = collect(c, p, true, managed))
            windows.append(*window);
    }
    // The active window is kept even when it is not viewable, so it may be missing from the list.
    if (activeAsk)
        active = collect(c, *activeAsk, false, false);
    return windows;
}

ShareableContent readOver(Display* dpy)
{
    ShareableContent content;
    content.displays = X11Displays::layout(dpy);
    // The xcb connection belongs to the Display and is closed with it.
    content.windows = readWindows(XGetXCBConnection(dpy), xcb_window_t(DefaultRootWindow(dpy)), content.activeWindow);
    return content;
}

} // namespace

// The reads' connection, shared with the reads still running on workers.
struct X11ShareableContent::Connection {
    // Held for the opening and the whole read, so reads that overlap run one after the other.
    std::mutex lock;
    Display* display = nullptr;

    ~Connection()
    {
        // Runs on whichever thread drops the last reference, which may be a worker's.
        if (display) {
            // Done while the pointer is still valid: once closed, its address may be given to
            // another Display.
            x11::forgetDisplay(display);
            XCloseDisplay(display);
        }
    }

    ShareableContent read()
    {
        std::lock_guard held(lock);
        if (!display) {
            const QByteArray name = qgetenv("DISPLAY");
            display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
            // The pointer stays null after a failure, so the next read tries again.
            if (!display)
                throw ExportError(QStringLiteral("Couldn't capture the screen."));
            // A window or an output gone between two requests is no reason to end the process.
            x11::ignoreErrorsOn(display);
        }
        return readOver(display);
    }
};

X11ShareableContent::X11ShareableContent()
    : m_connection(std::make_shared<Connection>())
{
    x11::installErrorFilter();
}

X11ShareableContent::~X11ShareableContent() = default;

ShareableContent X11ShareableContent::read(const QByteArray& displayName)
{
    Display* dpy = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!dpy)
        throw ExportError(QStringLiteral("Couldn't capture the screen."));
    // Closes the connection on the way out, also when readOver throws.
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> closing(dpy, &XCloseDisplay);
    return readOver(dpy);
}

QFuture<ShareableContent> X11ShareableContent::fetch()
{
    // The task holds the connection itself and not this object, which may be destroyed before the
    // read ends.
    return runInBackground([connection = m_connection] { return connection->read(); });
}

// Reads on the caller's thread, and waits first for a fetch that holds the lock. A display that
// cannot be opened gives empty content instead of an exception.
ShareableContent X11ShareableContent::current()
{
    try {
        return m_connection->read();
    } catch (const ExportError&) {
        return {};
    }
}

} // namespace tolvane
