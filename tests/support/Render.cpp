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
    widget.ensurePolished();
    if (widget.size().isEmpty())
        widget.resize(widget.sizeHint());
    QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor pixelAt(const QImage& image, QPointF logical)
{
    const qreal r = image.devicePixelRatio();
    const int x = int(std::floor(logical.x() * r));
    const int y = int(std::floor(logical.y() * r));
    return image.pixelColor(x, y);
}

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
