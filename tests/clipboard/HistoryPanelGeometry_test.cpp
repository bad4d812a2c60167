/*
 * Checks the arithmetic that places and sizes the history panel and scrolls its rows into view.
 * Expected values are written as sums of the parts that make them: the frame of 453 by 483, a gap
 * of 6 to the pointer and a margin of 8 to the screen edge. Screens smaller than the frame are
 * included, since there the edges compete and the position decides which one wins.
 */
#include "clipboard/HistoryPanelGeometry.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::HistoryPanelGeometry;

TEST(HistoryPanelGeometry, BesideThePointerTheRightAndBelowWhenItFitsElseTheOtherSide)
{
    const QRectF screen(0, 30, 1280, 770); // a panel of 30 on top
    // The usable area ends at 1272 across and 792 down. From x 1000 the right side would need 1000
    // + 6 + 453 = 1459, so the panel flips to 541. From y 400, below needs 889 and above starts at
    // -89, so the top becomes 309.
    struct Case {
        const char* name;
        QPointF pointer;
        QPointF origin;
    } cases[] = {
        { "room everywhere", { 100, 100 }, { 106, 106 } },
        { "near the right edge", { 1000, 100 }, { 1000 - 6 - 453, 106 } },
        { "near the bottom edge", { 100, 700 }, { 106, 700 - 6 - 483 } },
        { "bottom-right corner", { 1270, 790 }, { 1270 - 6 - 453, 790 - 6 - 483 } },
        // Fits neither above nor below: below, pulled up so that it stays on screen.
        { "middle of a short screen", { 100, 400 }, { 106, 800 - 8 - 483 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panelFrame(ClipboardPopupPosition::cursor, c.pointer, screen, QRectF()), QRectF(c.origin, frameSize));
    }
}

TEST(HistoryPanelGeometry, BesideThePointerAFrameLargerThanTheScreenKeepsItsLeftAndBottomEdgesInside)
{
    const QRectF tiny(10, 20, 300, 200);
    // Here the left edge wins and the frame runs off to the right, the reverse of the menu bar and
    // centre positions.
    const QPointF origin = placeNearCursor({ 150, 100 }, frameSize, tiny, cursorOffset, screenMargin);
    EXPECT_EQ(origin.x(), 10 + 8);
    EXPECT_EQ(origin.y() + 483, 20 + 200 - 8);
}

TEST(HistoryPanelGeometry, MenuBarAndCentrePositionsClampWithTheRightEdgeWinning)
{
    const QRectF screen(0, 30, 1280, 770);
    // These positions take their screen from the last argument; the cursor position uses the
    // third. 225 is half of 450, not of the frame's 453.
    EXPECT_EQ(panelFrame(ClipboardPopupPosition::menuBar, {}, QRectF(), screen).topLeft(), QPointF(640 - 225, 30 + 24));
    // Centre: the content's middle on the screen's middle (the pane's depth below and right).
    EXPECT_EQ(panelFrame(ClipboardPopupPosition::screenCenter, {}, QRectF(), screen).topLeft(), QPointF(640 - 225, 415 - 243));
    const QRectF tiny(10, 20, 300, 200);
    for (auto position : { ClipboardPopupPosition::menuBar, ClipboardPopupPosition::screenCenter }) {
        const QRectF frame = panelFrame(position, {}, QRectF(), tiny);
        // The right edge is held at 302, so the left one falls at -151, outside the screen.
        EXPECT_EQ(frame.right(), 10 + 300 - 8);
        EXPECT_EQ(frame.top(), 20 + 8);
    }
}

// The whole frame takes 483 and a margin of 8 above and below it: 499 high is enough.
TEST(HistoryPanelGeometry, ThePanelIsShortenedOnlyWhereItsScreenIsShorterThanItAndItsMargins)
{
    // The height is the screen's less 16, at most 483 and never negative: 498 gives 482, and 10
    // gives 0.
    struct Case {
        qreal screenHeight, panelHeight;
    } cases[] = { { 1600, 483 }, { 499, 483 }, { 498, 482 }, { 400, 384 }, { 120, 104 }, { 10, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenHeight);
        const QRectF screen(100, 50, 640, c.screenHeight);
        EXPECT_EQ(frameSizeWithin(screen), QSizeF(453, c.panelHeight));
        for (auto position : { ClipboardPopupPosition::cursor, ClipboardPopupPosition::menuBar,
                 ClipboardPopupPosition::screenCenter }) {
            for (QPointF pointer : { screen.topLeft(), screen.center(), screen.bottomRight() - QPointF(1, 1) }) {
                const QRectF frame = panelFrame(position, pointer, screen, screen);
                EXPECT_EQ(frame.size(), QSizeF(453, c.panelHeight));
                // QRectF::contains is false for a rectangle without height, so the check needs
                // some height left.
                if (c.panelHeight > 0) {
                    EXPECT_TRUE(screen.contains(frame)) << int(position);
                }
            }
        }
    }
}

TEST(HistoryPanelGeometry, RevealKeepsAMarginAndNeverScrollsPastEitherEnd)
{
    // The view is 400 high over content of 1000, and 4 is kept clear beside the row. The last row
    // wants 997 + 4 - 400 = 601 but stops at 600, the furthest scroll; no value means no
    // scrolling.
    struct Case {
        const char* name;
        qreal rowTop, rowBottom, viewTop;
        std::optional<qreal> target;
    } cases[] = {
        { "half hidden at the top", 95, 117, 100, 91 },
        { "below the view", 420, 442, 0, 442 - 400 + 4 },
        { "fully visible", 100, 122, 50, std::nullopt },
        { "first row", 5, 27, 20, 1 },
        { "top row clamps at 0", 2, 24, 20, 0 },
        { "last row clamps at the end", 975, 997, 300, 600 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(revealTarget(c.rowTop, c.rowBottom, c.viewTop, 400, 1000), c.target);
    }
}
