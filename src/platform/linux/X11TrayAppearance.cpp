/*
 * Finds the colours an X11 tray icon has to stand out against: the foreground the tray publishes,
 * or the mean of the root window's pixels in a thin band around the icon. The constructor
 * subscribes to changes of the tray's owner and puts the connection's socket into Qt's event loop,
 * where readEvents turns news into changed(). The two getters are blocking round trips on the same
 * connection, so once their reply is in they hand events that came with it to readEvents. Without
 * a connection they return nothing.
 */
#include "platform/linux/X11TrayAppearance.h"

#include "platform/linux/X11Clients.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <algorithm>
#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace tolvane {

namespace {
// How far outside the icon the band reaches, in device pixels.
constexpr int kBand = 3;
} // namespace

X11TrayAppearance::X11TrayAppearance(QObject* parent) : TrayAppearance(parent)
{
    const QByteArray name = qgetenv("DISPLAY");
    m_display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!m_display)
        return;
    // The tray's window may go between two requests.
    x11::installErrorFilter();
    // Xlib's default error handler ends the process, so a request to a tray window that has just
    // gone would take the application along.
    x11::ignoreErrorsOn(m_display);
    // Each screen has its own selection: for screen 0 this gives _NET_SYSTEM_TRAY_S0.
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(m_display));
    m_selection = XInternAtom(m_display, selection.constData(), False);
    m_colorsAtom = XInternAtom(m_display, "_NET_SYSTEM_TRAY_COLORS", False);
    int errorBase = 0;
    // Without the extension there is no notifier: the getters still work, but news of the tray is
    // then seen only when a reply brings events along.
    if (XFixesQueryExtension(m_display, &m_eventBase, &errorBase)) {
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), m_selection,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &X11TrayAppearance::readEvents);
    }
    // Asked after the subscription, so an owner that changes in between arrives as an event and is
    // not missed.
    watchOwner();
    // watchOwner's XSelectInput may still sit in Xlib's output buffer, and nothing else here would
    // send it before the next request.
    XFlush(m_display);
}

X11TrayAppearance::~X11TrayAppearance()
{
    // Deleted by hand, before QObject would delete its children: it watches the descriptor that
    // XCloseDisplay closes.
    delete m_notifier;
    if (m_display) {
        x11::forgetDisplay(m_display);
        XCloseDisplay(m_display);
    }
}

// The event mask belongs to a window, not to the selection, so it is set again for each new owner.
void X11TrayAppearance::watchOwner()
{
    m_owner = XGetSelectionOwner(m_display, m_selection);
    if (m_owner != None)
        XSelectInput(m_display, m_owner, PropertyChangeMask);
}

void X11TrayAppearance::serveQueuedEvents() const
{
    // A reply read from the socket may have brought events with it: the socket will not tell
    // of them again.
    if (XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(const_cast<X11TrayAppearance*>(this), &X11TrayAppearance::readEvents, Qt::QueuedConnection);
}

// Drains the whole queue, as the socket signals new bytes and not events Xlib already holds. Many
// events give one changed(), emitted after the loop.
void X11TrayAppearance::readEvents()
{
    bool changedNow = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_eventBase + XFixesSelectionNotify) {
            watchOwner();
            changedNow = true;
        } else if (event.type == PropertyNotify && event.xproperty.atom == m_colorsAtom) {
            changedNow = true;
        }
    }
    XFlush(m_display);
    if (changedNow)
        Q_EMIT changed();
}

std::optional<QColor> X11TrayAppearance::trayForeground() const
{
    if (!m_display)
        return std::nullopt;
    // Asked anew: m_owner lags behind until the selection event has been served.
    const Window owner = XGetSelectionOwner(m_display, m_selection);
    if (owner == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(m_display, owner, m_colorsAtom, 0, 12, False, XA_CARDINAL, &type, &format,
        &count, &after, &data);
    std::optional<QColor> color;
    // Foreground, error, warning and success, each as red, green and blue of 0 to 65535; only
    // the foreground is used.
    if (status == Success && type == XA_CARDINAL && format == 32 && count >= 3 && data) {
        // Xlib returns format 32 data as an array of C longs, 8 bytes each on 64-bit Linux, hence
        // not a 32-bit type.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        // Keeps the high byte: 65535 becomes 255 and 32768 becomes 128. The clamp holds the result
        // within QColor's range.
        const auto channel = [](unsigned long v) { return int(std::min<unsigned long>(v, 65535) >> 8); };
        color = QColor(channel(values[0]), channel(values[1]), channel(values[2]));
    }
    if (data)
        XFree(data);
    serveQueuedEvents();
    return color;
}

std::optional<QColor> X11TrayAppearance::colorAround(const QRect& area) const
{
    if (!m_display || area.isEmpty())
        return std::nullopt;
    // Logical to device pixels of the screen the icon is on.
    qreal ratio = 1;
    if (QGuiApplication::instance()) {
        if (const QScreen* screen = QGuiApplication::screenAt(area.center()))
            ratio = screen->devicePixelRatio();
    }
    // The corner is rounded down and the size up: at ratio 1.25, left 10 and width 22 become 12
    // and 28.
    const QRect icon(QPoint(int(std::floor(area.left() * ratio)), int(std::floor(area.top() * ratio))),
        QSize(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio))));
    const Window root = DefaultRootWindow(m_display);
    const QRect rootRect(0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
        DisplayHeight(m_display, DefaultScreen(m_display)));
    // XGetImage refuses a rectangle that leaves the root window. An icon at x 0 therefore has no
    // band on its left.
    const QRect grab = icon.adjusted(-kBand, -kBand, kBand, kBand).intersected(rootRect);
    if (grab.isEmpty())
        return std::nullopt;
    XImage* image = XGetImage(m_display, root, grab.x(), grab.y(), unsigned(grab.width()), unsigned(grab.height()),
        AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    const Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
    // Counts the zero bits below a channel's mask: 0xff0000 gives 16, and 0 gives 0 without
    // looping forever.
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(visual->red_mask), gs = shiftOf(visual->green_mask), bs = shiftOf(visual->blue_mask);
    const unsigned long rm = visual->red_mask >> rs, gm = visual->green_mask >> gs, bm = visual->blue_mask >> bs;
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            // Only the band: the icon's own pixels are our glyph.
            if (icon.contains(grab.x() + x, grab.y() + y))
                continue;
            const unsigned long p = XGetPixel(image, x, y);
            // Divided by the channel's largest value, so any depth gives 0 to 1: with a red mask
            // of 0xf800 that is 31.
            r += double((p >> rs) & rm) / double(rm ? rm : 1);
            g += double((p >> gs) & gm) / double(gm ? gm : 1);
            b += double((p >> bs) & bm) / double(bm ? bm : 1);
            ++n;
        }
    }
    XDestroyImage(image);
    serveQueuedEvents();
    // Happens when the icon covers all of the clipped rectangle and no band is left.
    if (n == 0)
        return std::nullopt;
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

} // namespace tolvane
