/*
 * Checks drawn cursors by reading their pixels at one and two device pixels per point. Sizes and
 * hot spots are given in points and multiplied by the ratio, and the tests sample the image at
 * scaled positions to confirm colours, transparency and where the tool tips lie.
 */
#include "session/views/PointerCursors.h"

#include <QColor>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The box around every pixel with some opacity, in device pixels.
QRect paintedBounds(const QImage& image)
{
    // A null rectangle united with another gives that other one, so the box grows from the first
    // painted pixel. An image with none gives a null box.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Alpha runs to 255; the threshold leaves out faint, smoothed edges that would widen
            // the box.
            if (qAlpha(image.pixel(x, y)) > 64)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

TEST(PointerCursors, SizesAndHotSpotsFollowTheRatioAndTheToolsPointWithTheirTips)
{
    struct Case {
        TapCursor cursor;
        double side;
        QPointF hotSpot; // points from the top-left
    };
    for (const Case& c : { Case { TapCursor::Crosshair, 27, { 13.5, 13.5 } }, Case { TapCursor::Pen, 24, { 3, 21 } },
             Case { TapCursor::Highlighter, 24, { 4, 20 } } }) {
        for (double ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(testing::Message() << int(c.cursor) << " at " << ratio);
            const std::optional<CursorImage> drawn = cursorImage(c.cursor, ratio);
            // Stops the test here when nothing was drawn, since the lines below dereference the
            // optional.
            ASSERT_TRUE(drawn);
            EXPECT_EQ(drawn->image.size(), QSize(int(c.side * ratio), int(c.side * ratio)));
            // Halves are cut off, not rounded: 13.5 becomes 13 at ratio 1 and 27 at ratio 2.
            EXPECT_EQ(drawn->hotSpot, QPoint(int(c.hotSpot.x() * ratio), int(c.hotSpot.y() * ratio)));
            EXPECT_GT(qAlpha(drawn->image.pixel(drawn->hotSpot)), 64);
            if (c.cursor != TapCursor::Crosshair) {
                // The tip is the drawing's lowest, leftmost part: nothing lies well below or left of it.
                const QRect bounds = paintedBounds(drawn->image);
                EXPECT_NEAR(bounds.left(), drawn->hotSpot.x(), 2.5 * ratio);
                EXPECT_NEAR(bounds.bottom(), drawn->hotSpot.y(), 2.5 * ratio);
            }
        }
    }
    // These shapes have no drawn image, so the optional comes back empty.
    for (TapCursor system : { TapCursor::Arrow, TapCursor::IBeam, TapCursor::SystemCrosshair })
        EXPECT_FALSE(cursorImage(system, 1));
}

TEST(PointerCursors, TheCrosshairIsBlackOnAWhiteHaloWithAGapAroundItsDot)
{
    for (double ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const CursorImage crosshair = crosshairCursorImage(ratio);
        // Takes points and reads one device pixel: (22, 12.1) is pixel (22, 12) at ratio 1 and
        // (44, 24) at ratio 2. fromRgba keeps the alpha that the checks below need.
        const auto at = [&](double x, double y) { return QColor::fromRgba(crosshair.image.pixel(int(x * ratio), int(y * ratio))); };
        EXPECT_EQ(at(13.5, 13.5).rgb(), QColor(Qt::black).rgb()); // the dot
        EXPECT_LT(at(22, 13.5).lightness(), 40); // an arm
        EXPECT_GT(at(22, 12.1).lightness(), 200); // its halo
        EXPECT_GT(at(22, 12.1).alpha(), 200);
        EXPECT_EQ(at(3, 3).alpha(), 0); // the corners are clear
        EXPECT_EQ(at(20, 20).alpha(), 0); // between the arms
    }
    const CursorImage highlighter = highlighterCursorImage(1);
    const QColor body = QColor::fromRgba(highlighter.image.pixel(12, 12));
    EXPECT_GT(body.red(), 200);
    EXPECT_LT(body.blue(), 60); // yellow inside
}

} // namespace
