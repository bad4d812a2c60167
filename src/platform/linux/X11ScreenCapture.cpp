#include "platform/linux/X11ScreenCapture.h"

#include "app/Async.h"
#include "app/ExportError.h"
#include "platform/Displays.h"

#include <QCoroFuture>
#include <QScreen>
#include <cmath>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvane {

namespace {

int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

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
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00
        && xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
    for (int y = 0; y < xi->height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (direct) {
            std::memcpy(row, xi->data + qsizetype(y) * xi->bytes_per_line, size_t(xi->width) * 4);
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
    XCloseDisplay(dpy);
    if (area.isEmpty())
        throw ExportError(QStringLiteral("The selection was too small to capture."));
    if (image.isNull())
        throw ExportError(QStringLiteral("Couldn't capture the screen."));
    return image;
}

} // namespace

QCoro::Task<QImage> X11ScreenCapture::captureDisplay(quint32 display, QSizeF pointSize, std::optional<QRectF> source,
    QList<quint32> excludedWindows)
{
    Q_UNUSED(pointSize);
    Q_UNUSED(excludedWindows);
    QScreen* screen = screenWithDisplayID(display);
    if (!screen)
        throw ExportError(QStringLiteral("The display being marked is no longer available."));
    const double scale = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    const QPoint origin(int(std::lround(geometry.x() * scale)), int(std::lround(geometry.y() * scale)));
    const QSize size(int(std::lround(geometry.width() * scale)), int(std::lround(geometry.height() * scale)));
    QRect area(origin, size);
    if (source && source->width() >= 1 && source->height() >= 1) {
        const QRectF r = source->normalized();
        const QRect wanted(origin + QPoint(int(std::lround(r.x() * scale)), int(std::lround(r.y() * scale))),
            QSize(std::max(1, int(std::lround(r.width() * scale))), std::max(1, int(std::lround(r.height() * scale)))));
        area &= wanted;
        if (area.isEmpty())
            throw ExportError(QStringLiteral("The selection was too small to capture."));
    }
    const QByteArray name = qgetenv("DISPLAY");
    // Made apart from the await: GCC 12 destroys temporaries of a co_await expression twice.
    auto grab = runInBackground([name, area] { return grabRoot(name, area); });
    QImage image = co_await grab;
    image.setDevicePixelRatio(1);
    co_return image;
}

} // namespace tolvane
