#include "platform/Displays.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ShareableContent.h"
#include "support/Services.h"
#include "support/StderrCapture.h"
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
// Monitor names are bytes that Qt reads as Latin-1: one typed in UTF-8 (`gauche-é`) still
// finds its monitor.
TEST_F(X11DisplaysTest, AnOutputSplitIntoTwoMonitorsGivesEachScreenItsOwnId)
{
    platform().displays = std::make_shared<X11Displays>();
    QScreen* whole = QGuiApplication::primaryScreen();
    ASSERT_NE(whole, nullptr);
    const QSize size = whole->geometry().size();
    const QString wholeName = whole->name(); // the screen goes once it is split
    RROutput output = RROutput(displayIDOfScreen(whole));
    ASSERT_NE(output, 0u);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int half = size.width() / 2;
    const auto setMonitor = [&](const QByteArray& name, int x, int width, RROutput* outputs, int count) {
        XRRMonitorInfo monitor {};
        monitor.name = XInternAtom(display, name.constData(), False);
        monitor.x = x;
        monitor.width = width;
        monitor.height = size.height();
        monitor.noutput = count;
        monitor.outputs = outputs;
        XRRSetMonitor(display, DefaultRootWindow(display), &monitor);
    };
    const auto names = [] {
        QStringList list;
        for (const QScreen* screen : QGuiApplication::screens())
            list << screen->name();
        list.sort();
        return list;
    };
    struct Case {
        QByteArray left, right;
    };
    const Case cases[] = { { "L", "R" }, { "gauche-\xc3\xa9", "droite-\xe2\x86\x92" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left.toStdString());
        for (const QString& shown : names()) {
            if (shown != wholeName)
                XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, shown.toLatin1().constData(), False));
        }
        setMonitor(c.left, 0, half, &output, 1);
        setMonitor(c.right, half, size.width() - half, nullptr, 0);
        XSync(display, False);
        QStringList expectedNames { QString::fromLatin1(c.left), QString::fromLatin1(c.right) };
        expectedNames.sort();
        ASSERT_TRUE(test::waitUntil([&] { return names() == expectedNames; })) << names().join(' ').toStdString();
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
    }

    // A monitor gone before Qt has heard of it: its screen has no id, which the log says once.
    QScreen* right = QGuiApplication::screenAt(QPoint(size.width() - 1, 0));
    ASSERT_NE(right, nullptr);
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, cases[1].right.constData(), False));
    XSync(display, False);
    test::StderrCapture err;
    EXPECT_EQ(displayIDOfScreen(right), 0u);
    EXPECT_EQ(displayIDOfScreen(right), 0u);
    EXPECT_EQ(err.count(QStringLiteral("Screen \"%1\" matches no RandR output or monitor").arg(right->name())), 1)
        << err.text().toStdString();
    XCloseDisplay(display);
}

// An X server without RandR (`Xvfb -extension RANDR`): its screens have no id, and nothing asks it
// for RandR, which Xlib answers with a line on standard error at every ask (a session asks at every
// press and drag).
TEST_F(X11DisplaysTest, AServerWithoutRandRIsNeverAskedForIt)
{
    const QByteArray ours = qgetenv("DISPLAY");
    test::Services services;
    ASSERT_TRUE(services.startXvfb(QStringLiteral("640x480x24"), false, { "-extension", "RANDR" }));
    const QByteArray other = qgetenv("DISPLAY");
    qputenv("DISPLAY", ours);
    Display* display = XOpenDisplay(other.constData());
    ASSERT_NE(display, nullptr);
    int eventBase = 0, errorBase = 0;
    ASSERT_FALSE(XRRQueryExtension(display, &eventBase, &errorBase)) << "the server has RandR";

    std::optional<test::StderrCapture> err;
    err.emplace();
    const QList<ContentDisplay> layout = X11Displays::layout(display);
    const QString written = err->text();
    err.reset();
    XCloseDisplay(display);
    EXPECT_TRUE(layout.isEmpty());
    EXPECT_FALSE(written.contains(QStringLiteral("RANDR"))) << written.toStdString();
}
