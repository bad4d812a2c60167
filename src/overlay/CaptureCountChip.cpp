/*
 * Measures, paints and words the capture count. The paint step takes its frame from the same size
 * function callers can use for layout, so the two agree as long as they pass equal font, icon and
 * height values. Nothing is kept between calls.
 */
#include "overlay/CaptureCountChip.h"

#include "design/DesignTokens.h"
#include "design/FontMetrics.h"
#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "overlay/IslandLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace tolvane::CaptureCountChip {

namespace {
constexpr double kSpacing = Ink::space4 + 2;
constexpr double kVerticalPadding = Ink::space4;
} // namespace

QSizeF size(int count, double fontSize, double iconSize, double minHeight)
{
    const QString text = QString::number(count);
    const QFont font = FontMetrics::font(fontSize, QFont::Normal, true);
    const double textWidth = monospacedTextWidth(text, fontSize);
    // The taller of text line and symbol sets the height: with a line of 15 and a symbol of 12,
    // the content is 15 before padding.
    const double contentHeight = std::max(QFontMetricsF(font).height(), iconSize);
    return QSizeF(2 * islandChipPadding(minHeight) + textWidth + kSpacing + iconSize,
        std::max(minHeight, contentHeight + 2 * kVerticalPadding));
}

void paint(QPainter& painter, QPointF centre, int count, const QColor& ink, double fontSize, double iconSize,
    double minHeight)
{
    const QSizeF chip = size(count, fontSize, iconSize, minHeight);
    const QRectF frame(centre - QPointF(chip.width() / 2, chip.height() / 2), chip);
    InkPaint::fill(painter, frame, Ink::controlRadius, Ink::paper.current());
    InkPaint::strokeInside(painter, frame, Ink::controlRadius, Ink::lineWidth, Ink::ink.current());

    const QString text = QString::number(count);
    const double textWidth = monospacedTextWidth(text, fontSize);
    const double left = frame.left() + islandChipPadding(minHeight);
    const QFont font = FontMetrics::font(fontSize, QFont::Normal, true);
    // The extra point gives the text slack against rounding; the symbol's place is worked out from
    // textWidth alone, so it does not shift.
    InkPaint::plainText(painter, QRectF(left, frame.top(), textWidth + 1, frame.height()),
        Qt::AlignLeft | Qt::AlignVCenter, text, font, ink);
    const QRectF icon(left + textWidth + kSpacing, centre.y() - iconSize / 2, iconSize, iconSize);
    InkSymbol::paint(painter, icon, QStringLiteral("photo"), ink);
}

QString label(int count)
{
    // Only exactly 1 takes the singular, so 0 reads as a plural.
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("capture") : QStringLiteral("captures"));
}

} // namespace tolvane::CaptureCountChip
