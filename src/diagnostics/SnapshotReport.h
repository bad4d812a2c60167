#pragma once

#include <QRectF>
#include <QString>

namespace tolvane {

// The picture harnesses' report lines on standard error.
namespace SnapshotReport {

// The line and a newline in one write, so lines of several writers never interleave.
void writeLine(const QString& line);
// Shortest round-trip decimal, whole values with ".0": 812.0, 0.5, -3.25.
QString number(double value);
// "X,Y,W,H" of the rectangle, each as number() writes it.
QString rect(const QRectF& rect);
// Half-open: the right and bottom edges are outside.
bool contains(const QRectF& rect, const QPointF& point);

} // namespace SnapshotReport

} // namespace tolvane
