#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tolvane {

// The outlined chip of the island that shows how many captures the session holds: the count,
// then the photo symbol.
namespace CaptureCountChip {
// The chip's size for a count: 2 × padding + the count's width + 6 + the symbol's square, and at
// least minHeight tall; never wider than islandChipWidth gives for the count.
QSizeF size(int count, double fontSize, double iconSize, double minHeight);
// Paints the chip centred on the point, the count and symbol in the ink.
void paint(QPainter& painter, QPointF centre, int count, const QColor& ink, double fontSize, double iconSize,
    double minHeight);
// "1 capture", "2 captures", "0 captures".
QString label(int count);
} // namespace CaptureCountChip

} // namespace tolvane
