/*
 * Draws widgets or paint functions into transparent images and measures the resulting colours. An
 * image carries its device pixel ratio, so painting and some of the probes take logical
 * coordinates, while the row count takes device pixels. The colour comparisons are approximate
 * because antialiasing blends edges.
 */
#include "support/Render.h"

#include <QDir>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <cstdlib>

namespace tolvane::test {

QImage renderPainted(QSize logicalSize, qreal devicePixelRatio, const std::function<void(QPainter&)>& paint)
{
    QImage image(logicalSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter);
    return image;
}

QImage renderWidget(QWidget& widget, qreal devicePixelRatio)
{
    // Polishing applies the style first, as the size hint used below can depend on it.
    widget.ensurePolished();
    if (widget.size().isEmpty())
        widget.resize(widget.sizeHint());
    QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the areas the widget doesn't paint transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor pixelAt(const QImage& image, QPointF logical)
{
    const qreal r = image.devicePixelRatio();
    // Floor, not truncation: at ratio 2, 10.3 gives pixel 20, while -0.2 gives -1, outside the
    // image, instead of pixel 0.
    const int x = int(std::floor(logical.x() * r));
    const int y = int(std::floor(logical.y() * r));
    return image.pixelColor(x, y);
}

int countToward(const QImage& image, const QRectF& logical, QColor from, QColor to, qreal share)
{
    const qreal r = image.devicePixelRatio();
    const qreal dr = to.red() - from.red(), dg = to.green() - from.green(), db = to.blue() - from.blue();
    const qreal length2 = dr * dr + dg * dg + db * db;
    // Equal colours have no direction between them, and the division below would be by zero.
    if (length2 <= 0)
        return 0;
    int count = 0;
    // The far edges are excluded: a span from 2 to 5 at ratio 2 covers pixels 4 to 9.
    for (int y = int(logical.top() * r); y < int(logical.bottom() * r); ++y)
        for (int x = int(logical.left() * r); x < int(logical.right() * r); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Projects the pixel onto the line between the two colours, 0 at `from` and 1 at `to`.
            // From white to black, grey 100 lies at 155/255, about 0.61, and counts at a share of
            // 0.5; grey 150, at about 0.41, doesn't. Alpha plays no part.
            const qreal along = ((p.red() - from.red()) * dr + (p.green() - from.green()) * dg + (p.blue() - from.blue()) * db) / length2;
            count += along > share ? 1 : 0;
        }
    return count;
}

// A difference equal to the tolerance still passes, and alpha is compared too.
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int countInRow(const QImage& image, int y, int x0, int x1, QColor color, int tolerance)
{
    int count = 0;
    for (int x = x0; x < x1; ++x)
        count += near(image.pixelColor(x, y), color, tolerance) ? 1 : 0;
    return count;
}

QImage onBackground(const QImage& image, QColor background)
{
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    // With the same ratio on both images, the drawing below maps pixel to pixel without scaling.
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(background);
    QPainter painter(&out);
    painter.drawImage(QPointF(0, 0), image);
    return out;
}

void saveGallery(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(TOLVANE_GALLERY_DIR);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace tolvane::test
