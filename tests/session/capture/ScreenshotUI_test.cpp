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
    EXPECT_FALSE(isScreenshotUIWindowAt(content, QPointF(50, 50), 1));
}

TEST(ScreenshotUI, APointIsOnAToolWindowInLogicalCoordinates)
{
    // The primary screen (0, 600, 1280 x 800) below another (0, 0, 1280 x 600): the root window
    // and Qt's global coordinates share one top-left origin with y downwards, so no flip.
    ShareableContent content;
    content.windows.append(window(1, QRect(200, 700, 400, 300), "flameshot", "flameshot"));
    content.windows.append(window(2, QRect(0, 0, 200, 100), "ksnip", "ksnip"));
    content.windows.append(window(3, QRect(700, 600, 100, 100), "xterm", "XTerm"));
    struct Case {
        QPointF point;
        double ratio;
        bool inside;
    };
    const Case cases[] {
        { { 200, 700 }, 1, true }, // top-left corner
        { { 599, 999 }, 1, true },
        { { 601, 850 }, 1, false }, // right of it
        { { 750, 650 }, 1, false }, // another program's window
        { { 100, 50 }, 1, true }, // on the screen above the primary
        { { 100, 150 }, 1, false },
        { { 150, 400 }, 2, true }, // 2 px per point: (300, 800) px
        { { 350, 350 }, 2, false }, // (700, 700) px: the other program's window
    };
    for (const auto& c : cases)
        EXPECT_EQ(isScreenshotUIWindowAt(content, c.point, c.ratio), c.inside) << c.point.x() << "," << c.point.y() << " at " << c.ratio;
}

} // namespace
