#include "session/capture/ScreenshotUI.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

ContentWindow window(quint32 id, QRect frame, const char* instance, const char* className)
{
    return ContentWindow { id, frame, QString::fromLatin1(instance), QString::fromLatin1(className) };
}

TEST(ScreenshotUI, ToolsAreKnownByExactProgramNamesInEitherWmClassString)
{
    struct Case {
        const char* instance;
        const char* className;
        bool tool;
    };
    const Case cases[] {
        { "flameshot", "flameshot", true },
        { "org.kde.spectacle", "spectacle", true }, // the class string alone
        { "gnome-screenshot", "Gnome-screenshot", true }, // the instance string alone
        { "xfce4-screenshooter", "Xfce4-screenshooter", true },
        { "ksnip", "ksnip", true },
        { "shutter", "Shutter", true },
        { "mate-screenshot", "Mate-screenshot", true },
        { "Flameshot", "FLAMESHOT", false }, // letter case
        { "flameshots", "Flameshots", false }, // one letter more
        { "flamesho", "Flamesho", false }, // one letter less
        { "firefox", "firefox", false },
        { "", "", false },
    };
    for (const auto& c : cases) {
        ShareableContent content;
        content.windows.append(window(1, QRect(0, 0, 100, 100), "xterm", "XTerm"));
        content.windows.append(window(2, QRect(10, 10, 50, 50), c.instance, c.className));
        EXPECT_EQ(isScreenshotUIActive(content), c.tool) << c.instance << " / " << c.className;
        EXPECT_EQ(screenshotUIWindows(content).size(), c.tool ? 1 : 0) << c.instance;
    }
}

TEST(ScreenshotUI, TheActiveWindowAloneMakesTheToolActive)
{
    ShareableContent content;
    content.windows.append(window(1, QRect(0, 0, 100, 100), "xterm", "XTerm"));
    EXPECT_FALSE(isScreenshotUIActive(content));
    content.activeWindow = window(1, QRect(0, 0, 100, 100), "xterm", "XTerm");
    EXPECT_FALSE(isScreenshotUIActive(content));
    // Active but not among the mapped windows (its capture window already gone).
    content.activeWindow = window(5, QRect(0, 0, 100, 100), "spectacle", "spectacle");
    EXPECT_TRUE(isScreenshotUIActive(content));
    // Active, it still has no window to point at.
    EXPECT_FALSE(isScreenshotUIWindowAt(content, QPointF(50, 50), {}));
}

TEST(ScreenshotUI, APointIsOnAToolWindowInLogicalCoordinates)
{
    // The primary screen (0, 600, 1280 x 800) below another (0, 0, 1280 x 600): the root window
    // and Qt's global coordinates share one top-left origin with y downwards, so no flip.
    const QList<DisplayFrame> displays { { 1, QRect(0, 600, 1280, 800), true }, { 2, QRect(0, 0, 1280, 600), false } };
    ShareableContent content;
    content.windows.append(window(1, QRect(200, 700, 400, 300), "flameshot", "flameshot"));
    content.windows.append(window(2, QRect(0, 0, 200, 100), "ksnip", "ksnip"));
    content.windows.append(window(3, QRect(700, 600, 100, 100), "xterm", "XTerm"));
    struct Case {
        QPointF point;
        bool inside;
    };
    const Case cases[] {
        { { 200, 700 }, true }, // top-left corner
        { { 599, 999 }, true },
        { { 601, 850 }, false }, // right of it
        { { 750, 650 }, false }, // another program's window
        { { 100, 50 }, true }, // on the screen above the primary
        { { 100, 150 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isScreenshotUIWindowAt(content, c.point, displays), c.inside) << c.point.x() << "," << c.point.y();
}

TEST(ScreenshotUI, EachWindowIsMappedByTheRatioOfTheScreenItIsOn)
{
    // Qt keeps each screen's native origin and divides only the offset within it by that screen's
    // ratio, so screens of different ratios map differently and leave gaps between them.
    struct Layout {
        const char* name;
        QList<DisplayFrame> displays;
        QRect tool; // native pixels
        QList<std::pair<QPointF, bool>> points;
    };
    const Layout layouts[] {
        { "a 2x primary left of a 1x screen",
            { { 1, QRect(0, 0, 1280, 800), true, 2 }, { 2, QRect(2560, 0, 1920, 1080), false, 1 } },
            QRect(2660, 100, 400, 300), // on the 1x screen: not divided at all
            { { { 2700, 200 }, true }, { { 3059, 399 }, true }, { { 1400, 100 }, false }, { { 1340, 60 }, false } } },
        { "a 1x primary left of a 2x screen",
            { { 1, QRect(0, 0, 1920, 1080), true, 1 }, { 2, QRect(1920, 0, 1280, 800), false, 2 } },
            QRect(2120, 200, 400, 300), // (2020, 100) and 200 x 150 points
            { { { 2020, 100 }, true }, { { 2219, 249 }, true }, { { 2230, 150 }, false }, { { 1070, 110 }, false } } },
        { "the tool on the 2x primary",
            { { 1, QRect(0, 0, 1280, 800), true, 2 }, { 2, QRect(2560, 0, 1920, 1080), false, 1 } },
            QRect(200, 200, 400, 300), // (100, 100) and 200 x 150 points
            { { { 150, 150 }, true }, { { 299, 249 }, true }, { { 310, 200 }, false }, { { 350, 350 }, false } } },
    };
    for (const Layout& layout : layouts) {
        ShareableContent content;
        content.windows.append(window(1, layout.tool, "spectacle", "spectacle"));
        for (const auto& [point, inside] : layout.points)
            EXPECT_EQ(isScreenshotUIWindowAt(content, point, layout.displays), inside)
                << layout.name << ": " << point.x() << "," << point.y();
    }
}

} // namespace
