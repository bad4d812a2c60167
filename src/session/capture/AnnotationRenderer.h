#pragma once

#include "documents/AnnotationShape.h"

#include <QList>
#include <QPainterPath>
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
void drawText(QPainter& painter, const QString& text, QPointF topLeft, const InkColor& color);

} // namespace AnnotationRenderer

} // namespace tolvane
