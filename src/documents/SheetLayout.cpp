/*
 * Builds the contact sheet in two steps. layout works out from the image sizes alone where each
 * tile goes and how large the canvas must be, and render paints the images and captions into those
 * rectangles. Tiles are numbered from 1 in the order of the images, and render uses that number to
 * find the commit time for the caption.
 */
#include "documents/SheetLayout.h"

#include "app/Formatters.h"
#include "design/FontMetrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

bool rectsEqual(const QRectF& a, const QRectF& b)
{
    // QRectF's operator== is fuzzy.
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

} // namespace

const SheetMetrics& SheetMetrics::standard()
{
    static const SheetMetrics metrics;
    return metrics;
}

bool operator==(const SheetLayout::Tile& a, const SheetLayout::Tile& b)
{
    return a.index == b.index && rectsEqual(a.captionRect, b.captionRect) && rectsEqual(a.imageRect, b.imageRect);
}

bool operator==(const SheetLayout& a, const SheetLayout& b)
{
    // QSizeF's operator== is fuzzy as well, so the sides are compared one by one.
    return a.tiles == b.tiles && a.canvasSize.width() == b.canvasSize.width()
        && a.canvasSize.height() == b.canvasSize.height();
}

SheetLayout SheetLayout::layout(const QList<QSize>& imageSizes, const SheetMetrics& metrics, bool withCaptions)
{
    SheetLayout result;
    if (imageSizes.isEmpty()) {
        result.canvasSize = QSizeF(0, 0);
        return result;
    }
    struct Drawn {
        double width, height, tileWidth;
    };
    QList<Drawn> drawn;
    double widest = 0;
    for (const QSize& size : imageSizes) {
        Drawn d {};
        if (size.width() > 0) {
            // Shrinks but doesn't enlarge: 2560 by 1440 becomes 1280 by 720, while 640 by 400
            // stays as it is.
            const double s = std::min(metrics.maxImageWidth, double(size.width()));
            d.width = std::round(s);
            d.height = std::round(s / size.width() * size.height());
        } else {
            // Without a width there is no ratio to scale by. The image still gets a tile, of
            // height 0, so the numbers of the later tiles keep matching their images.
            d.width = metrics.maxImageWidth;
            d.height = 0;
        }
        // The caption needs room for the disc and the time: an image 100 wide gets a band of 180,
        // but is itself drawn 100 wide.
        d.tileWidth = withCaptions ? std::max(d.width, metrics.minTileWidth) : d.width;
        widest = std::max(widest, d.tileWidth);
        drawn.append(d);
    }
    const double band = withCaptions ? metrics.captionHeight : 0;
    double y = metrics.margin;
    qint64 index = 1;
    for (const Drawn& d : drawn) {
        // With captions and an image 720 high, the first band starts at 36, the image at 92 and
        // the next tile at 840, which is 36 + 56 + 720 + 28.
        result.tiles.append(Tile { index++, QRectF(metrics.margin, y, d.tileWidth, band),
            QRectF(metrics.margin, y + band, d.width, d.height) });
        y += band + d.height + metrics.tileSpacing;
    }
    // The loop adds a gap after the last tile too, so it is taken off before the bottom margin is
    // added. That one tile gives a height of 840 - 28 + 36 = 848.
    result.canvasSize = QSizeF(2 * metrics.margin + widest, y - metrics.tileSpacing + metrics.margin);
    return result;
}

std::optional<QImage> SheetLayout::render(const QList<QImage>& images, const QList<double>& commitTimes,
    const SheetMetrics& metrics, bool withCaptions)
{
    QList<QSize> sizes;
    for (const QImage& image : images)
        sizes.append(image.size());
    const SheetLayout sheet = layout(sizes, metrics, withCaptions);
    // Written as a negated comparison so that NaN is turned away along with the 0 by 0 canvas of
    // an empty list.
    if (!(sheet.canvasSize.width() > 0) || !(sheet.canvasSize.height() > 0))
        return std::nullopt;
    const double w = std::round(sheet.canvasSize.width());
    const double h = std::round(sheet.canvasSize.height());
    // Tested before the casts below, because converting a double that doesn't fit into int is
    // undefined.
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return std::nullopt;
    QImage bitmap(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    // QImage comes out null when its memory can't be allocated.
    if (bitmap.isNull())
        return std::nullopt;
    bitmap.fill(QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f));

    // Qt's image coordinates are top-left already, so the layout's rectangles are used as they are.
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qsizetype count = std::min(sheet.tiles.size(), images.size());
    for (qsizetype i = 0; i < count; ++i) {
        const Tile& tile = sheet.tiles[i];
        painter.drawImage(tile.imageRect, images[i]);
        if (withCaptions) {
            painter.fillRect(tile.captionRect, Qt::white);
            // Tile numbers start at 1 and list positions at 0. A tile without a commit time shows
            // 0.
            const qsizetype at = qsizetype(tile.index) - 1;
            const double elapsed = at >= 0 && at < commitTimes.size() ? commitTimes[at] : 0;
            drawCaption(tile.index, painter, elapsed, tile.captionRect);
        }
    }
    // Ended before the bitmap is handed over, since the painter still works on it until then.
    painter.end();
    return bitmap;
}

void SheetLayout::drawCaption(qint64 index, QPainter& painter, double elapsed, const QRectF& band)
{
    // Centred in the band's height: in a band of 56 the disc of 32 leaves 12 above and below.
    const QRectF disc(band.left() + 16, band.center().y() - 16, 32, 32);
    // Paired with the restore at the end, so the pen, brush and font set here don't carry over to
    // the next tile.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(disc);

    const QString number = QString::number(index);
    const QFont numberFont = FontMetrics::font(16, QFont::Bold, false);
    const QSizeF numberSize = QFontMetricsF(numberFont).size(Qt::TextSingleLine, number);
    painter.setFont(numberFont);
    painter.setPen(Qt::white);
    // The rectangle has the measured size of the text and is centred on the disc, so top-left
    // alignment inside it still centres the number. A number 10 wide on a disc centred at 68
    // starts at 63.
    painter.drawText(QRectF(disc.center().x() - numberSize.width() / 2, disc.center().y() - numberSize.height() / 2,
                         numberSize.width(), numberSize.height()),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, number);

    const QString time = formatElapsed(elapsed);
    const QFont timeFont = FontMetrics::font(20, QFont::DemiBold, true);
    const QSizeF timeSize = QFontMetricsF(timeFont).size(Qt::TextSingleLine, time);
    painter.setFont(timeFont);
    painter.setPen(Qt::black);
    // Starts 14 pixels right of the disc, so times line up from tile to tile whatever the number:
    // 36 + 16 + 32 + 14 = 98 with the standard margin.
    painter.drawText(QRectF(disc.right() + 14, band.center().y() - timeSize.height() / 2, timeSize.width(),
                         timeSize.height()),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, time);
    painter.restore();
}

} // namespace tolvane
