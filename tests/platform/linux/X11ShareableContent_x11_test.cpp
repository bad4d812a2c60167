/*
 * Opens real X client windows and checks what X11ShareableContent reports about them, first on a
 * bare server and then under openbox. The fixture's source is also the platform's, so the direct
 * fetches and the screenshot-tool queries go through one object and one kept connection. Changes
 * made by other processes arrive late, so those tests poll with waitUntil before they compare. The
 * last test uses no fixture and follows X11Compositor's signal while a compositing manager starts
 * and stops.
 */
#include "platform/linux/X11Compositor.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ShareableContent.h"
#include "session/capture/ScreenshotUI.h"
#include "support/Await.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <gtest/gtest.h>
#include <set>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class X11ShareableContentTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().displays = std::make_shared<X11Displays>();
        platform().shareableContent = source;
    }

    // Runs the asynchronous fetch to its end and hands back the result. The lambda is a coroutine
    // that reaches the source through its closure, so the closure is a named local that outlives
    // the awaited task.
    static ShareableContent fetched(X11ShareableContent& source)
    {
        auto read = [&]() -> QCoro::Task<ShareableContent> {
            auto future = source.fetch();
            co_return co_await future;
        };
        return awaitTask(read());
    }

    // Gives a copy of the first window with this id. An empty result means the window is not
    // listed, which is what the tests for hidden and unmapped windows look for.
    static std::optional<ContentWindow> windowOf(const ShareableContent& content, quint32 id)
    {
        for (const auto& window : content.windows) {
            if (window.windowID == id)
                return window;
        }
        return std::nullopt;
    }

    // Owned here and by platform() after SetUp, so the object is destroyed only when both have let
    // go.
    std::shared_ptr<X11ShareableContent> source = std::make_shared<X11ShareableContent>();
};

TEST_F(X11ShareableContentTest, ListsThePrimaryScreensOutputAndTheMappedWindowsWithTheirClass)
{
    XClientWindow probe(QRect(120, 80, 300, 200), QStringLiteral("tolvane-probe"), QStringLiteral("TolvaneProbe"));
    // Open but never mapped, so it exists on the server and still has to be absent from the list.
    XClientWindow hidden(QRect(10, 10, 50, 50), QStringLiteral("tolvane-hidden"), QStringLiteral("TolvaneHidden"));
    ASSERT_TRUE(probe.isOpen());
    probe.map();

    const ShareableContent content = fetched(*source);
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_EQ(content.displays.size(), 1);
    EXPECT_EQ(content.displays.first().displayID, displayIDOfScreen(primary));
    EXPECT_NE(content.displays.first().displayID, 0u);
    // Frames are in device pixels while Qt's geometry is in points: 1280 by 800 points at a ratio
    // of 2 would be a frame of 2560 by 1600.
    EXPECT_EQ(content.displays.first().frame, QRect(QPoint(0, 0), primary->geometry().size() * primary->devicePixelRatio()));

    const auto window = windowOf(content, probe.id());
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->frame, QRect(120, 80, 300, 200));
    EXPECT_EQ(window->instanceName, QStringLiteral("tolvane-probe"));
    EXPECT_EQ(window->className, QStringLiteral("TolvaneProbe"));
    EXPECT_FALSE(windowOf(content, hidden.id()).has_value());
    EXPECT_FALSE(content.activeWindow.has_value()); // no window manager
}

TEST_F(X11ShareableContentTest, AScreenshotToolsWindowCountsWhileItIsMapped)
{
    XClientWindow tool(QRect(400, 300, 200, 100), QStringLiteral("flameshot"), QStringLiteral("flameshot"));
    ASSERT_TRUE(tool.isOpen());
    EXPECT_FALSE(isScreenshotUIActive());
    tool.map();
    EXPECT_TRUE(isScreenshotUIActive());
    // The tool covers x 400 to 599 and y 300 to 399. The first point is inside it, the second lies
    // 50 to the left of its edge.
    EXPECT_TRUE(isScreenshotUIWindowAt(QPointF(450, 350)));
    EXPECT_FALSE(isScreenshotUIWindowAt(QPointF(350, 350)));
    tool.unmap();
    EXPECT_FALSE(isScreenshotUIActive());
    EXPECT_FALSE(isScreenshotUIWindowAt(QPointF(450, 350)));
}

// The screenshot-tool watch reads four times a second while the clipboard panel is open: the
// reads, on the GUI thread and on workers, share one connection kept for them, which goes with
// the source.
TEST_F(X11ShareableContentTest, ReadsShareOneConnectionKeptUntilTheSourceGoes)
{
    // This connection is a client too, but it is open for every reading, so it cancels out when
    // the sets are compared.
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    // The server's clients, by the base of their resource ids.
    const auto read = [&] {
        int count = 0;
        XResClient* list = nullptr;
        std::set<XID> bases;
        // A failed query leaves the set empty, which the assertion on the first reading catches.
        if (XResQueryClients(probe, &count, &list)) {
            for (int i = 0; i < count; ++i)
                bases.insert(list[i].resource_base);
            XFree(list);
        }
        return bases;
    };
    // The same, once the server has seen to connections just closed: two reads 50 ms apart agree
    // (for at most 3 s, as a loaded machine may take its time).
    const auto clients = [&] {
        std::set<XID> last = read();
        QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired()) {
            // The condition never holds, so this is simply a pause of 50 ms between two readings.
            waitUntil([] { return false; }, 50);
            std::set<XID> next = read();
            if (next == last)
                return next;
            last = std::move(next);
        }
        // The time is up without two equal readings: the latest one is returned, and the caller's
        // comparison decides.
        return last;
    };
    const std::set<XID> before = clients();
    ASSERT_FALSE(before.empty()) << "the server answers X-Resource queries";

    XClientWindow tool(QRect(400, 300, 200, 100), QStringLiteral("flameshot"), QStringLiteral("flameshot"));
    ASSERT_TRUE(tool.isOpen());
    tool.map();
    // Read before anything asks about screenshot tools, so it includes whatever the tool's own
    // window added but not yet the source's connection.
    const std::set<XID> withTool = clients();
    EXPECT_TRUE(isScreenshotUIActive());
    const std::set<XID> kept = clients();
    EXPECT_EQ(kept.size(), withTool.size() + 1) << "the read's connection is kept for the next";
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(isScreenshotUIActive());
        EXPECT_TRUE(windowOf(fetched(*source), tool.id()).has_value());
    }
    // The sets are compared and not just their sizes, so a kept connection swapped for one with
    // another base would also show.
    EXPECT_EQ(clients(), kept) << "no read opened a connection of its own";

    // Both owners must drop the source. With either reference left it would live on, and its
    // connection with it.
    platform().shareableContent.reset();
    source.reset();
    EXPECT_EQ(clients(), withTool) << "the connection goes with its source";
    XCloseDisplay(probe);
}

TEST_F(X11ShareableContentTest, UnderAWindowManagerItsClientsAndTheActiveOneAreListed)
{
    QProcess manager;
    manager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    ASSERT_TRUE(manager.waitForStarted(5000));
    // A window mapped while openbox starts may stay unmapped: its theme property and a second more.
    ASSERT_TRUE(waitUntil([] { return openboxStarted(); }, 15000));
    waitUntil([] { return false; }, 1000);
    // Reads the server's state anew at each call, without going through the fixture's source.
    const auto managed = [&] { return X11ShareableContent::read({}); };

    XClientWindow tool(QRect(200, 150, 320, 240), QStringLiteral("flameshot"), QStringLiteral("flameshot"));
    ASSERT_TRUE(tool.isOpen());
    tool.map();
    ShareableContent content;
    // Listed by its own id (not its frame's) once managed, and focused as a new window.
    ASSERT_TRUE(waitUntil([&] {
        // Kept outside the lambda, so the checks after the wait look at the very reading that met
        // the condition.
        content = managed();
        return windowOf(content, tool.id()).has_value() && content.activeWindow
            && content.activeWindow->windowID == tool.id();
    })) << "never listed as the active client: listed " << windowOf(content, tool.id()).has_value() << ", active "
         << (content.activeWindow ? content.activeWindow->windowID : 0) << ", windows " << content.windows.size();
    const auto window = windowOf(content, tool.id());
    // Only the size is compared, as the window manager may place the window elsewhere.
    EXPECT_EQ(window->frame.size(), QSize(320, 240));
    EXPECT_EQ(content.activeWindow->className, QStringLiteral("flameshot"));
    EXPECT_TRUE(isScreenshotUIActive(content));

    // Unmapped it is neither listed nor active any more.
    tool.unmap();
    // The manager hears of the unmapping in its own time, so the list is read again until the
    // window has left it.
    ASSERT_TRUE(waitUntil([&] {
        content = managed();
        return !windowOf(content, tool.id()).has_value();
    }));
    EXPECT_FALSE(isScreenshotUIWindowAt(content, QPointF(300, 250), displayFrames()));

    manager.kill();
    manager.waitForFinished(5000);
}

TEST(X11Compositor, StartingAndStoppingACompositingManagerIsToldOnceEach)
{
    X11Compositor compositor;
    // Connected before the manager starts, or the first change could be missed.
    QSignalSpy changes(&compositor, &Compositor::runningChanged);
    EXPECT_FALSE(compositor.isRunning());

    XCompositingManager manager;
    ASSERT_TRUE(manager.start());
    // At least one, so a surplus signal does not stall the wait. The exact count is checked at the
    // end.
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 1; }));
    EXPECT_TRUE(compositor.isRunning());

    ASSERT_TRUE(manager.stop());
    ASSERT_TRUE(waitUntil([&] { return changes.count() >= 2; }));
    EXPECT_FALSE(compositor.isRunning());
    // Nothing more trickles in.
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(changes.count(), 2);
    // The signal's argument is the new state: true for the start, then false for the stop.
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}

} // namespace
