// The title strip and window buttons against a real X server: under openbox (started by each
// test that needs a window manager) and under bare Xvfb, driven with XTest.
#include "design/QXTitleStrip.h"

#include "design/Appearance.h"
#include "platform/linux/X11Displays.h"
#include "settings/SettingsPresenter.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XUser.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class TitleStripX11Test : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().displays = std::make_shared<X11Displays>();
        Appearance::shared();
        window = new QWidget;
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        strip = new QXTitleStrip;
        column->addWidget(strip);
        column->addStretch();
        window->setMinimumSize(200, 120);
        window->setGeometry(200, 150, 400, 260);
        SettingsPresenter::shared().setWindow(window);
    }
    void TearDown() override
    {
        SettingsPresenter::shared().setWindow(nullptr);
        delete window;
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            if (!wm.waitForFinished(2000))
                wm.kill();
            wm.waitForFinished(2000);
        }
        PlatformTest::TearDown();
    }

    // A window manager for this test's display. It announces itself before it has finished
    // starting, and a window mapped in that time was seen to stay unmapped: wait until the theme
    // is loaded, the last step of its start, and then a little.
    bool startOpenbox()
    {
        wm.setProgram(QStringLiteral("openbox"));
        wm.setArguments({ QStringLiteral("--sm-disable") });
        wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        wm.start();
        if (!wm.waitForStarted(5000))
            return false;
        const bool up = waitUntil([] {
            QByteArray out;
            runCommand({ "xprop", "-root", "_OB_THEME" }, {}, &out);
            return out.contains("=");
        }, 15000);
        QTest::qWait(1000);
        return up && wm.state() == QProcess::Running;
    }

    void showFrameless()
    {
        hideStandardWindowButtons(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200); // let the window manager place it
    }

    // A hand's first motion after the press: a window manager's move starts there, so the window
    // follows the pointer's way from it on.
    static constexpr QPoint firstMotion { 1, 1 };

    // Presses at a point of the window, moves the pointer by the delta (a pixel first, then in
    // steps), releases.
    void drag(QPoint inWindow, QPoint delta)
    {
        const QPoint start = window->mapToGlobal(inWindow);
        user.moveTo(start);
        QTest::qWait(50);
        user.press();
        QTest::qWait(150);
        user.moveTo(start + firstMotion);
        QTest::qWait(150); // the motion reaches the app, which starts the move
        for (int step = 1; step <= 5; ++step) {
            user.moveTo(start + delta * step / 5);
            QTest::qWait(40);
        }
        user.release();
        QTest::qWait(150);
    }

    // Every request the app has made (a move handed to the window manager) has reached the server.
    static void appRoundTrip()
    {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11->connection();
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // The window manager has handled everything sent before: it answers a state change of the
    // window (kept above, then not), which it reads after them.
    bool windowManagerCaughtUp(Display* display)
    {
        const Window window = Window(this->window->windowHandle()->winId());
        const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        const auto holdsAbove = [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool found = false;
            if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
                    == Success
                && data) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i)
                    found = found || atoms[i] == above;
                XFree(data);
            }
            return found;
        };
        for (const bool keep : { true, false }) {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = state;
            event.xclient.format = 32;
            event.xclient.data.l[0] = keep ? 1 : 0;
            event.xclient.data.l[1] = long(above);
            event.xclient.data.l[3] = 1;
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                &event);
            XSync(display, False);
            if (!waitUntil([&] { return holdsAbove() == keep; }, 10000))
                return false;
        }
        return true;
    }

    // The window's place on the root, as the server has it.
    QPoint placeOnServer(Display* display) const
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, Window(window->windowHandle()->winId()), DefaultRootWindow(display), 0, 0, &x,
            &y, &child);
        return { x, y };
    }

    // Whether another client holds the pointer (a window manager moving a window).
    static bool pointerTaken(Display* display)
    {
        const int answer = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
            GrabModeAsync, None, None, CurrentTime);
        if (answer == GrabSuccess)
            XUngrabPointer(display, CurrentTime);
        XSync(display, False);
        return answer == AlreadyGrabbed;
    }

    QProcess wm;
    XUser user;
    QWidget* window = nullptr;
    QXTitleStrip* strip = nullptr;
};

} // namespace

TEST_F(TitleStripX11Test, UnderOpenboxAStripDragMovesTheWindowALightDoesNot)
{
    ASSERT_TRUE(startOpenbox());
    ASSERT_NO_FATAL_FAILURE(showFrameless());
    const QPoint before = window->pos();

    drag(QPoint(300, 20), QPoint(60, 40)); // empty area right of the wordmark
    ASSERT_TRUE(waitUntil([&] { return window->pos() == before + QPoint(60, 40) - firstMotion; }, 10000))
        << window->pos().x() << "," << window->pos().y();
    EXPECT_FALSE(strip->dragRegion()->movesByHand()); // the window manager moved it

    const QPoint moved = window->pos();
    drag(QPoint(200, 20), QPoint(-50, 30)); // on the wordmark
    ASSERT_TRUE(waitUntil([&] { return window->pos() == moved + QPoint(-50, 30) - firstMotion; }, 10000));

    // A light takes its press: the window stays, and a release off the light clicks nothing.
    const QPoint still = window->pos();
    drag(QPoint(62, 20), QPoint(70, 50));
    QTest::qWait(300);
    EXPECT_EQ(window->pos(), still);
    EXPECT_TRUE(window->isVisible());
}

// A tap on the strip (its press and release read in one batch, as a touchpad's tap-to-click or an
// XTest click comes), also with a twitch between them, starts no move: a window manager handed
// one after the release would move the window with the pointer until the next click.
TEST_F(TitleStripX11Test, UnderOpenboxATapStartsNoMoveAndTheWindowStaysWhenThePointerMovesOn)
{
    ASSERT_TRUE(startOpenbox());
    ASSERT_NO_FATAL_FAILURE(showFrameless());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int releases = 0;
    struct ReleaseCount : QObject {
        int* count;
        explicit ReleaseCount(int* c) : count(c) { }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonRelease)
                ++*count;
            return false;
        }
    } counter(&releases);
    strip->installEventFilter(&counter);
    strip->dragRegion()->installEventFilter(&counter);

    struct Case {
        const char* name;
        QPoint at;
        bool twitch;
    };
    for (const Case& c : { Case { "on the empty area", QPoint(300, 20), false }, Case { "on the wordmark", QPoint(200, 20), false },
             Case { "with a twitch before the release", QPoint(300, 20), true } }) {
        SCOPED_TRACE(c.name);
        const QPoint place = placeOnServer(display);
        const QPoint start = window->mapToGlobal(c.at);
        user.moveTo(start);
        const int before = releases;
        user.tapButton(c.twitch ? std::optional(start + QPoint(3, 2)) : std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return releases > before; }, 10000));
        appRoundTrip();
        for (int step = 1; step <= 4; ++step)
            user.moveTo(start + QPoint(90, 70) * step / 4);
        ASSERT_TRUE(windowManagerCaughtUp(display));
        EXPECT_FALSE(strip->dragRegion()->moveStarted());
        EXPECT_FALSE(pointerTaken(display)) << "the window manager is moving the window";
        EXPECT_EQ(placeOnServer(display), place);
        // Whatever happened, the next case starts from rest.
        user.click(start + QPoint(90, 70));
        ASSERT_TRUE(waitUntil([&] { return !pointerTaken(display); }, 10000));
    }
    XCloseDisplay(display);
}

TEST_F(TitleStripX11Test, UnderOpenboxCloseRestoresThenHidesZoomToggles)
{
    ASSERT_TRUE(startOpenbox());
    ASSERT_NO_FATAL_FAILURE(showFrameless());

    performWindowButton(window, QXWindowButtonKind::miniaturize);
    ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !window->windowHandle()->isExposed(); }, 10000));

    // The close light of the strip acts on the settings window it stands in.
    performWindowButton(targetWindow(window), QXWindowButtonKind::close);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    QTest::qWait(300); // a restore that mapped the hidden window would show by now
    EXPECT_FALSE(window->windowHandle()->isExposed());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(window->isMinimized());

    const QRect normal = window->geometry();
    const QRect screen = window->screen()->availableGeometry();
    QTest::mouseClick(strip->lights()->light(QXWindowButtonKind::zoom), Qt::LeftButton, {}, QPoint(6, 6));
    ASSERT_TRUE(waitUntil([&] { return window->isMaximized() && window->width() == screen.width(); }, 10000))
        << window->width() << " maximised " << window->isMaximized();
    QTest::mouseClick(strip->lights()->light(QXWindowButtonKind::zoom), Qt::LeftButton, {}, QPoint(6, 6));
    ASSERT_TRUE(waitUntil([&] { return !window->isMaximized() && window->size() == normal.size(); }, 10000))
        << window->width() << " maximised " << window->isMaximized();
}

TEST_F(TitleStripX11Test, UnderOpenboxAnEdgeResizesTheWindow)
{
    ASSERT_TRUE(startOpenbox());
    ASSERT_NO_FATAL_FAILURE(showFrameless());
    const QSize before = window->size();
    drag(QPoint(window->width() - 2, 150), QPoint(50, 0)); // within 4 px of the right edge
    ASSERT_TRUE(waitUntil([&] { return window->width() >= before.width() + 45; }, 10000)) << window->width();
    EXPECT_EQ(window->height(), before.height());

    const int width = window->width();
    drag(QPoint(150, window->height() - 1), QPoint(0, 40)); // the bottom edge
    ASSERT_TRUE(waitUntil([&] { return window->height() >= before.height() + 35; }, 10000)) << window->height();
    EXPECT_EQ(window->width(), width);
}

TEST_F(TitleStripX11Test, UnderOpenboxHidingTheButtonsTwiceLeavesAShownWindowMapped)
{
    ASSERT_TRUE(startOpenbox());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    hideStandardWindowButtons(window);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }, 10000));
    hideStandardWindowButtons(window);
    QTest::qWait(300);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowHandle()->isExposed());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(TitleStripX11Test, WithoutAWindowManagerTheWindowFollowsTheDragByHand)
{
    ASSERT_NO_FATAL_FAILURE(showFrameless());
    const QPoint before = window->pos();
    drag(QPoint(300, 20), QPoint(60, 40));
    EXPECT_TRUE(strip->dragRegion()->movesByHand());
    ASSERT_TRUE(waitUntil([&] { return window->pos() == before + QPoint(60, 40); }, 10000))
        << window->pos().x() << "," << window->pos().y();

    // An edge as well.
    const QSize size = window->size();
    drag(QPoint(window->width() - 1, 150), QPoint(30, 0));
    ASSERT_TRUE(waitUntil([&] { return window->width() == size.width() + 30; }, 10000)) << window->width();
}
