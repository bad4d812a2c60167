/*
 * Draws the shared shapes and texts of the painted widgets with a caller's painter. Fills and
 * strokes both build their path in roundedRect, and a shadow is simply a shifted fill. The
 * functions that change the painter's state save and restore it, so calls can follow one another
 * in any order without leaking a pen, font or opacity.
 */
#include "design/InkPaint.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace tolvane::InkPaint {

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

void fill(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(rect, radius), color);
    painter.restore();
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal width, const QColor& color,
    const QList<qreal>& dash)
{
    // This also keeps the dash lengths below from being divided by zero.
    if (width <= 0)
        return;
    const qreal half = width / 2;
    const QRectF inset = rect.adjusted(half, half, -half, -half);
    if (inset.width() < 0 || inset.height() < 0)
        return;
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (!dash.isEmpty()) {
        // Qt measures dashes in pen widths.
        QList<qreal> pattern;
        // At a width of 2, dashes of 5 and 4 become 2.5 and 2.
        for (qreal length : dash)
            pattern.append(length / width);
        pen.setDashPattern(pattern);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The path runs along the middle of the pen, so its radius is smaller by half the width; the
    // stroke's outer edge then has the radius asked for.
    painter.drawPath(roundedRect(inset, std::max<qreal>(0, radius - half)));
    painter.restore();
}

void offsetShadow(QPainter& painter, const QRectF& face, qreal radius, qreal depth, const QColor& color)
{
    fill(painter, face.translated(depth, depth), radius, color);
}

void plainText(QPainter& painter, const QRectF& rect, int flags, const QString& text, const QFont& font,
    const QColor& color)
{
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // QPainter::drawText never reads markup; the flags only align and wrap.
    painter.drawText(rect, flags, text);
    painter.restore();
}

void withOpacity(QPainter& painter, const QRectF& bounds, qreal opacity, const std::function<void(QPainter&)>& paint)
{
    if (opacity >= 1) {
        paint(painter);
        return;
    }
    if (opacity <= 0 || bounds.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // The layer is sized in device pixels and told its ratio, so it stays sharp on scaled screens:
    // 20 × 10 at ratio 2 is 40 × 20 pixels. Tiny bounds still get one pixel, as an image without
    // size cannot be painted on.
    QImage layer((bounds.size() * ratio).toSize().expandedTo({ 1, 1 }), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        // The callback keeps using the caller's coordinates; the shift brings the bounds' corner
        // to the layer's origin.
        inner.translate(-bounds.topLeft());
        paint(inner);
    }
    painter.save();
    // Multiplied, so a layer at 0.5 inside a painter already at 0.5 comes out at 0.25.
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(bounds.topLeft(), layer);
    painter.restore();
}

} // namespace tolvane::InkPaint
