/*
 * Starts an event tap that holds the pointer, changes its cursor and reads back from the server
 * which image is shown. The reading uses a connection of its own, so it sees what the server
 * displays and not what the tap believes it set. Cursor changes take time to arrive, hence the
 * polling before each comparison.
 */
#include "platform/linux/X11EventTap.h"

#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The defaults match no expected cursor, so a failed reading can never pass for a match.
struct ShownCursor {
    int width = 0, height = 0, xhot = -1, yhot = -1;
};

ShownCursor shownCursor(Display* x)
{
    ShownCursor shown;
    if (XFixesCursorImage* image = XFixesGetCursorImage(x)) {
        shown = { image->width, image->height, image->xhot, image->yhot };
        XFree(image);
    }
    return shown;
}

// While the tap holds the pointer for drawing, the pointer shows the app's own cursors, each
// pointing where it draws.
TEST(X11TapCursor, WhileThePointerIsHeldTheDrawnCursorsShowWithTheirHotSpots)
{
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XFixesQueryExtension(x, &eventBase, &errorBase));
    int major = 4, minor = 0;
    // The XFixes protocol wants the client's version stated before its other requests are used.
    XFixesQueryVersion(x, &major, &minor);
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 300, 200);
    XSync(x, False);

    X11EventTap tap;
    ASSERT_TRUE(tap.start([](const TapEvent&) { return TapVerdict::Pass; }));
    tap.setCursor(TapCursor::Pen);
    tap.setCapture(TapCapture { .pointer = true });
    struct Case {
        TapCursor cursor;
        int side;
        // Counted from the top left: the pen's (3, 21) is near the lower left corner of its 24 by
        // 24 image, the crosshair's (13, 13) is the exact middle of 27.
        QPoint hotSpot;
    };
    for (const Case& c : { Case { TapCursor::Pen, 24, { 3, 21 } }, Case { TapCursor::Highlighter, 24, { 4, 20 } },
             Case { TapCursor::Crosshair, 27, { 13, 13 } } }) {
        SCOPED_TRACE(int(c.cursor));
        tap.setCursor(c.cursor);
        // Scaled to device pixels with the fraction cut off: at a ratio of 1.5 the crosshair's
        // side is 40 (from 40.5) and its hot spot 19 (from 19.5).
        const int side = int(c.side * ratio);
        const QPoint hotSpot(int(c.hotSpot.x() * ratio), int(c.hotSpot.y() * ratio));
        const auto matches = [&] {
            const ShownCursor shown = shownCursor(x);
            return shown.width == side && shown.height == side && QPoint(shown.xhot, shown.yhot) == hotSpot;
        };
        EXPECT_TRUE(waitUntil(matches, 2000));
        // Read once more so that a failure prints the size and hot spot really shown, not just
        // that the wait ran out.
        const ShownCursor shown = shownCursor(x);
        EXPECT_EQ(shown.width, side);
        EXPECT_EQ(QPoint(shown.xhot, shown.yhot), hotSpot);
    }
    // The system's shapes come from the cursor font again.
    tap.setCursor(TapCursor::IBeam);
    // The crosshair, 27 wide before scaling, was the last one set, so any other width means it has
    // been replaced.
    EXPECT_TRUE(waitUntil([&] { return shownCursor(x).width != int(27 * ratio); }, 2000));
    tap.setCapture(TapCapture {});
    tap.stop();
    XCloseDisplay(x);
}

} // namespace
