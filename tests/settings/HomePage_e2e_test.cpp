// The real tolvane on a private X server, PulseAudio with a virtual microphone and a Secret
// Service: on the Home page a click on Start records what is spoken into the microphone, a
// click on Stop saves it, and with that first take every get-started item is done.
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"
#include "support/XUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <X11/Xlib.h>

using namespace tolvane;
using test::e2e::readText;
using test::e2e::sessionFolder;
using test::e2e::waitUntil;

namespace {

// The mapped top-level window named so, and where it stands on the root.
QRect windowFrame(const char* name)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QRect frame;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && frame.isNull(); ++i) {
            char* title = nullptr;
            XWindowAttributes a {};
            if (XFetchName(display, children[i], &title) && title) {
                if (qstrcmp(title, name) == 0 && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) {
                    int x = 0, y = 0;
                    Window child = 0;
                    XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
                    frame = QRect(x, y, a.width, a.height);
                }
                XFree(title);
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return frame;
}

// The Start/Stop button: the one large red block of the page's top row (its offset shadow, with
// the recording square on its face), found on screen; its face's centre.
std::optional<QPoint> sessionButton(const QRect& window)
{
    const QRect band(window.x() + window.width() / 2, window.y() + 80, window.width() / 2, 160);
    const QImage pixels = test::grabRootPixels(band);
    if (pixels.isNull())
        return std::nullopt;
    QRect red;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            if (pixels.pixelColor(x, y) == QColor(0xED, 0x1C, 0x24))
                red |= QRect(x, y, 1, 1);
        }
    }
    if (red.width() < 40)
        return std::nullopt;
    return band.topLeft() + red.center() - QPoint(2, 2);
}

class HomePageE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useLoopbackServerApp(platform(), server);
        ASSERT_TRUE(user.isOpen());
        server.response.body = R"({"text":"First take from home.","segments":[]})";
        UserDefaults& d = *platform().defaults;
        d.set("onboarding.finished", true);
        QDir(SessionsFolder::defaultRoot()).removeRecursively();
        speech = scratch.filePath("speech.wav");
        ASSERT_EQ(test::runCommand({ "espeak-ng", "-w", speech, "this is my first take" }), 0);
    }
    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }
    std::string said() { return app.readAllStandardError().toStdString(); }

    QTemporaryDir scratch;
    QString speech;
    test::LoopbackHttpServer server;
    test::XUser user;
    QProcess app;
};

} // namespace

TEST_F(HomePageE2ETest, StartSpeakStopWritesTheSessionAndTheFirstTakeCompletesGetStarted)
{
    app.setProgram(QStringLiteral(TOLVANE_BINARY));
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));
    QRect window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowFrame("tolvane")).isNull(); }, 30000)) << said();
    std::optional<QPoint> button;
    ASSERT_TRUE(waitUntil([&] { return bool(button = sessionButton(window)); }, 10000)) << said();
    // Every item but the first take is done; the flag waits for it.
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(readText(UserDefaults::standardFilePath()).contains("home.getStarted.complete"));

    user.click(*button);
    QString folder;
    ASSERT_TRUE(waitUntil([&] { return !(folder = sessionFolder()).isEmpty(); }, 10000)) << "no session; app said:\n" << said();
    QProcess play;
    play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });
    waitUntil([&] { return play.state() == QProcess::NotRunning; }, 15000);
    waitUntil([] { return false; }, 300);
    user.click(*button); // now Stop, in the same place

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + "/session.json"); }, 30000)) << said();
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return readText(folder + "/session.md").contains("First take from home."); }, 5000));
    // The session list comes back with one session: the First take item is done, and with it
    // the whole list, stored for good.
    ASSERT_TRUE(waitUntil([] { return readText(UserDefaults::standardFilePath()).contains("home.getStarted.complete"); },
        10000))
        << said();
    const UserDefaults stored(UserDefaults::standardFilePath());
    EXPECT_EQ(stored.typedBool("home.getStarted.complete"), true);
}
