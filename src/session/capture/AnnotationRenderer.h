#pragma once

#include "documents/AnnotationShape.h"

#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <optional>

class QPainter;

namespace tolvane {

// Draws marks in display points (origin top-left, y down) onto a painter already scaled to
// points; the overlay and the captured frames use the same routines so a mark looks the same in
// both. Stateless, safe on any thread.
namespace AnnotationRenderer {

inline constexpr double highlighterAlpha = 0.35;

// The polyline through the points; a single point becomes a 0.1 pt segment (a dot under round caps).
std::optional<QPainterPath> freehandPath(const QList<QPointF>& points);
void drawShape(QPainter& painter, const AnnotationShape& shape);
void drawArrow(QPainter& painter, const AnnotationShape& shape);
// One line of mark text whose top-left is the point.
void drawAnnotationText(QPainter& painter, const QString& text, QPointF topLeft, const InkColor& color);
// The box of the text being typed, with its caret when caretOn.
void drawTextEdit(QPainter& painter, const TextEdit& edit, bool caretOn);
// Everything of one canvas: the visible shapes in order, then the draft (even one too short to
// count, so a pen click shows its dot), then the text box.
void drawAnnotations(QPainter& painter, const QList<AnnotationShape>& shapes, const std::optional<AnnotationShape>& draft,
    const std::optional<TextEdit>& textEdit, bool caretOn);

// The font of mark text: the one the stored bounds of text marks are measured with.
QFont markFont();

// Every point the routines above can touch for the mark, antialiasing included; empty for a
// mark that draws nothing. The canvas repaints only these when a mark comes or goes.
QRectF paintedBounds(const AnnotationShape& shape);
// The same for the part of a pen or highlighter stroke from the point at `from` on: the
// segments a stroke's new points add.
QRectF paintedBounds(const AnnotationShape& stroke, qsizetype from);
// The text box with its text and caret.
QRectF paintedBounds(const TextEdit& edit);

} // namespace AnnotationRenderer

} // namespace tolvane
