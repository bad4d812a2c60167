/*
 * Plays other X clients around the app under test and asks the X server what it holds. The work
 * runs on display connections separate from Qt's, so requests arrive as from another program and
 * answers do not come from Qt's own state. Free functions close their connection before they
 * return, while windows and clipboard claims keep theirs as long as the object lives. Effects that
 * come later, in Qt's screens, a started process or a selection, are polled for with waitUntil,
 * which keeps serving the app's events meanwhile.
 */
#include "support/XClients.h"

#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace tolvane::test {

XClientWindow::XClientWindow(QRect frame, const QString& instance, const QString& className)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), frame.x(), frame.y(),
        unsigned(frame.width()), unsigned(frame.height()), 0, 0, WhitePixel(m_display, screen));
    // XClassHint wants writable char pointers, so these byte arrays must outlive the XSetClassHint
    // call below.
    QByteArray instanceBytes = instance.toLocal8Bit();
    QByteArray classBytes = className.toLocal8Bit();
    XClassHint hint { instanceBytes.data(), classBytes.data() };
    XSetClassHint(m_display, m_window, &hint);
    // Keeps a window manager from moving it.
    XSizeHints size {};
    size.flags = USPosition | PPosition;
    size.x = frame.x();
    size.y = frame.y();
    XSetWMNormalHints(m_display, m_window, &size);
    // Takes the focus, so a window manager makes it active when it maps.
    XWMHints hints {};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(m_display, m_window, &hints);
    // A round trip: once it returns the server knows the window, so its id can be used from other
    // connections.
    XSync(m_display, False);
}

XClientWindow::~XClientWindow()
{
    if (!m_display)
        return;
    XDestroyWindow(m_display, m_window);
    if (m_pixmap)
        XFreePixmap(m_display, m_pixmap);
    XCloseDisplay(m_display);
}

// Red gives the column and green the row, so one pixel tells its place in the tile: (10, 20) is
// red 40, green 80, blue 195. At (63, 63) the values are 252, 252 and 3, so no channel leaves 0 to
// 255.
QImage XClientWindow::testPattern()
{
    QImage tile(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x)
            tile.setPixel(x, y, qRgb(x * 4, y * 4, 255 - (x + y) * 2));
    }
    return tile;
}

void XClientWindow::setBackground(const QImage& pattern)
{
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    const QImage rgb = pattern.convertToFormat(QImage::Format_RGB32);
    m_pixmap = XCreatePixmap(m_display, m_window, unsigned(rgb.width()), unsigned(rgb.height()),
        unsigned(DefaultDepth(m_display, screen)));
    GC gc = XCreateGC(m_display, m_pixmap, 0, nullptr);
    // 24-bit TrueColor: the pixel value is the colour.
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            // QImage keeps 0xff in the top byte, which is no part of the server's pixel:
            // 0xff2850c3 is drawn as 0x2850c3.
            XSetForeground(m_display, gc, rgb.pixel(x, y) & 0xffffff);
            XDrawPoint(m_display, m_pixmap, gc, x, y);
        }
    }
    XFreeGC(m_display, gc);
    // A new background does not repaint what is already on screen; the server paints it when the
    // window is next exposed, which is why it belongs before map().
    XSetWindowBackgroundPixmap(m_display, m_window, m_pixmap);
    XSync(m_display, False);
}

void XClientWindow::map()
{
    if (!m_display)
        return;
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
}

void XClientWindow::unmap()
{
    if (!m_display)
        return;
    XUnmapWindow(m_display, m_window);
    XSync(m_display, False);
}

void splitIntoMonitors(const QList<QPair<QByteArray, QRect>>& monitors)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return;
    const Window root = DefaultRootWindow(x);
    XRRScreenResources* resources = XRRGetScreenResources(x, root);
    const RROutput output = resources && resources->noutput ? resources->outputs[0] : None;
    // Monitors set before go first, so a new split is not laid over an old one.
    int count = 0;
    // False asks for inactive monitors as well as active ones.
    if (XRRMonitorInfo* old = XRRGetMonitors(x, root, False, &count)) {
        for (int i = 0; i < count; ++i)
            XRRDeleteMonitor(x, root, old[i].name);
        XRRFreeMonitors(old);
    }
    bool first = true;
    for (const auto& [name, frame] : monitors) {
        // Only the first monitor gets room for an output. The server takes an output away from the
        // monitors that had it when another one names it, so giving it to each in turn would strip
        // those set before.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(x, first ? 1 : 0);
        monitor->name = XInternAtom(x, name.constData(), False);
        monitor->x = frame.x();
        monitor->y = frame.y();
        monitor->width = frame.width();
        monitor->height = frame.height();
        if (first)
            monitor->outputs[0] = output;
        XRRSetMonitor(x, root, monitor);
        XRRFreeMonitors(monitor);
        first = false;
    }
    if (resources)
        XRRFreeScreenResources(resources);
    XSync(x, False);
    XCloseDisplay(x);
}

QList<QScreen*> splitIntoScreens(const QList<QPair<QByteArray, QRect>>& monitors)
{
    splitIntoMonitors(monitors);
    QList<QScreen*> screens;
    // Starts from an empty list at each poll, as screens may come and go between polls. The number
    // of screens must match too: with two monitors asked for, a third screen from an earlier split
    // keeps this waiting even when both new names are there.
    const auto taken = [&] {
        screens.clear();
        if (QGuiApplication::screens().size() != monitors.size())
            return false;
        for (const auto& monitor : monitors) {
            const auto all = QGuiApplication::screens();
            const auto it = std::find_if(all.begin(), all.end(),
                [&](QScreen* screen) { return screen->name() == QString::fromLatin1(monitor.first); });
            if (it == all.end())
                return false;
            screens.append(*it);
        }
        return true;
    };
    // Serving events matters here, since Qt learns of the new monitors from events that the server
    // sends to its own connection.
    if (!waitUntil(taken))
        return {};
    return screens;
}

XWindowSizes windowSizes(quint32 window)
{
    XWindowSizes sizes;
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return sizes;
    XWindowAttributes attributes {};
    Window child = 0;
    int left = 0, top = 0;
    // The position in the attributes is relative to the parent, which under a window manager can
    // be its decoration window. Translating the window's own corner (0, 0) to the root gives the
    // place on the screen.
    if (XGetWindowAttributes(x, window, &attributes)
        && XTranslateCoordinates(x, window, attributes.root, 0, 0, &left, &top, &child))
        sizes.frame = QRect(left, top, attributes.width, attributes.height);
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints(x, window, &hints, &supplied)) {
        // The flags tell which fields were set. Without the flag the size stays a default QSize,
        // -1 x -1, which counts as empty.
        if (hints.flags & PMinSize)
            sizes.minimum = QSize(hints.min_width, hints.min_height);
        if (hints.flags & PMaxSize)
            sizes.maximum = QSize(hints.max_width, hints.max_height);
    }
    XCloseDisplay(x);
    return sizes;
}

void moveWindowFromOutside(quint32 window, QPoint topLeft)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return;
    // Under a window manager the server hands this to it as a request, so the window may move only
    // after this function has returned.
    XMoveWindow(x, window, topLeft.x(), topLeft.y());
    XSync(x, False);
    XCloseDisplay(x);
}

bool isWindowViewable(quint32 window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XWindowAttributes attributes {};
    const bool read = XGetWindowAttributes(display, window, &attributes) != 0;
    XCloseDisplay(display);
    // Viewable means that the ancestors are mapped as well: a mapped window inside an unmapped
    // parent answers false.
    return read && attributes.map_state == IsViewable;
}

bool keyboardGrabbedElsewhere()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // This connection is a stranger to the app as well, so a grab held by the app under test
    // counts as elsewhere. Other refusals, such as GrabFrozen, answer false.
    const int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return result == AlreadyGrabbed;
}

quint32 inputFocus()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return None;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XCloseDisplay(display);
    return quint32(focus);
}

QImage grabRootPixels(QRect area)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    // The pixels include the windows shown over the root. The area must lie wholly on the screen,
    // or the server answers with a BadMatch error instead of an image.
    if (XImage* xi = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
            unsigned(area.height()), AllPlanes, ZPixmap)) {
        for (int y = 0; y < area.height(); ++y) {
            // The top byte is set to 0xff, as QImage has it for this format, so the pixels compare
            // equal to qRgb values.
            for (int x = 0; x < area.width(); ++x)
                image.setPixel(x, y, 0xff000000u | (XGetPixel(xi, x, y) & 0xffffff));
        }
        XDestroyImage(xi);
    } else {
        image = {};
    }
    XCloseDisplay(display);
    return image;
}

bool openboxStarted()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // openbox sets its theme property late in its start, after it announced itself.
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_OB_THEME", False), 0, 64, False,
        AnyPropertyType, &type, &format, &count, &after, &data);
    // The value itself does not matter, only that there is one; a property that is not set leaves
    // count at 0.
    const bool running = data && count > 0;
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return running;
}

bool compositingSelectionOwned()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(display);
    return owned;
}

bool XCompositingManager::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("xcompmgr"), {});
    if (!m_process.waitForStarted(5000))
        return false;
    // Any owner ends the wait, so the display should have no compositing manager before this one
    // starts.
    return waitUntil([] { return compositingSelectionOwned(); });
}

bool XCompositingManager::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    // Killing it is enough to free the selection: the server drops a client's windows, and the
    // selections they own, once its connection closes. That can come a little after the process
    // has ended, hence the wait below.
    m_process.kill();
    m_process.waitForFinished(5000);
    return waitUntil([] { return !compositingSelectionOwned(); });
}

bool XWindowManager::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    if (!m_process.waitForStarted(5000))
        return false;
    const bool up = waitUntil([] { return openboxStarted(); }, 15000);
    // The condition never holds, so this is a plain pause of one second that still serves events;
    // its result means nothing.
    waitUntil([] { return false; }, 1000);
    // The process is looked at after the pause, so an openbox that set its theme and then quit
    // counts as a failed start.
    return up && m_process.state() == QProcess::Running;
}

void XWindowManager::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Gives openbox two seconds to leave by itself before it is killed. The last wait collects a
    // killed process and returns at once when it has already ended.
    m_process.terminate();
    if (!m_process.waitForFinished(2000))
        m_process.kill();
    m_process.waitForFinished(2000);
}

XClipboardClaim::XClipboardClaim()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    // Needed for take(), which reads the server's time from a PropertyNotify on this window.
    // SelectionNotify arrives without a mask.
    XSelectInput(m_display, m_window, PropertyChangeMask);
    XSync(m_display, False);
}

XClipboardClaim::~XClipboardClaim()
{
    // Closing the connection also destroys the window and gives up the clipboard if it still owns
    // it.
    if (m_display)
        XCloseDisplay(m_display);
}

// Finds the time of the current claim, picks a stamp from it, claims, and asks the server who owns
// the clipboard now. The server ignores a claim stamped before the current one or after its own
// clock, without an error, so only that last question shows whether it worked.
bool XClipboardClaim::take(Stamp stamp)
{
    if (!m_display)
        return false;
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    const Atom answer = XInternAtom(m_display, "TOLVANE_OWNERS_CLAIM", False);
    const Atom clock = XInternAtom(m_display, "TOLVANE_CLOCK", False);
    const Window window = m_window;
    XEvent event;
    // Polls instead of blocking in XNextEvent, because the owner may be the app in this same
    // process and can only answer while its events are served. Property changes other than the
    // clock's, such as the owner writing its answer, are read and dropped.
    const auto next = [&](int type) {
        return waitUntil([&] {
            return XCheckTypedWindowEvent(m_display, window, type, &event) && (type != PropertyNotify
                       || event.xproperty.atom == clock);
        }, 10000);
    };

    // The owner's claim, as it answers for TIMESTAMP; an owner that does not answer claimed at 0.
    Time claimed = 0;
    if (XGetSelectionOwner(m_display, clipboard) != None) {
        XConvertSelection(m_display, clipboard, XInternAtom(m_display, "TIMESTAMP", False), answer, window, CurrentTime);
        if (!next(SelectionNotify))
            return false;
        if (event.xselection.property != None) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Xlib hands out format 32 data as an array of longs, even where a long has 64 bits,
            // hence the cast. Passing True deletes the property once read, so a later call does
            // not find an old answer.
            if (XGetWindowProperty(m_display, window, answer, 0, 1, True, AnyPropertyType, &type, &format, &count,
                    &after, &data) == Success && format == 32 && count == 1)
                claimed = Time(*reinterpret_cast<unsigned long*>(data));
            if (data)
                XFree(data);
        }
    }
    if (stamp == Stamp::ownersClaim) {
        // There is no known time to repeat, and 0 would mean CurrentTime to the server, which is
        // another claim altogether.
        if (claimed == 0)
            return false;
        XSetSelectionOwner(m_display, clipboard, window, claimed);
        return XGetSelectionOwner(m_display, clipboard) == window;
    }
    // A server time from an empty append to our own property, as a client without a user event
    // finds one; the server's clock counts milliseconds, so one more look passes a claim made in
    // the same millisecond.
    Time now = 0;
    // With a claim at 5000, an append stamped 5000 goes round again and one stamped 5001 ends the
    // loop.
    do {
        XChangeProperty(m_display, window, clock, XA_STRING, 8, PropModeAppend, nullptr, 0);
        if (!next(PropertyNotify))
            return false;
        now = event.xproperty.time;
    } while (now <= claimed);
    XSetSelectionOwner(m_display, clipboard, window, now);
    return XGetSelectionOwner(m_display, clipboard) == window;
}

} // namespace tolvane::test
