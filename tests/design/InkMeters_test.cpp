/*
 * Checks how a fraction becomes a number of lit cells and where those cells are drawn. Both meters
 * round the fraction times the cell count, but the segment meter lights at least one cell while
 * the progress bar may stay dark. The first test covers this arithmetic alone; the others give the
 * meters a fixed size, compare cell rectangles and then sample pixels in each look.
 */
#include "design/InkMeters.h"

#include "design/DesignTokens.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <limits>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkMetersTest : public LooksTest {};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(InkMeterRules, LitCells)
{
    struct Case {
        double fraction;
        int segments; // of 10, at least one
        int slots; // of 20
    };
    // Halves round up: 0.15 of 10 is 1.5 and lights 2, and 0.025 of 20 is 0.5 and lights 1. 0.14
    // gives 1.4 and 2.8, so 1 and 3. Fractions beyond 0 to 1 are held to that range, and
    // not-a-number counts as 0.
    for (const Case& c : { Case { 0, 1, 0 }, Case { 0.025, 1, 1 }, Case { 0.14, 1, 3 }, Case { 0.15, 2, 3 },
             Case { 0.5, 5, 10 }, Case { 1, 10, 20 }, Case { 1.2, 10, 20 }, Case { -0.3, 1, 0 }, Case { notANumber, 1, 0 } }) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(InkSegmentMeter(QStringLiteral("CPU"), c.fraction, false, 10).litSegments(), c.segments);
        EXPECT_EQ(InkProgressBar(c.fraction, 20).litSlots(), c.slots);
    }
    // No cells: nothing lit and nothing divided by zero.
    EXPECT_EQ(InkSegmentMeter(QStringLiteral("CPU"), 0.5, false, 0).litSegments(), 0);
    // A negative count acts like zero cells, and the minimum of one lit segment does not apply.
    EXPECT_EQ(InkSegmentMeter(QStringLiteral("CPU"), 0.5, false, -4).litSegments(), 0);
    EXPECT_EQ(InkProgressBar(1, 0).litSlots(), 0);
    EXPECT_EQ(inkLitCells(-3, 1), 0);
}

TEST_F(InkMetersTest, SegmentsShareTheRowAndLightFromTheLeadingEnd)
{
    InkSegmentMeter meter(QStringLiteral("Memory"), 0.3, true, 10);
    // A label column of 56, a gap of 8, then 200 for the cells. Ten cells have nine gaps of 2
    // between them, so each is (200 - 18) / 10 = 18.2 wide, and the last one ends at 264.
    meter.resize(56 + 8 + 200, 16);
    EXPECT_DOUBLE_EQ(meter.segmentRect(0).left(), 64);
    EXPECT_NEAR(meter.segmentRect(0).width(), (200 - 18) / 10.0, 0.5);
    EXPECT_NEAR(meter.segmentRect(5).width(), (200 - 18) / 10.0, 0.5);
    EXPECT_DOUBLE_EQ(meter.segmentRect(9).right(), 264);
    EXPECT_DOUBLE_EQ(meter.segmentRect(0).height(), 7);
    InkSegmentMeter none(QStringLiteral("Memory"), 0.3, false, 0);
    none.resize(200, 16);
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(meter, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkSegmentMeter-%1").arg(look(scheme, ratio)));
        const QColor ink = Ink::ink.resolve(scheme);
        for (int i = 0; i < 10; ++i) {
            const QRectF cell = meter.segmentRect(i);
            SCOPED_TRACE(i);
            // Just inside the left edge is the cell's outline, drawn in ink for lit and unlit
            // cells alike; only the centre tells them apart.
            EXPECT_EQ(pixelAt(image, { cell.left() + 1.2, cell.center().y() }), ink);
            const QColor centre = pixelAt(image, cell.center());
            if (i < 3)
                EXPECT_EQ(centre, ink);
            else
                EXPECT_EQ(centre.alpha(), 0); // what lies behind shows
        }
        // The label in the secondary ink, in its column.
        int label = 0;
        for (int y = 0; y < int(16 * ratio); ++y)
            label += countInRow(image, y, 0, int(56 * ratio), Ink::inkSecondary.resolve(scheme), 40);
        EXPECT_GT(label, 0);
        const QImage empty = renderWidget(none, ratio);
        // Without cells nothing may be drawn from x = 64 on, where the first one would start.
        for (int y = 0; y < int(16 * ratio); ++y)
            EXPECT_EQ(countInRow(empty, y, int(64 * ratio), int(200 * ratio), ink, 40), 0);
    });
}

TEST_F(InkMetersTest, ProgressSlotsPackInsideTheOutline)
{
    InkProgressBar bar(0.25, 20);
    bar.resize(200, 12);
    EXPECT_EQ(bar.height(), 12);
    // Slots are 5 wide with a gap of 2, so slot i starts at 2 + 7 * i. Twenty of them take 138 of
    // the 200 pixels: they keep their size and do not stretch to fill the bar.
    EXPECT_EQ(bar.slotRect(0), QRectF(2, 3, 5, 6));
    EXPECT_EQ(bar.slotRect(1), QRectF(9, 3, 5, 6));
    InkProgressBar empty(0.5, 0);
    empty.resize(100, 12);
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(bar, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkProgressBar-%1").arg(look(scheme, ratio)));
        const QColor ink = Ink::ink.resolve(scheme);
        EXPECT_EQ(pixelAt(image, { 100, 0.5 }), ink);
        EXPECT_EQ(pixelAt(image, { 100, 11.5 }), ink);
        EXPECT_EQ(pixelAt(image, { 4.5, 6 }), ink); // slot 0
        EXPECT_EQ(pixelAt(image, { 4.5, 2.5 }).alpha(), 0); // clear above the slots
        EXPECT_EQ(pixelAt(image, { 4.5, 9.5 }).alpha(), 0); // and below
        EXPECT_EQ(pixelAt(image, { 7.5, 6 }).alpha(), 0); // the gap of 2
        // 0.25 of 20 lights slots 0 to 4. Slot 4 covers 30 to 35 and is sampled at 32.5; slot 5
        // covers 37 to 42 and is sampled at 39.5.
        EXPECT_EQ(pixelAt(image, { 4.5 + 4 * 7, 6 }), ink); // slot 4 lit (5 of 20)
        EXPECT_EQ(pixelAt(image, { 4.5 + 5 * 7, 6 }).alpha(), 0); // slot 5 not
        const QImage none = renderWidget(empty, ratio);
        EXPECT_EQ(pixelAt(none, { 0.5, 6 }), ink);
        EXPECT_EQ(pixelAt(none, { 50, 6 }).alpha(), 0);
    });
}
