#include "platform/Displays.h"
#include "platform/linux/X11Displays.h"
#include "support/TestPlatform.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace tolvane;

class X11DisplaysTest : public test::PlatformTest { };

// The display id is the RandR output that carries the screen's name, so it survives a
// rearrangement of the screens.
TEST_F(X11DisplaysTest, ScreenIdIsItsRandROutput)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(displayIDOfScreen(screen), 0u) << "no displays service installed yet";

    platform().displays = std::make_shared<X11Displays>();
    const quint32 id = displayIDOfScreen(screen);
    ASSERT_NE(id, 0u);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XRROutputInfo* info = nullptr;
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))) {
        info = XRRGetOutputInfo(display, resources, RROutput(id));
        XRRFreeScreenResources(resources);
    }
    ASSERT_NE(info, nullptr) << "the id names an output";
    EXPECT_EQ(QString::fromLocal8Bit(info->name, info->nameLen), screen->name());
    XRRFreeOutputInfo(info);
    XCloseDisplay(display);

    EXPECT_EQ(X11Displays().displayID(nullptr), 0u);
}
