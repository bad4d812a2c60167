#include "platform/Displays.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ShareableContent.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace tolvane;

namespace tolvane {
inline void PrintTo(const ContentDisplay& d, std::ostream* out)
{
    *out << "{ id " << d.displayID << ", " << d.frame.x() << "," << d.frame.y() << " " << d.frame.width() << "x"
         << d.frame.height() << " }";
}
} // namespace tolvane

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

// One output split into two monitors (`xrandr --setmonitor`): Qt names the screens after the
// monitors, each gets an id of its own, and the displays a capture looks up carry the same ids.
TEST_F(X11DisplaysTest, AnOutputSplitIntoTwoMonitorsGivesEachScreenItsOwnId)
{
    platform().displays = std::make_shared<X11Displays>();
    QScreen* whole = QGuiApplication::primaryScreen();
    ASSERT_NE(whole, nullptr);
    const QSize size = whole->geometry().size();
    RROutput output = RROutput(displayIDOfScreen(whole));
    ASSERT_NE(output, 0u);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int half = size.width() / 2;
    const auto setMonitor = [&](const char* name, int x, int width, RROutput* outputs, int count) {
        XRRMonitorInfo monitor {};
        monitor.name = XInternAtom(display, name, False);
        monitor.x = x;
        monitor.width = width;
        monitor.height = size.height();
        monitor.noutput = count;
        monitor.outputs = outputs;
        XRRSetMonitor(display, DefaultRootWindow(display), &monitor);
    };
    setMonitor("L", 0, half, &output, 1);
    setMonitor("R", half, size.width() - half, nullptr, 0);
    XSync(display, False);

    const auto names = [] {
        QStringList list;
        for (const QScreen* screen : QGuiApplication::screens())
            list << screen->name();
        list.sort();
        return list;
    };
    ASSERT_TRUE(test::waitUntil([&] { return names() == QStringList { "L", "R" }; })) << names().join(' ').toStdString();
    QList<ContentDisplay> expected;
    for (QScreen* screen : QGuiApplication::screens()) {
        const quint32 id = displayIDOfScreen(screen);
        EXPECT_NE(id, 0u) << screen->name().toStdString();
        EXPECT_EQ(screenWithDisplayID(id), screen) << screen->name().toStdString();
        expected.append({ id, screen->geometry() });
    }
    ASSERT_EQ(expected.size(), 2);
    EXPECT_NE(expected[0].displayID, expected[1].displayID);

    QList<ContentDisplay> listed = X11ShareableContent::read({}).displays;
    const auto byLeft = [](const ContentDisplay& a, const ContentDisplay& b) { return a.frame.x() < b.frame.x(); };
    std::sort(expected.begin(), expected.end(), byLeft);
    std::sort(listed.begin(), listed.end(), byLeft);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(expected.first().frame, QRect(0, 0, half, size.height()));
    XCloseDisplay(display);
}
