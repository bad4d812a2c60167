#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <functional>

class QPainter;
class QWidget;

namespace tolvane::test {

// Offscreen renders for looks tests, at a device pixel ratio.

// The widget drawn into a transparent image of its size at the ratio.
QImage renderWidget(QWidget& widget, qreal devicePixelRatio);
// What the function paints into a transparent image of the logical size at the ratio.
QImage renderPainted(QSize logicalSize, qreal devicePixelRatio, const std::function<void(QPainter&)>& paint);
// The colour of the device pixel under a logical point (the pixel whose centre is nearest).
QColor pixelAt(const QImage& image, QPointF logical);
// Device pixels in a row (y) from x0 to x1 that are close to the colour.
int countInRow(const QImage& image, int y, int x0, int x1, QColor color, int tolerance = 8);
// The image on a fill of the colour, as a person would see it.
QImage onBackground(const QImage& image, QColor background);
// Writes the image under the build's gallery folder as <name>.png.
void saveGallery(const QImage& image, const QString& name);
// Device pixels in the logical rectangle that have moved from the colour `from` more than the
// share of the way to `to` (a thin antialiased mark drawn in `to` over a face of `from`).
int countToward(const QImage& image, const QRectF& logical, QColor from, QColor to, qreal share = 0.5);
// Colours equal within a tolerance per channel.
bool near(QColor a, QColor b, int tolerance = 8);

} // namespace tolvane::test
