/*
 * Captures a display, or part of one, as an image of real pixels. The coroutine looks up the
 * display's rectangle, turns the requested part from points into root window pixels, and has this
 * process's excluded windows unmapped. A worker then grabs the pixels over its own connection and
 * converts them to 32-bit RGB, after which the windows are mapped again. Failures travel as
 * ExportError, and the windows come back on that path too.
 */
#include "platform/linux/X11ScreenCapture.h"

#include "app/Async.h"
#include "app/ExportError.h"
#include "app/CapturePerf.h"
#include "session/capture/ShareableContentCache.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace tolvane {

namespace {

// Position of the lowest set bit: 0xff00 gives 8. The test for a zero mask keeps the loop from
// running forever.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Length of the run of ones that starts at the lowest set bit: 0x7e0 is shifted down by 5 and
// gives 6.
int widthOf(unsigned long mask)
{
    mask >>= shiftOf(mask);
    int bits = 0;
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

// Stretches a channel of any width to 0 to 255. With mask 0xf800, pixel 0x8000 holds 16 of at most
// 31, and 16 * 255 / 31 gives 131. An empty mask returns early because its maximum would be 0, a
// division by zero.
int channel(unsigned long pixel, unsigned long mask)
{
    const int bits = widthOf(mask);
    if (bits == 0)
        return 0;
    const unsigned long value = (pixel & mask) >> shiftOf(mask);
    return int(value * 255 / ((1ul << bits) - 1));
}

QImage toImage(XImage* xi)
{
    QImage image(xi->width, xi->height, QImage::Format_RGB32);
    // When the server's pixels already have this layout, rows are copied whole; other visuals take
    // the slower path through XGetPixel(), which deals with depth and byte order.
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00
        && xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
    for (int y = 0; y < xi->height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (direct) {
            // Copied row by row because bytes_per_line may include padding that the image's own
            // rows do not have.
            std::memcpy(row, xi->data + qsizetype(y) * xi->bytes_per_line, size_t(xi->width) * 4);
            // The server's top byte is unused and may hold anything, while Format_RGB32 expects it
            // to be 0xff.
            for (int x = 0; x < xi->width; ++x)
                row[x] |= 0xff000000u;
            continue;
        }
        for (int x = 0; x < xi->width; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            row[x] = qRgb(channel(p, xi->red_mask), channel(p, xi->green_mask), channel(p, xi->blue_mask));
        }
    }
    return image;
}

// Runs on a worker with a connection of its own.
QImage grabRoot(QByteArray displayName, QRect area)
{
    Display* dpy = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!dpy)
        throw ExportError(QStringLiteral("Couldn't capture the screen."));
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attributes {};
    XGetWindowAttributes(dpy, root, &attributes);
    // XGetImage outside the root window is a protocol error: keep inside it.
    area &= QRect(0, 0, attributes.width, attributes.height);
    QImage image;
    if (!area.isEmpty()) {
        if (XImage* xi = XGetImage(dpy, root, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap)) {
            image = toImage(xi);
            XDestroyImage(xi);
        }
    }
    // The connection is closed before either check below throws, so neither error path leaks it.
    XCloseDisplay(dpy);
    if (area.isEmpty())
        throw ExportError(QStringLiteral("The selection was too small to capture."));
    if (image.isNull())
        throw ExportError(QStringLiteral("Couldn't capture the screen."));
    return image;
}

// Waits for a reply, which proves the server has handled everything sent earlier on this
// connection. The grab uses another connection, and X gives no ordering between the two, so a
// plain flush would not be enough.
void roundTrip(xcb_connection_t* connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Takes this process's own windows among the given ids off screen for a grab, over Qt's own
// connection, and maps again, when it ends or is destroyed, those that Qt still shows: a window
// hidden or closed meanwhile stays so. Windows of other clients are never touched. GUI thread.
class StepAside {
public:
    explicit StepAside(const QList<quint32>& excluded)
    {
        if (excluded.isEmpty() || !qGuiApp)
            return;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        // Stays null when Qt does not run on X11; the list then remains empty and restore() does
        // nothing.
        m_connection = x11 ? x11->connection() : nullptr;
        if (!m_connection)
            return;
        for (QWindow* window : QGuiApplication::allWindows()) {
            // handle(): never make a native window just to ask its id.
            if (!window->handle() || !window->isVisible())
                continue;
            const auto id = quint32(window->winId());
            if (excluded.contains(id) && !m_unmapped.contains(id)) {
                // Unmapped behind Qt's back rather than with hide(): restore() relies on
                // isVisible() still being true for these windows.
                xcb_unmap_window(m_connection, id);
                m_unmapped.append(id);
            }
        }
        if (!m_unmapped.isEmpty())
            roundTrip(m_connection);
    }
    // Covers the early exits, such as an exception from the grab while the windows are off screen.
    ~StepAside() { restore(); }
    StepAside(const StepAside&) = delete;
    StepAside& operator=(const StepAside&) = delete;

    bool isEmpty() const { return m_unmapped.isEmpty(); }

    void restore()
    {
        if (m_unmapped.isEmpty())
            return;
        // Goes through Qt's current windows instead of the saved ids, so an id whose window has
        // been destroyed is not mapped.
        for (QWindow* window : QGuiApplication::allWindows()) {
            if (window->handle() && window->isVisible() && m_unmapped.contains(quint32(window->winId())))
                xcb_map_window(m_connection, xcb_window_t(window->winId()));
        }
        // Clearing the list makes a second call, such as the destructor's after an explicit
        // restore(), do nothing.
        m_unmapped.clear();
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection = nullptr;
    QList<quint32> m_unmapped;
};

} // namespace

QCoro::Task<QImage> X11ScreenCapture::captureDisplay(quint32 display, QSizeF pointSize, std::optional<QRectF> source,
    QList<quint32> excludedWindows)
{
    ShareableContentCache::observeScreenChanges();
    // Made apart from its await: GCC 12 destroys temporaries of a co_await expression twice.
    auto lookup = ShareableContentCache::shared().display(display);
    const QRect frame = (co_await std::move(lookup)).frame;
    // Pixels per point: a display 3840 pixels wide shown as 1920 points gives 2. Without a usable
    // width, points count as pixels.
    const double scale = pointSize.width() > 0 ? frame.width() / pointSize.width() : 1.0;
    QRect area = frame;
    // A missing source, or one under 1 point in either direction, leaves the whole display
    // selected.
    if (source && source->width() >= 1 && source->height() >= 1) {
        const QRectF r = source->normalized();
        // The source is relative to the display, the grab to the root window. At scale 2 on a
        // display starting at (1920, 0), a source at (10, 20) sized 100 x 50 becomes (1940, 40)
        // sized 200 x 100. The minimum of 1 keeps a small scale from rounding a side to nothing.
        const QRect wanted(frame.topLeft() + QPoint(int(std::lround(r.x() * scale)), int(std::lround(r.y() * scale))),
            QSize(std::max(1, int(std::lround(r.width() * scale))), std::max(1, int(std::lround(r.height() * scale)))));
        area &= wanted;
        if (area.isEmpty())
            throw ExportError(QStringLiteral("The selection was too small to capture."));
    }
    const QByteArray name = qgetenv("DISPLAY");

    CapturePerf::Interval interval("screenshot");
    StepAside aside(excludedWindows);
    if (!aside.isEmpty()) {
        // About two frames for the windows below to be drawn where ours were.
        auto settle = QCoro::sleepFor(std::chrono::milliseconds(34));
        co_await std::move(settle);
    }
    // Name and rectangle are captured by value, so the worker does not depend on this coroutine's
    // frame.
    auto grab = runInBackground([name, area] { return grabRoot(name, area); });
    QImage image = co_await grab;
    // Done explicitly so the windows return before the caller gets the image, without waiting for
    // the destructor.
    aside.restore();
    interval.end();
    image.setDevicePixelRatio(1);
    co_return image;
}

} // namespace tolvane
