#include "input/SessionKeyMonitor.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/Displays.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11EventTap.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "support/FakeScreenCapture.h"
#include "support/QtPrinters.h"
#include "support/RecordingSessionKeyClient.h"
#include "support/StderrCapture.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"
#include "support/XUser.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace tolvane;

namespace {

// A window of another application, as far as the session is concerned.
class TargetWindow : public QWidget {
public:
    TargetWindow() { setGeometry(100, 100, 400, 300); }
    QList<QPoint> presses;
    QList<Qt::KeyboardModifiers> pressModifiers;
    QList<QPoint> drags; // moves with the button down
    QList<QPoint> releases;
    QList<int> keys;
    void forget()
    {
        presses.clear();
        pressModifiers.clear();
        drags.clear();
        releases.clear();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        presses << e->position().toPoint();
        pressModifiers << e->modifiers();
    }
    void mouseMoveEvent(QMouseEvent* e) override { drags << e->position().toPoint(); }
    void mouseReleaseEvent(QMouseEvent* e) override { releases << e->position().toPoint(); }
    void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
};

// The name of the cursor the server shows now.
QString cursorName()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QString name;
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) {
        name = QString::fromLatin1(cursor->name);
        XFree(cursor);
    }
    XCloseDisplay(display);
    return name;
}

// A piece of the session's chrome (the island, the toolbar): a window of ours above the tap's
// input windows, which records the presses and releases it is given.
class ChromeWindow : public QWidget {
public:
    ChromeWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                  | Qt::WindowDoesNotAcceptFocus)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(600, 40, 200, 40);
    }
    QStringList buttons;

protected:
    void mousePressEvent(QMouseEvent*) override { buttons << "press"; }
    void mouseReleaseEvent(QMouseEvent*) override { buttons << "release"; }
};

// The real tap, with a hook run right after it has posted a replay and before it reads it back.
class TapWithReplayHook final : public EventTap {
public:
    explicit TapWithReplayHook(std::shared_ptr<X11EventTap> real) : m_real(std::move(real)) { }
    bool start(Handler handler) override { return m_real->start(std::move(handler)); }
    void stop() override { m_real->stop(); }
    bool isRunning() const override { return m_real->isRunning(); }
    void setCapture(const TapCapture& capture) override { m_real->setCapture(capture); }
    void replayClick(QPointF location, std::uint64_t flags, qint64 clickState) override
    {
        m_real->replayClick(location, flags, clickState);
        if (auto hook = std::exchange(afterReplay, nullptr))
            hook();
    }
    std::uint64_t modifierFlags() const override { return m_real->modifierFlags(); }
    void setCursor(TapCursor cursor) override { m_real->setCursor(cursor); }
    void setChromeWindows(const QList<quint32>& windows) override { m_real->setChromeWindows(windows); }

    std::function<void()> afterReplay; // once

private:
    std::shared_ptr<X11EventTap> m_real;
};

class SessionKeyMonitorX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(user.isOpen());
        if (underWindowManager()) {
            ASSERT_TRUE(windowManager.start());
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto platform = std::make_shared<Platform>();
        platform->clock = std::make_shared<SystemClock>();
        platform->displays = std::make_shared<X11Displays>();
        Platform::install(platform);
        display = displayIDOfScreen(QGuiApplication::primaryScreen());
        ASSERT_NE(display, 0u);
        hotKeys = std::make_shared<X11HotKeyRegistry>(platform->clock);
        tap = std::make_shared<X11EventTap>(hotKeys);
        monitor = std::make_unique<SessionKeyMonitor>(tap, &session);
        ASSERT_TRUE(monitor->start());
    }
    void TearDown() override
    {
        user.keyUp("Shift_L");
        monitor.reset();
        Platform::install(nullptr);
    }
    virtual bool underWindowManager() const { return false; }
    // A call to the session as it reads on the display.
    QString on(const char* call, const QString& points) const { return QStringLiteral("%1 %2 %3").arg(call).arg(display).arg(points); }
    void expectShiftClicksReplayedAsMade();
    void expectPressesOnAScreenWithoutAnIdToReachTheWindowBelow();
    // Lets the server, the tap and the window catch up.
    static void settle(int ms = 150) { QTest::qWait(ms); }

    test::XUser user;
    test::XWindowManager windowManager;
    TargetWindow window;
    test::RecordingSessionKeyClient session;
    std::shared_ptr<X11HotKeyRegistry> hotKeys;
    std::shared_ptr<X11EventTap> tap;
    std::unique_ptr<SessionKeyMonitor> monitor;
    quint32 display = 0;
};

// Holds the clicks on a window as a window manager does to focus it (a synchronous button grab:
// the server freezes the pointer at the press) until it lets the click go on.
class XClickHolder {
public:
    explicit XClickHolder(quint32 window) : m_display(XOpenDisplay(nullptr))
    {
        XGrabButton(m_display, Button1, AnyModifier, window, False, ButtonPressMask, GrabModeSync, GrabModeAsync, 0, 0);
        XSync(m_display, False);
    }
    ~XClickHolder() { XCloseDisplay(m_display); }
    bool holdsAClick()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == ButtonPress)
                m_holding = true;
        }
        return m_holding;
    }
    // The click goes on to the window under the pointer now, as if never held.
    void letGo()
    {
        XAllowEvents(m_display, ReplayPointer, CurrentTime);
        XSync(m_display, False);
        m_holding = false;
    }

private:
    Display* m_display;
    bool m_holding = false;
};

// The same under a window manager: openbox holds each click on a client's window until it has
// raised and focused it, then lets it go on to whatever window is under the pointer by then.
class SessionKeyMonitorX11UnderOpenbox : public SessionKeyMonitorX11 {
protected:
    bool underWindowManager() const override { return true; }
};

} // namespace

// Short Shift+clicks, each in a way that had the tap read it late: Shift let go together with the
// button (the tap reads the click with Shift already up), or the pointer moved on before the GUI
// thread read the click, or right after the replay was posted. Each click reaches the window below
// once, where it was made, as the Shift+click it was.
void SessionKeyMonitorX11::expectShiftClicksReplayedAsMade()
{
    auto hooked = std::make_shared<TapWithReplayHook>(tap);
    monitor = std::make_unique<SessionKeyMonitor>(hooked, &session);
    ASSERT_TRUE(monitor->start());
    enum class Late { shiftUpWithTheButton, movedBeforeTheClickIsRead, movedRightAfterTheReplay };
    const QPoint away = window.geometry().bottomRight() - QPoint(30, 30);
    QList<QPoint> made;
    for (int i = 0; i < 12; ++i) {
        const auto late = Late(i % 3);
        SCOPED_TRACE(i);
        const QPoint click = window.geometry().topLeft() + QPoint(40 + 20 * i, 60 + 10 * i);
        user.moveTo(click - QPoint(15, 0));
        user.keyDown("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::screenshot; }));
        // Nothing serves the GUI thread between these: the tap reads them all in one go.
        user.moveTo(click);
        user.press();
        if (late == Late::movedRightAfterTheReplay)
            hooked->afterReplay = [&] { user.moveTo(away); };
        user.release();
        if (late == Late::shiftUpWithTheButton)
            user.keyUp("Shift_L");
        if (late == Late::movedBeforeTheClickIsRead)
            user.moveTo(away);
        made << click;
        ASSERT_TRUE(test::waitUntil([&] {
            return window.presses.size() >= made.size() && std::holds_alternative<SessionKeyMonitor::Idle>(monitor->pointerHold());
        })) << window.presses.size() << " of " << made.size() << " clicks arrived";
        user.keyUp("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::none; }));
    }
    // No click came twice or late: a last plain click is the next one the window gets.
    user.click(window.geometry().center());
    made << window.geometry().center();
    ASSERT_TRUE(test::waitUntil([&] { return window.presses.size() >= made.size(); }));
    QList<QPoint> expected;
    for (const QPoint& p : made)
        expected << window.mapFromGlobal(p);
    EXPECT_EQ(window.presses, expected);
    QList<Qt::KeyboardModifiers> modifiers(made.size() - 1, Qt::ShiftModifier);
    modifiers << Qt::NoModifier;
    EXPECT_EQ(window.pressModifiers, modifiers);
    EXPECT_TRUE(session.calls.filter("Selection").isEmpty()) << session.calls.join(" | ").toStdString();
}

TEST_F(SessionKeyMonitorX11, ShortShiftClicksReadLateReachTheWindowOnceWhereAndAsTheyWereMade)
{
    expectShiftClicksReplayedAsMade();
}

TEST_F(SessionKeyMonitorX11UnderOpenbox, ShortShiftClicksReadLateReachTheWindowOnceWhereAndAsTheyWereMade)
{
    expectShiftClicksReplayedAsMade();
}

// A window manager holds the replayed click while the session still holds Shift, so the tap's
// input windows are wanted again: the click it lets go reaches the window below all the same,
// as the Shift+click it was, though Shift went up with the button.
TEST_F(SessionKeyMonitorX11, AReplayedClickThatTheWindowManagerHoldsStillReachesTheWindowBelow)
{
    auto hooked = std::make_shared<TapWithReplayHook>(tap);
    monitor = std::make_unique<SessionKeyMonitor>(hooked, &session);
    ASSERT_TRUE(monitor->start());
    XClickHolder windowManager(quint32(window.winId()));
    for (const bool shiftUpWithTheButton : { false, true }) {
        SCOPED_TRACE(shiftUpWithTheButton ? "Shift up with the button" : "Shift held");
        window.presses.clear();
        window.pressModifiers.clear();
        const QPoint click = window.geometry().topLeft() + QPoint(60, shiftUpWithTheButton ? 80 : 40);
        user.moveTo(click);
        user.keyDown("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::screenshot; }));
        bool replayed = false;
        hooked->afterReplay = [&] { replayed = true; };
        user.press();
        user.release();
        if (shiftUpWithTheButton)
            user.keyUp("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return replayed && windowManager.holdsAClick(); }));
        windowManager.letGo();
        ASSERT_TRUE(test::waitUntil([&] { return !window.presses.isEmpty(); })) << "the click was lost";
        EXPECT_EQ(window.presses, (QList<QPoint> { window.mapFromGlobal(click) }));
        EXPECT_EQ(window.pressModifiers, (QList<Qt::KeyboardModifiers> { Qt::ShiftModifier }));
        user.keyUp("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::none; }));
    }
}

TEST_F(SessionKeyMonitorX11, AClickWithNoHoldReachesTheWindow)
{
    user.click({ 200, 200 });
    settle();
    EXPECT_EQ(window.presses, (QList<QPoint> { { 100, 100 } }));
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(SessionKeyMonitorX11, AHeldDragSelectsAndNothingReachesTheWindow)
{
    user.keyDown("Shift_L");
    settle();
    ASSERT_EQ(monitor->keyHold(), SessionKeys::Hold::screenshot);
    user.moveTo({ 200, 200 });
    user.press();
    settle(50);
    user.moveTo({ 260, 240 });
    settle(50);
    user.release();
    settle();
    EXPECT_TRUE(window.presses.isEmpty());
    ASSERT_GE(session.calls.size(), 3);
    EXPECT_TRUE(session.calls.first().startsWith("hold"));
    EXPECT_TRUE(session.calls.contains(on("beginSelection", "200,200 260,240")));
    EXPECT_EQ(session.calls.last(), on("finishSelection", "200,200 260,240"));
}

// The GUI thread is late: the annotate key, the press and a drag all happen before it reads a
// thing. The press is held for the session (the window below never gets it), judged under the
// annotate hold, and the stroke follows the path the pointer took, not where it ended up.
TEST_F(SessionKeyMonitorX11, AnAnnotateDragMadeWhileTheGuiThreadIsLateIsDrawnWhereItWent)
{
    session.followsHold = true;
    user.moveTo({ 200, 200 });
    settle();
    session.calls.clear();

    user.keyDown("Alt_L");
    user.press();
    const QList<QPoint> path = { { 230, 200 }, { 260, 230 }, { 260, 260 }, { 230, 260 } };
    for (const QPoint& p : path)
        user.moveTo(p);
    user.release();
    settle(400);
    user.keyUp("Alt_L");
    settle();

    EXPECT_TRUE(window.presses.isEmpty()) << "the press reached the window below";
    QStringList expected { QStringLiteral("hold %1").arg(int(SessionKeys::Hold::annotate)), on("beginStroke", "200,200") };
    for (const QPoint& p : path)
        expected << on("extendStroke", test::pt(p));
    expected << on("finishStroke", "230,260");
    ASSERT_GE(session.calls.size(), expected.size());
    EXPECT_EQ(session.calls.mid(0, expected.size()), expected);

    // The next plain click reaches the window again.
    user.click({ 300, 300 });
    settle();
    EXPECT_EQ(window.presses, (QList<QPoint> { { 200, 200 } }));
}

TEST_F(SessionKeyMonitorX11, AShortHoldClickIsReplayedOnceToTheWindow)
{
    user.keyDown("Shift_L");
    settle();
    user.click({ 250, 150 });
    settle(300);
    EXPECT_EQ(window.presses, (QList<QPoint> { { 150, 50 } }));
    EXPECT_EQ(session.calls.filter("Selection").size(), 0);
    // The replay came back through the tap without being taken again.
    EXPECT_TRUE(std::holds_alternative<SessionKeyMonitor::Idle>(monitor->pointerHold()));
}

// A Shift+click and then a quick move of the pointer, at two moments: before the GUI thread has
// read the click, and right after its replay was posted, before the tap has read the replay back.
// Either way the window below gets one click, where it was made, and the pointer stays where the
// user took it.
TEST_F(SessionKeyMonitorX11, AShortHoldClickFollowedByAMoveIsReplayedOnceWhereItWasMade)
{
    auto hooked = std::make_shared<TapWithReplayHook>(tap);
    monitor = std::make_unique<SessionKeyMonitor>(hooked, &session);
    ASSERT_TRUE(monitor->start());
    const QPoint click { 250, 150 }, away { 350, 300 };
    struct Case {
        const char* name;
        bool beforeTheClickIsRead;
    };
    for (const Case& c : { Case { "moved before the click is read", true }, Case { "moved right after the replay", false } }) {
        SCOPED_TRACE(c.name);
        window.presses.clear();
        window.keys.clear();
        user.moveTo({ 200, 200 });
        user.keyDown("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::screenshot; }));

        if (c.beforeTheClickIsRead) {
            // Nothing serves the GUI thread between these: the tap reads the click and the move
            // in one go, and replays the click once the pointer is elsewhere.
            user.click(click);
            user.moveTo(away);
        } else {
            hooked->afterReplay = [&] { user.moveTo(away); };
            user.click(click);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !window.presses.isEmpty(); }));
        // The replay is over once the window has its press: the tap posts it whole before the GUI
        // thread gets back to the window.
        EXPECT_EQ(user.pointer(), away) << "the replay left the pointer where it clicked";

        // A key typed after all that reaches the window after any click the tap replayed before it.
        user.keyUp("Shift_L");
        user.tap("a");
        ASSERT_TRUE(test::waitUntil([&] { return window.keys.contains(Qt::Key_A); }));
        EXPECT_EQ(window.presses, (QList<QPoint> { click - window.geometry().topLeft() }));
        EXPECT_TRUE(std::holds_alternative<SessionKeyMonitor::Idle>(monitor->pointerHold()));
    }
}

// A Shift-drag that starts on the chrome: the tap hands the press to the chrome and the drag
// becomes a selection once off it. Wherever the release lands (the tap's input window over the
// desktop, or back on the chrome) the selection ends there, the chrome sees its press end, and
// the next plain click reaches the window below.
TEST_F(SessionKeyMonitorX11, AHeldDragFromTheChromeEndsWhereverItIsReleased)
{
    ChromeWindow chrome;
    chrome.show();
    ASSERT_TRUE(test::waitUntil([&] { return chrome.isVisible() && chrome.windowHandle()->isExposed(); }));
    tap->setChromeWindows({ quint32(chrome.winId()) });
    session.chrome = { QRectF(chrome.geometry()) };
    const QPoint onChrome = chrome.geometry().center();
    struct Case {
        const char* name;
        QPoint releasedAt;
        QString finished;
    };
    const Case cases[] = {
        { "released over the desktop", { 300, 300 }, on("finishSelection", "680,110 300,300") },
        { "released back on the chrome", onChrome, on("finishSelection", "680,110 " + test::pt(onChrome)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.calls.clear();
        chrome.buttons.clear();
        window.presses.clear();
        user.moveTo(onChrome);
        user.keyDown("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::screenshot; }));
        user.press();
        ASSERT_TRUE(test::waitUntil([&] { return chrome.buttons == QStringList { "press" }; }));
        for (const QPoint& p : { QPoint(680, 110), QPoint(500, 200), QPoint(300, 300), c.releasedAt })
            user.moveTo(p);
        user.release();
        ASSERT_TRUE(test::waitUntil([&] {
            return std::holds_alternative<SessionKeyMonitor::Idle>(monitor->pointerHold())
                && session.calls.contains(c.finished);
        })) << session.calls.join(" | ").toStdString();
        EXPECT_TRUE(session.calls.contains(on("beginSelection", "680,110 680,110")));
        EXPECT_TRUE(test::waitUntil([&] { return chrome.buttons == (QStringList { "press", "release" }); }))
            << chrome.buttons.join(' ').toStdString();
        user.keyUp("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::none; }));

        // The gesture is over: a plain click is the window's, and starts nothing.
        session.calls.clear();
        user.click({ 200, 200 });
        ASSERT_TRUE(test::waitUntil([&] { return !window.presses.isEmpty(); }));
        EXPECT_EQ(window.presses, (QList<QPoint> { { 100, 100 } }));
        EXPECT_TRUE(session.calls.filter("Selection").isEmpty()) << session.calls.join(" | ").toStdString();
    }
}

TEST_F(SessionKeyMonitorX11, EscapeDuringAPendingHoldDoesNotReachTheFocusedWindow)
{
    user.keyDown("Shift_L");
    settle();
    user.moveTo({ 200, 200 });
    user.press();
    settle();
    user.tap("Escape");
    settle();
    user.release();
    settle();
    EXPECT_FALSE(window.keys.contains(Qt::Key_Escape));
    EXPECT_TRUE(window.presses.isEmpty());
    EXPECT_TRUE(session.calls.contains("clearSelection"));

    // With nothing pending, Escape reaches the window again.
    user.keyUp("Shift_L");
    settle();
    user.tap("Escape");
    settle();
    EXPECT_TRUE(window.keys.contains(Qt::Key_Escape));
}

TEST_F(SessionKeyMonitorX11, TheStopChordStillWorksWhileATextMarkIsTyped)
{
    // Control-Option-Space, as the stored chord has it (Option is Alt here).
    ASSERT_TRUE(hotKeys->registerHotKey(49, CarbonModifiers::control | CarbonModifiers::option,
        { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId }));
    int stops = 0;
    hotKeys->installHandler([&](const HotKeyRegistry::HotKeyPress& press) {
        if (press.hotKeyID.id != HotKeyRegistry::sessionId)
            return false;
        ++stops;
        return true;
    });

    session.keyMode = 2;
    monitor->refresh();
    settle();
    user.tap("b");
    settle();
    EXPECT_EQ(session.calls, (QStringList { QStringLiteral("key %1 b").arg(int(MarkupKey::Kind::text)) }));
    EXPECT_TRUE(window.keys.isEmpty()); // the text mark took the key

    session.calls.clear();
    user.keyDown("Control_L");
    user.keyDown("Alt_L");
    user.tap("space");
    user.keyUp("Alt_L");
    user.keyUp("Control_L");
    settle();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(session.calls.filter("key").isEmpty()); // the chord is not typed into the mark
}

TEST_F(SessionKeyMonitorX11, AKeyboardGrabRefusedIsTriedAgainOnlyAtTheNextKeyPress)
{
    // Another application holds the keyboard (a menu, a screen locker) when a text mark opens.
    test::XKeyboardGrabber other;
    ASSERT_TRUE(other.isOpen());
    ASSERT_TRUE(other.grab());

    std::optional<test::StderrCapture> err;
    err.emplace();
    session.keyMode = 2;
    monitor->refresh();
    // Clicks and keys, each of which has the monitor state its capture again.
    for (int i = 0; i < 8; ++i)
        user.click({ 200 + i, 200 });
    user.tap("b");
    user.tap("c");
    settle();
    const int logged = err->count(QStringLiteral("Keyboard grab failed"));
    err.reset();
    EXPECT_EQ(logged, 1);

    // The other lets go: clicks still take nothing, the next key press takes the keyboard.
    other.release();
    for (int i = 0; i < 4; ++i)
        user.click({ 220 + i, 200 });
    settle();
    const bool freeAfterClicks = other.grab();
    other.release();
    EXPECT_TRUE(freeAfterClicks) << "the keyboard was taken again without a key press";
    user.tap("d");
    settle();
    EXPECT_FALSE(other.grab());
}

// The window lies on a display without an id: the session can take nothing there, so every press
// the user makes on it reaches the window below, once, where and as it was made: a Shift+click, a
// Shift-drag and an Alt-drag. Where no display has an id (an X server without RandR) nothing is
// taken at all; where another display has one, the tap takes such a press (a hold key's grab, its
// input windows) and gives the window the whole gesture once it is over. Under a window manager
// the Alt-drag is the manager's own: it moves the window by the drag, which a replay after the
// gesture cannot be relied on to do.
void SessionKeyMonitorX11::expectPressesOnAScreenWithoutAnIdToReachTheWindowBelow()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen->geometry();
    struct Layout {
        const char* name;
        QList<DisplayFrame> displays;
    };
    const Layout layouts[] = {
        { "no display has an id", { { 0, whole, true, screen->devicePixelRatio() } } },
        { "the display beside it has one",
            { { 7, QRect(0, 0, 60, whole.height()), true, screen->devicePixelRatio() },
                { 0, whole.adjusted(60, 0, 0, 0), false, screen->devicePixelRatio() } } },
    };
    struct Case {
        const char* name;
        const char* key;
        SessionKeys::Hold hold;
        QList<QPoint> path; // window coordinates: the press, each move, the release
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        { "Shift+click", "Shift_L", SessionKeys::Hold::screenshot, { { 40, 50 } }, Qt::ShiftModifier },
        { "Shift-drag", "Shift_L", SessionKeys::Hold::screenshot, { { 60, 60 }, { 90, 70 }, { 130, 90 }, { 170, 120 } },
            Qt::ShiftModifier },
        { "Alt-drag", "Alt_L", SessionKeys::Hold::annotate, { { 80, 150 }, { 110, 160 }, { 140, 180 } }, Qt::AltModifier },
    };
    session.followsHold = true;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto platform = std::make_shared<Platform>(Platform::current());
        platform->displays = std::make_shared<test::PaperDisplays>(layout.displays);
        Platform::install(platform);
        monitor->refresh();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool windowManagersMove = underWindowManager() && c.hold == SessionKeys::Hold::annotate;
            if (windowManagersMove && layout.displays.size() > 1)
                continue;
            window.forget();
            const QPoint origin = window.geometry().topLeft();
            user.moveTo(origin + c.path.first());
            user.keyDown(c.key);
            ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == c.hold; }));
            user.press();
            for (const QPoint& p : c.path.mid(1)) {
                user.moveTo(origin + p);
                // A window manager's drag starts once it has read the press and a move (it shows
                // its move cursor then); moves it reads in one go with the release move nothing.
                if (windowManagersMove && p == c.path[1]) {
                    ASSERT_TRUE(test::waitUntil([] { return cursorName() == "fleur"; }))
                        << "the window manager started no drag; the cursor is " << cursorName().toStdString();
                }
            }
            user.release();
            if (windowManagersMove) {
                const QPoint moved = origin + c.path.last() - c.path.first();
                ASSERT_TRUE(test::waitUntil([&] { return window.geometry().topLeft() == moved; }))
                    << "the window stayed at " << test::pt(window.geometry().topLeft()).toStdString()
                    << ", not moved to " << test::pt(moved).toStdString();
            } else {
                ASSERT_TRUE(test::waitUntil([&] { return !window.releases.isEmpty(); })) << "the press was lost";
            }
            user.keyUp(c.key);
            ASSERT_TRUE(test::waitUntil([&] {
                return monitor->keyHold() == SessionKeys::Hold::none
                    && std::holds_alternative<SessionKeyMonitor::Idle>(monitor->pointerHold());
            }));
            if (windowManagersMove) {
                EXPECT_TRUE(window.presses.isEmpty()) << "the window manager's drag reached the window";
                continue;
            }
            EXPECT_EQ(window.presses, (QList<QPoint> { c.path.first() }));
            EXPECT_EQ(window.pressModifiers, (QList<Qt::KeyboardModifiers> { c.modifiers }));
            EXPECT_EQ(window.releases, (QList<QPoint> { c.path.last() }));
            // Moves may be merged on the way, never made up: each is one of the drag's, in order,
            // and a drag ends where it was released.
            qsizetype next = 1;
            for (const QPoint& p : window.drags) {
                while (next < c.path.size() && c.path[next] != p)
                    ++next;
                EXPECT_LT(next, c.path.size()) << "a move the drag never made: " << test::pt(p).toStdString();
            }
            EXPECT_EQ(window.drags.isEmpty() ? c.path.first() : window.drags.last(), c.path.last());
        }
        EXPECT_TRUE(session.calls.filter(QRegularExpression("Selection|Stroke")).isEmpty())
            << session.calls.join(" | ").toStdString();

        // Nothing came twice or late: a plain click is the next thing the window gets.
        window.forget();
        user.click(window.geometry().center());
        ASSERT_TRUE(test::waitUntil([&] { return !window.releases.isEmpty(); }));
        EXPECT_EQ(window.presses, (QList<QPoint> { window.mapFromGlobal(window.geometry().center()) }));
    }
}

TEST_F(SessionKeyMonitorX11, OnAScreenWithoutAnIdEveryHeldPressReachesTheWindowBelowOnceAsMade)
{
    expectPressesOnAScreenWithoutAnIdToReachTheWindowBelow();
}

TEST_F(SessionKeyMonitorX11UnderOpenbox, OnAScreenWithoutAnIdEveryHeldPressReachesTheWindowBelowOnceAsMade)
{
    expectPressesOnAScreenWithoutAnIdToReachTheWindowBelow();
}

// Within 8 pt of the chrome a press is not the session's: a Shift+click there, beside the island
// over another window, reaches that window; a Shift-drag from there that leaves the chrome by 6 pt
// still starts a selection, and nothing of it reaches the window.
TEST_F(SessionKeyMonitorX11, APressBesideTheChromeReachesTheWindowBelowAndADragFromItSelects)
{
    ChromeWindow chrome;
    chrome.setGeometry(200, 200, 200, 40);
    chrome.show();
    ASSERT_TRUE(test::waitUntil([&] { return chrome.isVisible() && chrome.windowHandle()->isExposed(); }));
    tap->setChromeWindows({ quint32(chrome.winId()) });
    session.chrome = { QRectF(chrome.geometry()) };
    const QPoint beside = chrome.geometry().topLeft() + QPoint(-4, 20); // 4 pt left of it

    user.moveTo(beside);
    user.keyDown("Shift_L");
    ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::screenshot; }));
    user.press();
    user.release();
    ASSERT_TRUE(test::waitUntil([&] { return !window.releases.isEmpty(); })) << "the click was lost";
    EXPECT_EQ(window.presses, (QList<QPoint> { window.mapFromGlobal(beside) }));
    EXPECT_EQ(window.pressModifiers, (QList<Qt::KeyboardModifiers> { Qt::ShiftModifier }));
    EXPECT_TRUE(chrome.buttons.isEmpty());
    EXPECT_TRUE(session.calls.filter("Selection").isEmpty()) << session.calls.join(" | ").toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return window.presses.size() == 1 && std::holds_alternative<SessionKeyMonitor::Idle>(monitor->pointerHold()); }));

    window.forget();
    session.calls.clear();
    const QPoint below = chrome.geometry().bottomLeft() + QPoint(60, 5); // 4 pt below it
    user.moveTo(below);
    user.press();
    for (const QPoint& p : { below + QPoint(0, 3), below + QPoint(0, 20), below + QPoint(30, 60) })
        user.moveTo(p);
    user.release();
    ASSERT_TRUE(test::waitUntil([&] { return !session.calls.filter("finishSelection").isEmpty(); }))
        << session.calls.join(" | ").toStdString();
    EXPECT_EQ(session.calls.filter("Selection"),
        (QStringList { on("beginSelection", test::pt(below + QPoint(0, 20)) + " " + test::pt(below + QPoint(0, 20))),
            on("updateSelection", test::pt(below + QPoint(0, 20)) + " " + test::pt(below + QPoint(30, 60))),
            on("finishSelection", test::pt(below + QPoint(0, 20)) + " " + test::pt(below + QPoint(30, 60))) }));
    user.keyUp("Shift_L");
    ASSERT_TRUE(test::waitUntil([&] { return monitor->keyHold() == SessionKeys::Hold::none; }));
    window.forget();
    user.click(window.geometry().center());
    ASSERT_TRUE(test::waitUntil([&] { return !window.releases.isEmpty(); }));
    EXPECT_EQ(window.presses, (QList<QPoint> { window.mapFromGlobal(window.geometry().center()) }))
        << "part of the selection's drag reached the window";
}

// A text mark typed while the GUI thread is late: Shift goes down, "abcd1" is typed and Shift goes
// up before the tap reads a thing. Each key types what it typed when pressed, "ABCD!", whether the
// tap holds the keyboard (its own key events carry their state) or another client does (only raw
// events come, which carry none).
TEST_F(SessionKeyMonitorX11, ATextMarkTypedWhileTheTapIsLateKeepsEachKeysShift)
{
    for (const bool keyboardHeldElsewhere : { false, true }) {
        SCOPED_TRACE(keyboardHeldElsewhere ? "another client holds the keyboard" : "the tap holds the keyboard");
        std::optional<test::XKeyboardGrabber> other;
        if (keyboardHeldElsewhere) {
            other.emplace();
            ASSERT_TRUE(other->isOpen());
            ASSERT_TRUE(other->grab());
        }
        session.calls.clear();
        session.keyMode = 2;
        monitor->refresh(); // the keyboard is the tap's, or refused, once this returns
        // Nothing serves the GUI thread between these.
        user.keyDown("Shift_L");
        for (const char* key : { "a", "b", "c", "d", "1" })
            user.tap(key);
        user.keyUp("Shift_L");
        ASSERT_TRUE(test::waitUntil([&] { return session.calls.filter("key ").size() >= 5; }))
            << session.calls.join(" | ").toStdString();
        QStringList typed;
        for (const char* t : { "A", "B", "C", "D", "!" })
            typed << QStringLiteral("key %1 %2").arg(int(MarkupKey::Kind::text)).arg(t);
        EXPECT_EQ(session.calls.filter("key "), typed);
        session.keyMode = 0;
        monitor->refresh();
    }
}
