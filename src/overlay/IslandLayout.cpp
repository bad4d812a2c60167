/*
 * Turns an island style, a capture count and the slot values into the sizes of the island face. A
 * fixed table gives the constants of a style, and text widths are measured in the monospaced font
 * and kept in a cache shared by all callers. islandLayout() then scales the groups beside the
 * waveform by their slots, so the face widens and narrows as the slots move. Nothing but the cache
 * outlives a call.
 */
#include "overlay/IslandLayout.h"

#include "design/DesignTokens.h"
#include "design/FontMetrics.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <algorithm>
#include <array>
#include <cmath>

namespace tolvane {

namespace {

// classic, compact, minimal, hidden: the hidden style still shows while processing, laid out
// as minimal.
constexpr std::array<IslandMetrics, 4> kMetrics { {
    { 14, 12, 8, 8, 12, 10, 28, 48, 188, 26, 40 },
    { 10, 8, 7, 6, 11, 9, 24, 36, 136, 18, 36 },
    { 12, 0, 8, 8, 12, 10, 24, 40, 200, 22, 40 },
    { 12, 0, 8, 8, 12, 10, 24, 40, 200, 22, 40 },
} };

constexpr double kChipSpacing = Ink::space4 + 2;

} // namespace

const IslandMetrics& IslandMetrics::of(IslandStyle style)
{
    // A value outside the table takes the nearest row: -1 reads as 0 and 9 as 3.
    const auto index = std::clamp(int(style), 0, int(kMetrics.size()) - 1);
    return kMetrics[size_t(index)];
}

double monospacedTextWidth(const QString& text, double pointSize)
{
    // The layout runs on every animation frame: a few short strings, measured once each.
    static QMutex mutex;
    static QHash<QPair<QString, double>, double> cache;
    const auto key = qMakePair(text, pointSize);
    {
        QMutexLocker lock(&mutex);
        if (const auto it = cache.constFind(key); it != cache.constEnd())
            return *it;
    }
    // Measured without holding the lock, so two threads may both measure a new text; the later
    // insert then overwrites an equal value.
    const double width = QFontMetricsF(FontMetrics::font(pointSize, QFont::Normal, true)).horizontalAdvance(text);
    QMutexLocker lock(&mutex);
    if (cache.size() > 256)
        cache.clear();
    cache.insert(key, width);
    return width;
}

double islandClockTextWidth(double pointSize)
{
    return std::max(monospacedTextWidth(QStringLiteral("59:59"), pointSize),
               monospacedTextWidth(QStringLiteral("9:59:59"), pointSize))
        + 2;
}

double islandChipPadding(double controlHeight)
{
    return controlHeight >= 28 ? Ink::space8 : Ink::space4 + 2;
}

ChipWidth islandChipWidth(int captureCount, const IslandMetrics& m)
{
    const double textWidth = monospacedTextWidth(QString::number(std::max(captureCount, 1)), m.textSize);
    const double content = textWidth + kChipSpacing + m.chipIconSize;
    return { std::ceil(2 * islandChipPadding(m.controlHeight) + content) + 2, content };
}

IslandLayout islandLayout(IslandStyle style, int captureCount, const IslandSlots& slots)
{
    const IslandMetrics& m = IslandMetrics::of(style);
    const double lead = std::max(slots.dot, slots.clock);
    const double side = std::max(slots.chip, slots.percent);
    const double clockSlot = islandClockTextWidth(m.textSize) + m.dotSize + m.dotSpacing;

    IslandLayout l;
    double leadBase = clockSlot;
    if (side >= 0.001) {
        // Both groups aim for one common width, so the waveform sits centred once both are fully
        // shown; the lead grows toward it along with the side slot. With a clock slot of 60, a
        // common width of 80 and side at 0.5, the side takes 40 and the lead 70.
        const double common = std::max({ clockSlot, islandChipWidth(captureCount, m).width, m.minSideWidth });
        l.sideWidth = side * common;
        leadBase = clockSlot + (common - clockSlot) * side;
    }
    l.leadWidth = leadBase * lead;
    l.leadGap = m.groupGap * lead;
    l.sideGap = m.groupGap * side;
    l.dotSpacing = m.dotSpacing * slots.clock;
    l.waveWidth = m.waveWidth;
    l.waveHeight = m.waveHeight;
    l.width = 2 * m.inset + l.leadWidth + l.leadGap + m.waveWidth + l.sideGap + l.sideWidth;
    l.height = m.height;
    l.panelWidth = l.width + Ink::chromePaneDepth;
    l.panelHeight = l.height + Ink::chromePaneDepth;
    l.metrics = m;
    return l;
}

} // namespace tolvane
