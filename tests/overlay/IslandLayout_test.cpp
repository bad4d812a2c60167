/*
 * Checks the arithmetic that turns a style, a capture count and a set of slot fractions into the
 * island's sizes. Chip and clock widths are measured first, the layout takes the wider of them as
 * a common side width, and the fractions scale each part between absent and full. Expected values
 * are rebuilt from the same text measurements, so the tests do not depend on the font installed.
 */
#include "overlay/IslandLayout.h"

#include "overlay/CaptureCountChip.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvane;

namespace {

TEST(IslandLayout, EveryStyleAtRestIsItsWaveAndInsetsOnly)
{
    struct Case {
        IslandStyle style;
        double width, height;
    };
    for (const Case c : { Case { IslandStyle::minimal, 224, 40 }, Case { IslandStyle::classic, 216, 48 },
             Case { IslandStyle::compact, 156, 36 }, Case { IslandStyle::hidden, 224, 40 } }) {
        SCOPED_TRACE(int(c.style));
        // With every slot at zero neither side group takes any room, and only the panel's extra 3
        // is added: 224 by 40 becomes 227 by 43.
        const IslandLayout l = islandLayout(c.style, 0, {});
        EXPECT_DOUBLE_EQ(l.width, c.width);
        EXPECT_DOUBLE_EQ(l.height, c.height);
        EXPECT_DOUBLE_EQ(l.panelWidth, c.width + 3);
        EXPECT_DOUBLE_EQ(l.panelHeight, c.height + 3);
        EXPECT_EQ(l.leadWidth, 0);
        EXPECT_EQ(l.sideWidth, 0);
    }
}

TEST(IslandLayout, TheChipCountsAtLeastOneAndPadsByItsHeight)
{
    const IslandMetrics& classic = IslandMetrics::of(IslandStyle::classic);
    const IslandMetrics& compact = IslandMetrics::of(IslandStyle::compact);
    // Zero and negative counts are measured as 1, so the chip never gets narrower than a single
    // digit.
    for (int count : { 0, -4 })
        EXPECT_EQ(islandChipWidth(count, classic).width, islandChipWidth(1, classic).width) << count;

    // 28 tall pads 8 a side, 24 tall 6: the rest is count, spacing and symbol.
    const double digit = monospacedTextWidth(QStringLiteral("7"), classic.textSize);
    const ChipWidth chip = islandChipWidth(7, classic);
    EXPECT_DOUBLE_EQ(chip.content, digit + 6 + 10);
    // The width is rounded up to a whole pixel and then gets 2 spare. With a digit 7.2 wide the
    // content is 23.2, the padded width 39.2, rounded to 40, and the chip 42.
    EXPECT_DOUBLE_EQ(chip.width, std::ceil(16 + chip.content) + 2);
    const ChipWidth small = islandChipWidth(7, compact);
    EXPECT_DOUBLE_EQ(small.width, std::ceil(12 + monospacedTextWidth(QStringLiteral("7"), 11) + 6 + 9) + 2);

    // More digits, a wider chip.
    EXPECT_GT(islandChipWidth(10, classic).width, islandChipWidth(9, classic).width);
}

TEST(IslandLayout, TheDrawnChipFitsTheWidthTheLayoutGivesIt)
{
    for (IslandStyle style : { IslandStyle::classic, IslandStyle::compact, IslandStyle::minimal }) {
        const IslandMetrics& m = IslandMetrics::of(style);
        for (int count : { 1, 9, 10, 99, 1000, 123456 }) {
            const QSizeF chip = CaptureCountChip::size(count, m.textSize, m.chipIconSize, m.controlHeight);
            const ChipWidth room = islandChipWidth(count, m);
            EXPECT_LE(chip.width(), room.width) << int(style) << " " << count;
            // The room may exceed the drawn chip by at most 3: rounding up adds less than 1 and
            // the spare is 2.
            EXPECT_GE(chip.width(), room.width - 3) << int(style) << " " << count;
            EXPECT_EQ(chip.height(), m.controlHeight);
        }
    }
}

TEST(IslandLayout, SideGroupsShareOneWidthWhenShownAndVanishBelowAThousandth)
{
    const IslandMetrics& m = IslandMetrics::of(IslandStyle::classic);
    const double clockSlot = islandClockTextWidth(m.textSize) + m.dotSize + m.dotSpacing;

    // The fourth slot drives the side group. At 0.0009 it counts as nothing, so the lead keeps the
    // clock's own width instead of growing to the common one.
    const IslandLayout almost = islandLayout(IslandStyle::classic, 3, { 0, 1, 1, 0.0009, 0 });
    EXPECT_EQ(almost.sideWidth, 0);
    EXPECT_DOUBLE_EQ(almost.leadWidth, clockSlot);

    const IslandLayout full = islandLayout(IslandStyle::classic, 3, { 0, 1, 1, 1, 0 });
    const double common = std::max({ clockSlot, islandChipWidth(3, m).width, m.minSideWidth });
    EXPECT_DOUBLE_EQ(full.leadWidth, common);
    EXPECT_DOUBLE_EQ(full.sideWidth, common);
    // The insets and wave alone make 2 * 14 + 188 = 216, the classic width at rest. The open
    // groups add two gaps of 12 and twice the common width.
    EXPECT_DOUBLE_EQ(full.width, 2 * 14 + common + 12 + 188 + 12 + common);

    // Half-way, every part is half grown.
    const IslandLayout half = islandLayout(IslandStyle::classic, 3, { 0, 0.5, 0.5, 0.5, 0 });
    EXPECT_DOUBLE_EQ(half.sideWidth, common / 2);
    EXPECT_DOUBLE_EQ(half.leadGap, 6);
    EXPECT_DOUBLE_EQ(half.dotSpacing, 4);
    // Two fractions act in turn: the side's half moves the lead halfway from the clock's width to
    // the common one, then the lead's own half scales the result. With 60 and 70 that is 65 / 2 =
    // 32.5.
    EXPECT_DOUBLE_EQ(half.leadWidth, (clockSlot + (common - clockSlot) / 2) / 2);
}

TEST(IslandLayout, TheClockIsSizedForItsLongestTextSoTheIslandKeepsItsWidth)
{
    // 59:59 and 1:00:00 fit the same frame: the width never depends on the time shown.
    const double width = islandClockTextWidth(12);
    EXPECT_GE(width, monospacedTextWidth(QStringLiteral("1:00:00"), 12) + 2);
    EXPECT_GE(width, monospacedTextWidth(QStringLiteral("59:59"), 12) + 2);
    // If text measured as zero, a width of 2 would satisfy both checks above; this one demands
    // some real text width.
    EXPECT_GT(width, 2);
}

} // namespace
