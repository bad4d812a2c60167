/*
 * Paints known rectangles on the X server's root window, grabs them back through X11ScreenCapture
 * and compares pixels. The fixture installs the display services, looks up the primary screen's id
 * and only then paints, so each test starts from an id and a picture it knows. That id and the
 * screen's point size go to captureDisplay directly, or to captureRegion, which also burns in
 * marks and writes a PNG. Refusals are read from the ExportError that comes out of the awaited
 * task.
 */
#include "app/ExportError.h"
#include "documents/MarkupMetrics.h"
#include "session/capture/RegionCapture.h"
#include "platform/Displays.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11ShareableContent.h"
#include "support/Await.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The private Xvfb screen with two filled rectangles painted straight onto the root window.
class X11ScreenCaptureTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().displays = std::make_shared<X11Displays>();
        platform().shareableContent = std::make_shared<X11ShareableContent>();
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        // The lookup goes through platform().displays and gives 0 while no service is installed,
        // so it has to follow the assignments above.
        display = displayIDOfScreen(screen);
        ASSERT_NE(display, 0u);
        fill(QRect(40, 30, 100, 60), 0xff0000);
        fill(QRect(300, 200, 50, 50), 0x0000ff);
    }

    static void fill(QRect r, unsigned long rgb)
    {
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        const Window root = DefaultRootWindow(dpy);
        GC gc = XCreateGC(dpy, root, 0, nullptr);
        XSetForeground(dpy, gc, rgb); // TrueColor 24-bit visual: the pixel is the colour
        XFillRectangle(dpy, root, gc, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()));
        XFreeGC(dpy, gc);
        // Waits until the server has carried out the fill, so a grab made over another connection
        // finds it painted.
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }

    QSizeF points() const { return screen->geometry().size(); }

    X11ScreenCapture capture;
    QScreen* screen = nullptr;
    quint32 display = 0;
};

TEST_F(X11ScreenCaptureTest, ARegionOfTheScreenIsGrabbedAtItsSize)
{
    const QImage region = awaitTask(capture.captureDisplay(display, points(), QRectF(40, 30, 100, 60), {}));
    ASSERT_EQ(region.size(), QSize(100, 60));
    // The source rectangle equals the red one, so both its first and its last pixel must be red. A
    // grab shifted by one pixel either way would miss at one of these corners.
    EXPECT_EQ(region.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(region.pixelColor(99, 59), QColor(255, 0, 0));

    const QImage whole = awaitTask(capture.captureDisplay(display, points(), std::nullopt, {}));
    EXPECT_EQ(whole.size(), screen->geometry().size());
    // The blue rectangle covers x 300 to 349 and y 200 to 249, so (320, 220) is inside it.
    EXPECT_EQ(whole.pixelColor(320, 220), QColor(0, 0, 255));
}

TEST_F(X11ScreenCaptureTest, AFrameIsWrittenAsAPngOfTheSelectionWithItsMarks)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("frames"));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("frames/01.png"));

    // No marks: the selection alone.
    awaitTask(captureRegion(capture, display, points(), {}, {}, QRectF(290, 190, 70, 40), path));
    QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(70, 40));
    // The selection starts at (290, 190), so its pixel (30, 30) is the screen's (320, 220), inside
    // the blue rectangle.
    EXPECT_EQ(saved.pixelColor(30, 30), QColor(0, 0, 255));

    // A mark reaching past the selection is burnt in where it lies and cut at the edge.
    AnnotationShape line { QUuid::createUuid(), AnnotationTool::rectangle, InkColor::named(QStringLiteral("green")),
        { { 20, 20 }, { 120, 120 } }, std::nullopt };
    const QImage framed = awaitTask(captureRegion(capture, display, points(), {}, { line }, QRectF(100, 100, 60, 40), path));
    // Same path as before: the size must now be 60 by 40, which shows the earlier 70 by 40 file
    // was replaced.
    saved = QImage(path);
    ASSERT_EQ(saved.size(), QSize(60, 40));
    EXPECT_EQ(framed.size(), saved.size());
    // Column 20 is 100 + 20 = 120 on the screen. Row 10 is y 110, clear of the rectangle's bottom
    // side at y 120.
    const QColor edge = saved.pixelColor(20, 10); // the rectangle's right side at x 120
    EXPECT_GT(edge.green(), 120);
    EXPECT_LT(edge.red(), 80);
}

TEST_F(X11ScreenCaptureTest, AnUnknownDisplayOrASelectionOffTheScreenIsRefused)
{
    // Gives the refusal's text, or an empty string when nothing was thrown, which then fails the
    // comparison. Exceptions of other types are not caught here.
    const auto message = [&](quint32 id, QRectF source) -> QString {
        try {
            awaitTask(capture.captureDisplay(id, points(), source, {}));
        } catch (const ExportError& error) {
            return error.message();
        }
        return {};
    };
    EXPECT_EQ(message(display + 4242, QRectF(0, 0, 10, 10)), QStringLiteral("The display being marked is no longer available."));
    // The rectangle ends at -480 on both axes, so none of it is on the screen and it is refused as
    // too small although it measures 20 by 20.
    EXPECT_EQ(message(display, QRectF(-500, -500, 20, 20)), QStringLiteral("The selection was too small to capture."));
}

} // namespace
