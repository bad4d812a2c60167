/*
 * Paints the capture pointers as pictures at a given device pixel ratio. Each drawing works in
 * points on a transparent square and lets the painter scale them to pixels, laying a wide light
 * stroke under the black or yellow shape so that it stands out on light and dark screens alike.
 * The hot spot does not pass through the painter, so it is scaled separately by the same ratio.
 * cursorImage selects the drawing for a tap cursor.
 */
#include "session/views/PointerCursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace tolvane {

namespace {

const QColor halo = QColor::fromRgbF(1, 1, 1, 0.92f);
// The system's yellow.
const QColor highlighterYellow(255, 204, 0);

QImage blank(double points, double ratio)
{
    // At a fractional ratio the side is rounded to whole pixels: 27 points at 1.25 are 33.75, so
    // 34.
    const int side = int(std::lround(points * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The tool drawings are given from the bottom-left corner, y up; the image counts from the top.
QPolygonF fromBottomLeft(std::initializer_list<QPointF> points, double side)
{
    QPolygonF polygon;
    for (const QPointF& p : points)
        polygon << QPointF(p.x(), side - p.y());
    return polygon;
}

QPoint hotSpot(QPointF points, double ratio)
{
    // Rounding down gives the pixel that contains the point: the crosshair's centre, 13.5, is
    // pixel 13 at ratio 1 and 27 at ratio 2.
    return QPoint(int(std::floor(points.x() * ratio)), int(std::floor(points.y() * ratio)));
}

} // namespace

CursorImage crosshairCursorImage(double ratio)
{
    constexpr double side = 27;
    QImage image = blank(side, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    const QPointF c(side / 2, side / 2);
    QPainterPath arms;
    for (const QPointF d : { QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1) }) {
        // The arms leave a gap for the dot. Their square caps add half the pen width, so the 3
        // point halo ends 13.5 points from the centre, exactly at the picture's edge.
        arms.moveTo(c + d * 2.5);
        arms.lineTo(c + d * 12);
    }
    painter.strokePath(arms, QPen(halo, 3, Qt::SolidLine, Qt::SquareCap));
    painter.strokePath(arms, QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap));
    const QRectF dot(c.x() - 1, c.y() - 1, 2, 2);
    painter.setPen(QPen(halo, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(dot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(dot);
    painter.end();
    return { image, hotSpot(c, ratio) };
}

CursorImage penCursorImage(double ratio)
{
    constexpr double side = 24;
    QImage image = blank(side, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    const QPolygonF body = fromBottomLeft({ { 3, 3 }, { 8, 6 }, { 20, 18 }, { 17, 21 }, { 5, 9 } }, side);
    // The fill covers the inner half of this stroke; the 1.75 points left outside the body fit the
    // 3 point margin around it.
    painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(body);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(body);
    painter.end();
    // The tip, (3, 3) from the bottom-left.
    return { image, hotSpot(QPointF(3, side - 3), ratio) };
}

CursorImage highlighterCursorImage(double ratio)
{
    constexpr double side = 24;
    QImage image = blank(side, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    const QPolygonF body = fromBottomLeft({ { 3, 5 }, { 12, 3 }, { 21, 16 }, { 16, 20 } }, side);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawPolygon(body);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlighterYellow);
    painter.drawPolygon(body);
    painter.setBrush(Qt::NoBrush);
    // Drawn last, over the white: the black line reaches 0.5 points outside the body and leaves
    // white showing from 0.5 to 1.5.
    painter.setPen(QPen(Qt::black, 1));
    painter.drawPolygon(body);
    painter.end();
    // The nib's corner, (4, 4) from the bottom-left.
    return { image, hotSpot(QPointF(4, side - 4), ratio) };
}

std::optional<CursorImage> cursorImage(TapCursor cursor, double ratio)
{
    switch (cursor) {
    case TapCursor::Crosshair:
        return crosshairCursorImage(ratio);
    case TapCursor::Pen:
        return penCursorImage(ratio);
    case TapCursor::Highlighter:
        return highlighterCursorImage(ratio);
    case TapCursor::Arrow:
    case TapCursor::IBeam:
    case TapCursor::SystemCrosshair:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tolvane
