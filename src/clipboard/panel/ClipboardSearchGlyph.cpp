/*
 * Draws a magnifier as one stroked outline. paintEvent() hands the widget's rectangle and
 * foreground colour to the static paint(), which strokes what path() builds. Both take the stroke
 * width from lineWidth(), so the insets in the path match the pen.
 */
#include "clipboard/panel/ClipboardSearchGlyph.h"

#include "design/DesignTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tolvane {

ClipboardSearchGlyph::ClipboardSearchGlyph(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

qreal ClipboardSearchGlyph::lineWidth()
{
    return std::max(1.2, 0.75 * Ink::lineWidth);
}

QPainterPath ClipboardSearchGlyph::path(QSizeF size)
{
    const qreal d = lineWidth();
    const qreal side = 0.62 * std::min(size.width(), size.height());
    // The inset of half a stroke keeps the ring's outer edge on the canvas instead of cut off by
    // it. An 11 × 11 canvas gives a square of side 6.82.
    const QRectF square(d / 2, d / 2, side, side);
    QPainterPath path;
    path.addEllipse(square);
    path.moveTo(square.right() - 0.2 * d, square.bottom() - 0.2 * d);
    path.lineTo(size.width() - d / 2, size.height() - d / 2);
    return path;
}

void ClipboardSearchGlyph::paint(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, lineWidth(), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(path(rect.size()));
    painter.restore();
}

void ClipboardSearchGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), palette().color(foregroundRole()));
}

} // namespace tolvane
