// The real tolvane binary on a private X server with a compositor, as a new user meets it: a
// dictation shows the island with its clock and bars, the annotate hold the markup toolbar, and
// a capture the chip at 1 and a frame with none of the chrome in it.
#include "app/AppLog.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/Render.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

constexpr std::uint32_t kF5 = 96;
constexpr std::uint32_t kShift = 56; // the screenshot key
constexpr std::uint32_t kControl = 59; // the annotate key beside a chord without Control
const QColor kBackdrop(40, 200, 90);

bool waitFor(const std::function<bool()>& done, int timeoutMs) { return e2e::waitUntil(done, timeoutMs); }
using e2e::readText;
using e2e::sessionFolder;

// Pixels of the image near the colour.
int countNear(const QImage& image, QColor color, int tolerance = 24)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += near(image.pixelColor(x, y), color, tolerance) ? 1 : 0;
    return n;
}

// The width of the run of non-backdrop pixels across a row.
int chromeWidth(const QImage& image, int y)
{
    int left = -1, right = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (!near(image.pixelColor(x, y), kBackdrop, 24)) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    return left < 0 ? 0 : right - left + 1;
}

// A left-button drag in steps, as a hand would make it.
void drag(QPoint from, QPoint to)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeMotionEvent(d, -1, from.x(), from.y(), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    for (int i = 1; i <= 10; ++i) {
        QThread::msleep(20);
        const QPoint at = from + (to - from) * i / 10;
        XTestFakeMotionEvent(d, -1, at.x(), at.y(), CurrentTime);
        XFlush(d);
    }
    QThread::msleep(30);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XCloseDisplay(d);
}

// A full-screen window of one colour behind everything: chrome pixels stand out against it.
class Backdrop final : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus)
    {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackdrop); }
};

class IslandE2ETest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_TRUE(compositor.start());
        test::e2e::useLoopbackServerApp(platform(), server);
        ASSERT_TRUE(keyboard.isOpen());
        server.response.body = R"({"text":"Hello from the island."})";
        UserDefaults& d = *platform().defaults;
        d.set("onboarding.finished", true);
        d.set("hotkey.keyCode", int(kF5));
        d.set("hotkey.modifiers", 0);
        d.set("hotkey.behavior", "holdOnly");
        QDir(SessionsFolder::defaultRoot()).removeRecursively();
        speech = scratch.filePath("speech.wav");
        ASSERT_EQ(runCommand({ "espeak-ng", "-w", speech, "one two three four five six seven eight nine ten" }), 0);
        backdrop.show();
        ASSERT_TRUE(waitFor([&] { return isWindowViewable(quint32(backdrop.winId())); }, 5000));
        screen = QGuiApplication::primaryScreen()->geometry();
    }
    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }
    void launch()
    {
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitFor([] { return readText(UserDefaults::standardFilePath()).contains("sessions.purgedEmpty.v1"); }, 20000))
            << app.readAllStandardError().toStdString();
        // The app opens its settings window at launch; the user closes it before dictating, so
        // only the backdrop lies under the capture.
        ASSERT_TRUE(waitFor([] { return settingsWindow() != 0; }, 10000));
        requestClose(settingsWindow());
        ASSERT_TRUE(waitFor([] { return settingsWindow() == 0; }, 10000));
    }
    // The app's mapped top-level window titled "tolvane", or 0.
    static unsigned long settingsWindow()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return 0;
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                char* title = nullptr;
                XWindowAttributes a {};
                if (XFetchName(display, children[i], &title) && title) {
                    if (qstrcmp(title, "tolvane") == 0 && XGetWindowAttributes(display, children[i], &a)
                        && a.map_state == IsViewable)
                        found = children[i];
                    XFree(title);
                }
            }
            if (children)
                XFree(children);
        }
        XCloseDisplay(display);
        return found;
    }
    // What a window manager sends when the user closes a window.
    static void requestClose(unsigned long window)
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XCloseDisplay(display);
    }
    QImage top() const { return grabRootPixels(QRect(screen.left(), screen.top(), screen.width(), 60)); }
    QImage bottom() const { return grabRootPixels(QRect(screen.left(), screen.bottom() - 79, screen.width(), 80)); }

    XCompositingManager compositor;
    XTestKeyboard keyboard;
    LoopbackHttpServer server;
    QTemporaryDir scratch;
    QString speech;
    Backdrop backdrop;
    QRect screen;
    QProcess app;
};

TEST_F(IslandE2ETest, ADictationShowsTheIslandTheToolbarAndTheChipAndCapturesLeaveThemOut)
{
    launch();
    keyboard.press(kF5);
    QString folder;
    ASSERT_TRUE(waitFor([&] { return !(folder = sessionFolder()).isEmpty(); }, 10000))
        << app.readAllStandardError().toStdString();
    QProcess play;
    play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });

    // The island: the recording dot and clock at the top centre, 5 px down, over the bars.
    const QColor red(0xED, 0x1C, 0x24);
    QImage island;
    ASSERT_TRUE(waitFor([&] { island = top(); return countNear(island, red) >= 30; }, 5000))
        << "no island; app said:\n" << app.readAllStandardError().toStdString();
    waitFor([] { return false; }, 1200); // the clock runs, the bars follow the voice
    island = top();
    saveGallery(island, QStringLiteral("island-recording"));
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(chromeWidth(island, y), 0) << y;
    const int faceWidth = chromeWidth(island, 20);
    EXPECT_GE(faceWidth, 216);
    EXPECT_LT(faceWidth, 400);
    EXPECT_GT(countNear(island, Qt::black), 400); // outline, shadow and bars

    // The annotate hold brings the toolbar to the bottom centre, 12 px above the edge.
    keyboard.press(kControl);
    QImage bar;
    EXPECT_TRUE(waitFor([&] { bar = bottom(); return chromeWidth(bar, 79 - 12 - 27) == 571; }, 3000))
        << chromeWidth(bar, 79 - 12 - 27);
    waitFor([] { return false; }, 400); // faded in
    bar = bottom();
    saveGallery(bar, QStringLiteral("island-toolbar"));
    EXPECT_EQ(chromeWidth(bar, 79 - 11), 0);
    keyboard.release(kControl);
    EXPECT_TRUE(waitFor([&] { return chromeWidth(bottom(), 79 - 12 - 27) == 0; }, 3000));

    // A screenshot-key drag over the island captures a region: the chip shows 1, and the frame
    // holds the backdrop where the island stood.
    keyboard.press(kShift);
    waitFor([] { return false; }, 300);
    drag(QPoint(screen.left() + 60, screen.top() + 400), QPoint(screen.right() - 60, screen.top() + 1));
    waitFor([] { return false; }, 200);
    keyboard.release(kShift);
    const QString frame = folder + "/frames/01.png";
    ASSERT_TRUE(waitFor([&] { return QFile::exists(frame); }, 10000)) << app.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return chromeWidth(top(), 20) > faceWidth; }, 3000)); // room for the chip
    waitFor([] { return false; }, 600);
    saveGallery(top(), QStringLiteral("island-chip"));
    QImage shot;
    ASSERT_TRUE(waitFor([&] { shot = QImage(frame); return !shot.isNull(); }, 3000));
    saveGallery(shot, QStringLiteral("island-frame"));
    EXPECT_GT(shot.width(), 1000);
    EXPECT_GT(shot.height(), 300);
    const QImage pixels = shot.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(countNear(pixels, kBackdrop), pixels.width() * pixels.height());

    waitFor([&] { return play.state() == QProcess::NotRunning; }, 15000);
    keyboard.release(kF5);
    EXPECT_TRUE(waitFor([] { return readText(AppLog::fileURL()).contains("session saved "); }, 30000))
        << app.readAllStandardError().toStdString();
    // Once the session is over the island leaves.
    EXPECT_TRUE(waitFor([&] { return countNear(top(), red) == 0 && chromeWidth(top(), 20) == 0; }, 5000));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
}

} // namespace
