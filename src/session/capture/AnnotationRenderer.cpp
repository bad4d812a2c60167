/*
 * Paints marks and the text being typed with QPainter, and works out the rectangles that this
 * painting touches. drawAnnotations covers a whole canvas and hands each mark to drawShape, which
 * picks a stroked path, an arrow or a line of text by tool. The paintedBounds overloads derive
 * their boxes from the same widths, insets and font as the drawing, so a size changed on one side
 * has to change on the other. Drawing that alters the pen, brush or font is wrapped in save and
 * restore, so marks don't affect one another.
 */
#include "session/capture/AnnotationRenderer.h"

#include "design/FontMetrics.h"
#include "documents/MarkupMetrics.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace tolvane::AnnotationRenderer {

namespace {

QColor colorOf(const InkColor& ink, double alpha)
{
    return QColor::fromRgbF(float(ink.red), float(ink.green), float(ink.blue), float(alpha));
}

void strokePath(QPainter& painter, const QPainterPath& path, const QColor& color, double width, Qt::PenCapStyle cap,
    Qt::PenJoinStyle join)
{
    painter.save();
    QPen pen(color, width, Qt::SolidLine, cap, join);
    // Matters only for the rectangle, the one mitred shape: its right-angled corners reach about
    // 0.71 line widths from the corner point, well under the limit, so they stay sharp.
    pen.setMiterLimit(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

// Antialiasing reaches past a shape's outline by under a device pixel; a point covers it at
// any ratio.
constexpr double antialiasMargin = 1;

// `from` must be a valid index; the callers check that or pass a list that isn't empty. A lone
// point gives a zero-size rect, which QRectF::united would ignore, so callers grow the result
// before using it.
QRectF pointsBounds(const QList<QPointF>& points, qsizetype from)
{
    double left = points.at(from).x(), right = left, top = points.at(from).y(), bottom = top;
    for (qsizetype i = from + 1; i < points.size(); ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF grown(const QRectF& r, double by)
{
    return r.adjusted(-by, -by, by, by);
}

// The text's ink and its advance box, whichever reaches further.
QRectF textBounds(const QString& text, QPointF topLeft)
{
    const QFontMetricsF metrics(markFont());
    // boundingRect is relative to the baseline, so it moves down by the ascent to land where
    // drawAnnotationText puts the glyphs.
    const QRectF ink = metrics.boundingRect(text).translated(topLeft + QPointF(0, metrics.ascent()));
    return grown(ink.united(QRectF(topLeft, QSizeF(metrics.horizontalAdvance(text), metrics.height()))), 2);
}

} // namespace

QFont markFont()
{
    return FontMetrics::font(MarkupMetrics::textSize, QFont::DemiBold, false);
}

std::optional<QPainterPath> freehandPath(const QList<QPointF>& points)
{
    if (points.isEmpty())
        return std::nullopt;
    QPainterPath path(points.first());
    // A path with only its starting move strokes nothing, so a single click needs this short
    // segment to leave a dot.
    if (points.size() == 1)
        path.lineTo(points.first() + QPointF(0.1, 0));
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

void drawArrow(QPainter& painter, const AnnotationShape& shape)
{
    if (shape.points.isEmpty())
        return;
    const QPointF start = shape.points.first();
    const QPointF end = shape.points.last();
    if (pointsEqual(start, end))
        return;
    const double length = std::hypot(end.x() - start.x(), end.y() - start.y());
    if (length < 1)
        return;
    const double angle = std::atan2(end.y() - start.y(), end.x() - start.x());
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Scales short arrows down so the head takes at most 42% of the length. While m is below 1, a
    // 10 pt arrow gets a 4.2 pt head; once the length reaches arrowHeadLength / 0.42, m stays at 1
    // and the head keeps its full size.
    const double m = std::min(1.0, length / (MarkupMetrics::arrowHeadLength / 0.42));
    const double headLength = MarkupMetrics::arrowHeadLength * m;
    const double headWidth = MarkupMetrics::arrowHeadWidth * m;
    const double shaftWidth = std::max(1.5, MarkupMetrics::lineWidth * m);
    // The shaft runs a little past the base of the head, so no gap shows where they meet. The
    // overlap is the smaller of 35% of the head's length and 55% of the shaft's width.
    const double shaftLength = std::max(0.0, length - headLength + std::min(0.35 * headLength, 0.55 * shaftWidth));
    const QColor color = colorOf(shape.color, 1);
    if (shaftLength > 0.5) {
        QPainterPath shaft(start);
        shaft.lineTo(start + QPointF(c, s) * shaftLength);
        strokePath(painter, shaft, color, shaftWidth, Qt::RoundCap, Qt::RoundJoin);
    }
    const QPointF base = end - QPointF(c, s) * headLength;
    // The direction turned by 90 degrees. For an arrow pointing right, c is 1 and s is 0, so the
    // base corners lie half the head's width below and above the line.
    const QPointF side = QPointF(-s, c) * (headWidth / 2);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(QPolygonF { end, base + side, base - side }, Qt::WindingFill);
    painter.restore();
}

void drawAnnotationText(QPainter& painter, const QString& text, QPointF topLeft, const InkColor& color)
{
    const QFont font = markFont();
    painter.save();
    painter.setFont(font);
    painter.setPen(colorOf(color, 1));
    // drawText places text by its baseline, so the ascent turns the top-left corner into one.
    painter.drawText(topLeft + QPointF(0, QFontMetricsF(font).ascent()), text);
    painter.restore();
}

void drawShape(QPainter& painter, const AnnotationShape& shape)
{
    switch (shape.tool) {
    case AnnotationTool::pen:
    case AnnotationTool::highlighter: {
        const auto path = freehandPath(shape.points);
        if (!path)
            return;
        const bool pen = shape.tool == AnnotationTool::pen;
        // The stroke goes out as one path, so the translucent highlighter doesn't darken where it
        // crosses itself. Drawing it segment by segment would double the ink at each joint.
        strokePath(painter, *path, colorOf(shape.color, pen ? 1 : highlighterAlpha),
            pen ? MarkupMetrics::penWidth : MarkupMetrics::highlighterWidth, Qt::RoundCap, Qt::RoundJoin);
        return;
    }
    case AnnotationTool::rectangle: {
        if (shape.points.size() < 2)
            return;
        const QPointF a = shape.points.first();
        const QPointF b = shape.points.last();
        QPainterPath path;
        // The drag may run in any direction, so the corners are sorted first: from (30, 40) to
        // (10, 15) gives origin (10, 15) and size 20 by 25.
        path.addRect(QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
        strokePath(painter, path, colorOf(shape.color, 1), MarkupMetrics::lineWidth, Qt::FlatCap, Qt::MiterJoin);
        return;
    }
    case AnnotationTool::arrow:
        drawArrow(painter, shape);
        return;
    case AnnotationTool::text:
        if (shape.text && !shape.points.isEmpty())
            drawAnnotationText(painter, *shape.text, shape.points.first(), shape.color);
        return;
    }
}

void drawTextEdit(QPainter& painter, const TextEdit& edit, bool caretOn)
{
    const double textWidth = QFontMetricsF(markFont()).horizontalAdvance(edit.text);
    // Text wider than 116 pt widens the box: 100 pt keeps it at 140, 120 pt makes it 144.
    // paintedBounds for a text edit repeats this sum and the height of 32.
    const double boxWidth = std::max(140.0, textWidth + 24);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(QRectF(edit.origin, QSizeF(boxWidth, 32)), 6, 6);
    painter.restore();
    const double x = edit.origin.x() + MarkupMetrics::textInsetX;
    if (!edit.text.isEmpty())
        drawAnnotationText(painter, edit.text, QPointF(x, edit.origin.y() + MarkupMetrics::textInsetY), edit.color);
    // Placed 1 pt after the text's advance, so with no text yet the caret stands at the left
    // inset.
    if (caretOn)
        painter.fillRect(QRectF(x + textWidth + 1, edit.origin.y() + 6, 1.5, 20), colorOf(edit.color, 1));
}

QRectF paintedBounds(const AnnotationShape& stroke, qsizetype from)
{
    // The segment leading into `from` is not covered, so a caller that adds points passes the last
    // point already drawn: with points 0 to 4 painted and 5 added, `from` is 4.
    if (from < 0 || from >= stroke.points.size())
        return {};
    double half = MarkupMetrics::lineWidth / 2;
    if (stroke.tool == AnnotationTool::pen)
        half = MarkupMetrics::penWidth / 2;
    else if (stroke.tool == AnnotationTool::highlighter)
        half = MarkupMetrics::highlighterWidth / 2;
    // A lone point is drawn as a 0.1 pt segment.
    return grown(pointsBounds(stroke.points, from).adjusted(0, 0, 0.1, 0), half + antialiasMargin);
}

// Has to cover whatever drawShape paints for the same mark, or a repaint limited to this box
// leaves remnants behind. A box that is too large only costs extra painting.
QRectF paintedBounds(const AnnotationShape& shape)
{
    if (shape.points.isEmpty())
        return {};
    switch (shape.tool) {
    case AnnotationTool::pen:
    case AnnotationTool::highlighter:
        return paintedBounds(shape, 0);
    case AnnotationTool::rectangle:
        // A mitred right-angled corner reaches half the line past the corner on both axes.
        return grown(pointsBounds({ shape.points.first(), shape.points.last() }, 0),
            MarkupMetrics::lineWidth / 2 + antialiasMargin);
    case AnnotationTool::arrow:
        // The head's corners stand half its width off the line; the shaft's cap half its own.
        return grown(pointsBounds({ shape.points.first(), shape.points.last() }, 0),
            std::max(MarkupMetrics::arrowHeadWidth, MarkupMetrics::lineWidth) / 2 + antialiasMargin);
    case AnnotationTool::text:
        return shape.text ? textBounds(*shape.text, shape.points.first()) : QRectF();
    }
    return {};
}

QRectF paintedBounds(const TextEdit& edit)
{
    const double textWidth = QFontMetricsF(markFont()).horizontalAdvance(edit.text);
    const QRectF box(edit.origin, QSizeF(std::max(140.0, textWidth + 24), 32));
    const QPointF textAt(edit.origin.x() + MarkupMetrics::textInsetX, edit.origin.y() + MarkupMetrics::textInsetY);
    return grown(box, antialiasMargin).united(textBounds(edit.text, textAt));
}

void drawAnnotations(QPainter& painter, const QList<AnnotationShape>& shapes, const std::optional<AnnotationShape>& draft,
    const std::optional<TextEdit>& textEdit, bool caretOn)
{
    for (const AnnotationShape& shape : shapes) {
        // Finished marks without enough extent are skipped here, but paintedBounds doesn't apply
        // this test and can return a box for them.
        if (shape.hasContent(MarkupMetrics::minimumExtent))
            drawShape(painter, shape);
    }
    if (draft)
        drawShape(painter, *draft);
    if (textEdit)
        drawTextEdit(painter, *textEdit, caretOn);
}

} // namespace tolvane::AnnotationRenderer
