#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;
class QPainterPath;

namespace tolvane {

// The drawing rules every painted component follows: fills behind the content, outlines inside
// the shape so they never grow its frame, solid offset shadows instead of blurred ones, and texts
// as plain text (never rich text: a server's error body is no HTML).
namespace InkPaint {

// The rounded rectangle's outline (radius 0: square corners).
QPainterPath roundedRect(const QRectF& rect, qreal radius);
// Fills the rounded rectangle.
void fill(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
// Strokes the shape's outline inside it: on the rectangle inset by half the width, flat caps,
// mitred joins (limit 10), and the dash pattern when one is given (lengths in logical pixels).
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal width, const QColor& color,
    const QList<qreal>& dash = {});
// A solid copy of the face moved right and down by depth, to paint before the face.
void offsetShadow(QPainter& painter, const QRectF& face, qreal radius, qreal depth, const QColor& color);
// The text as it stands, on one line or wrapped by the flags (Qt::TextWordWrap), in the rectangle.
void plainText(QPainter& painter, const QRectF& rect, int flags, const QString& text, const QFont& font,
    const QColor& color);
// Paints as one layer at the opacity (a pressed or disabled control): overlapping parts do not
// show through each other, as they would with a painter opacity set per part. The rectangle
// bounds what is painted.
void withOpacity(QPainter& painter, const QRectF& bounds, qreal opacity, const std::function<void(QPainter&)>& paint);

} // namespace InkPaint

} // namespace tolvane
