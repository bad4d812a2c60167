/*
 * Checks the badge's text, its measured size and where it is placed around the pointer. Expected
 * frames are built from the measured text size, not fixed numbers, so they hold whatever font is
 * in use.
 */
#include "session/views/ScreenshotBadge.h"

#include <QList>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

TEST(ScreenshotBadge, ReadsThePointRoundedDownAndTheSelectionSizeRounded)
{
    EXPECT_EQ(ScreenshotBadge::forPoint(QPointF(512.7, 384.2)).text, QStringLiteral("512, 384"));
    // Rounding down takes -0.5 to -1, where cutting off the fraction would give 0.
    EXPECT_EQ(ScreenshotBadge::forPoint(QPointF(10.9, -0.5)).text, QStringLiteral("10, -1"));
    // A backwards drag has negative sizes; the text shows them as positive, with 100.5 rounded to
    // 101 and 40.49 to 40.
    EXPECT_EQ(ScreenshotBadge::forSelection(QRectF(300, 200, -100.5, -40.49), QPointF()).text, QStringLiteral("101 × 40"));
}

TEST(ScreenshotBadge, TextSizeIsInWholePointsAndGrowsWithTheText)
{
    const QSizeF short_ = ScreenshotBadge::textSize(QStringLiteral("1, 2"));
    const QSizeF long_ = ScreenshotBadge::textSize(QStringLiteral("1440 × 900"));
    EXPECT_EQ(short_.width(), std::ceil(short_.width()));
    EXPECT_EQ(short_.height(), std::ceil(short_.height()));
    EXPECT_GT(long_.width(), short_.width());
    EXPECT_EQ(long_.height(), short_.height());
    EXPECT_GE(short_.height(), 11);
}

TEST(ScreenshotBadge, SitsBelowRightOfThePointerFlipsPerAxisNearAnEdgeAndStaysSixPointsInside)
{
    const QString text = QStringLiteral("1024, 768");
    // The frame is the text plus 14 points across and 8 down.
    const QSizeF size = ScreenshotBadge::textSize(text) + QSizeF(14, 8);
    const double w = size.width(), h = size.height();
    const QSizeF display(1440, 900);
    struct Case {
        const char* where;
        QPointF anchor;
        QSizeF bounds;
        QPointF origin;
    };
    // The usual offset is 16 right and 18 down, so (100, 100) gives (116, 118). In the case
    // flipped past the left edge, flipping gives 10 - 16 - w, which is negative, so x is held at
    // 6. In the last case the badge cannot fit, and the top-left margin of 6 is kept.
    const QList<Case> cases {
        { "open space", { 100, 100 }, display, { 116, 118 } },
        { "half points round away from zero", { 100.5, 99.5 }, display, { 117, 118 } },
        { "near the right edge", { 1430, 100 }, display, { 1430 - 16 - w, 118 } },
        { "near the bottom edge", { 100, 890 }, display, { 116, 890 - 18 - h } },
        { "bottom-right corner", { 1439, 899 }, display, { 1439 - 16 - w, 899 - 18 - h } },
        { "top-left corner", { 0, 0 }, display, { 16, 18 } },
        { "flipped past the left edge", { 10, 100 }, QSizeF(16 + w + 10, 900), { 6, 118 } },
        { "a view too small for it", { 5, 5 }, QSizeF(20, 10), { 6, 6 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const QRectF frame = ScreenshotBadge::frame(text, c.anchor, c.bounds);
        EXPECT_EQ(frame.size(), size);
        EXPECT_DOUBLE_EQ(frame.x(), std::round(c.origin.x()));
        EXPECT_DOUBLE_EQ(frame.y(), std::round(c.origin.y()));
        // Six points on both sides make 12; in smaller bounds the badge cannot keep its margins,
        // so containment is not checked.
        if (c.bounds.width() >= w + 12 && c.bounds.height() >= h + 12) {
            EXPECT_TRUE(QRectF(QPointF(), c.bounds).adjusted(6, 6, -6, -6).contains(frame));
        }
    }
}

} // namespace
