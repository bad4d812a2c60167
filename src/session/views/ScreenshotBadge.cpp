/*
 * Measures the badge's text and places its padded box beside the pointer, each axis on its own.
 */
#include "session/views/ScreenshotBadge.h"

#include "design/FontMetrics.h"

#include <QFontMetricsF>
#include <algorithm>

namespace tolvane {

namespace {

constexpr double offsetX = 16, offsetY = 18;
constexpr double paddingX = 7, paddingY = 4;
constexpr double margin = 6;

// One axis of the badge's origin.
double placed(double anchor, double offset, double size, double bound)
{
    double origin = anchor + offset;
    // Near the far edge the box flips: anchor 95, offset 16, size 40 and bound 100 would end at
    // 151, past 94, so it starts at 39.
    if (anchor + offset + size > bound - margin)
        origin = anchor - offset - size;
    // The first max lets the near margin win: size 40 in bound 30 gives 6, not -16.
    origin = std::min(std::max(margin, bound - size - margin), std::max(margin, origin));
    return std::round(origin);
}

} // namespace

QFont ScreenshotBadge::font()
{
    return FontMetrics::font(11, QFont::Medium, true);
}

QSizeF ScreenshotBadge::textSize(const QString& text)
{
    const QFontMetricsF metrics(font());
    return QSizeF(std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height()));
}

QRectF ScreenshotBadge::frame(const QString& text, QPointF anchor, QSizeF bounds)
{
    const QSizeF size = textSize(text) + QSizeF(2 * paddingX, 2 * paddingY);
    return QRectF(placed(anchor.x(), offsetX, size.width(), bounds.width()),
        placed(anchor.y(), offsetY, size.height(), bounds.height()), size.width(), size.height());
}

} // namespace tolvane
