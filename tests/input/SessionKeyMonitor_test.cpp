/*
 * Tests how tapped key and pointer events become session actions. A test feeds TapEvents to
 * FakeEventTap and gets back the monitor's verdict: Pass lets the event go on to other windows,
 * Swallow keeps it from them. What the monitor asks of the session is read from the string list in
 * RecordingSessionKeyClient, and what it asks of the tap from its capture, cursor and replays.
 * Hold reports go through a scheduler; the fixture queues them, so they arrive when turn() is
 * called or when a press needs them first.
 */
#include "input/SessionKeyMonitor.h"
#include "platform/Platform.h"
#include "support/FakeEventTap.h"
#include "support/FakeScreenCapture.h"
#include "support/RecordingSessionKeyClient.h"
#include "support/TestPlatform.h"

#include <QStringList>
#include <deque>
#include <gtest/gtest.h>

using namespace tolvane;
using test::FakeEventTap;
using Hold = SessionKeys::Hold;
using Type = TapEvent::Type;

namespace {

// Two displays side by side: id 1 at x 0…1000, id 2 at x 1000…2000.
std::optional<SessionKeyMonitor::DisplayPoint> twoDisplays(QPointF g)
{
    // The outer edges still count as inside. The shared edge at x 1000 belongs to display 2.
    if (g.y() < 0 || g.y() > 800 || g.x() < 0 || g.x() > 2000)
        return std::nullopt;
    if (g.x() < 1000)
        return SessionKeyMonitor::DisplayPoint { 1, g };
    // The point is made local to the display, so a global x of 1200 becomes 200.
    return SessionKeyMonitor::DisplayPoint { 2, g - QPointF(1000, 0) };
}

class SessionKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tap = std::make_shared<FakeEventTap>();
        monitor = std::make_unique<SessionKeyMonitor>(tap, &session);
        // The locator and the scheduler are set before start(), because start() already takes in
        // modifiers that are held down.
        monitor->setDisplayLocator(twoDisplays);
        monitor->setHoldReportScheduler([this](std::function<void()> fn) { queued.push_back(std::move(fn)); });
        ASSERT_TRUE(monitor->start());
    }

    // One turn of the main queue.
    void turn()
    {
        // The queue is emptied before its functions run, so a report queued by one of them waits
        // for the next turn and does not change the container being looped over.
        auto now = std::move(queued);
        queued.clear();
        for (auto& fn : now)
            fn();
    }

    // The argument is the full set of modifiers now down, not the one that changed; 0 means all
    // are up.
    TapVerdict flags(std::uint64_t f) { return tap->feed({ Type::FlagsChanged, {}, f }); }
    TapVerdict mouse(Type type, QPointF at, std::uint64_t f = 0, qint64 clicks = 1)
    {
        TapEvent e { type, at, f };
        e.clickState = clicks;
        return tap->feed(e);
    }
    TapVerdict key(int code, std::uint64_t f = 0, QString text = {})
    {
        TapEvent e { Type::KeyDown, {}, f, code };
        e.text = text;
        return tap->feed(e);
    }
    // Starts a screenshot hold, delivers its report and clears the record, so that a test's
    // expected calls begin after the hold.
    void holdShift()
    {
        flags(EventFlags::shift);
        turn();
        session.calls.clear();
    }

    // The monitor keeps a raw pointer to the session. Members are destroyed in reverse order, so
    // the session has to stay declared before the monitor.
    test::RecordingSessionKeyClient session;
    std::shared_ptr<FakeEventTap> tap;
    std::unique_ptr<SessionKeyMonitor> monitor;
    std::deque<std::function<void()>> queued;
};

constexpr auto Pass = TapVerdict::Pass;
constexpr auto Swallow = TapVerdict::Swallow;

} // namespace

TEST_F(SessionKeyMonitorTest, ClickWithoutHoldPassesUntouched)
{
    EXPECT_EQ(mouse(Type::LeftDown, { 100, 100 }), Pass);
    EXPECT_EQ(mouse(Type::LeftDragged, { 150, 100 }), Pass);
    EXPECT_EQ(mouse(Type::LeftUp, { 150, 100 }), Pass);
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_TRUE(tap->replays.empty());
    EXPECT_FALSE(tap->capture.pointer);
    // With no hold on, the tap is asked for neither pointer nor keys, so the drag stays with the
    // window below.
    EXPECT_EQ(tap->capture.keys, TapCapture::Keys::None);
}

TEST_F(SessionKeyMonitorTest, ShortScreenshotHoldClickIsReplayedWithItsFlagsAndCount)
{
    holdShift();
    EXPECT_TRUE(tap->capture.pointer); // the press must not reach the window below
    EXPECT_EQ(mouse(Type::LeftDown, { 100, 100 }, EventFlags::shift, 2), Swallow);
    // Escape is asked for as soon as the button is down, so that it can cancel the gesture.
    EXPECT_EQ(tap->capture.keys, TapCapture::Keys::Escape);
    EXPECT_EQ(mouse(Type::LeftDragged, { 105, 100 }), Swallow); // 5 pt: still a click
    EXPECT_EQ(mouse(Type::LeftUp, { 105, 100 }), Swallow);
    ASSERT_EQ(tap->replays.size(), 1u);
    // The replay happens at the release point, but takes its flags and click count from the press:
    // the release above was fed with no flags and a count of 1.
    EXPECT_EQ(tap->replays[0].location, QPointF(105, 100));
    EXPECT_EQ(tap->replays[0].flags, EventFlags::shift);
    EXPECT_EQ(tap->replays[0].clickState, 2);
    EXPECT_TRUE(session.calls.isEmpty());

    // Our replay comes back through the tap and is not handled again.
    TapEvent replayed { Type::LeftDown, { 105, 100 } };
    // The hold is still on, so only this mark keeps the monitor from swallowing its own click and
    // replaying it again.
    replayed.replayed = true;
    EXPECT_EQ(tap->feed(replayed), Pass);
    replayed.type = Type::LeftUp;
    EXPECT_EQ(tap->feed(replayed), Pass);
    EXPECT_EQ(tap->replays.size(), 1u);
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(SessionKeyMonitorTest, CaptureBeginsPastSixPointsAndIsClearedOnAnotherDisplay)
{
    holdShift();
    mouse(Type::LeftDown, { 100, 100 });
    // 7 pt is past the limit, so the selection begins. It starts from the press at 100,100, not
    // from the point where the limit was passed.
    EXPECT_EQ(mouse(Type::LeftDragged, { 107, 100 }), Swallow);
    mouse(Type::LeftDragged, { 120, 130 });
    // x 1100 lies on display 2. A selection cannot span displays, so the release clears it instead
    // of finishing it.
    EXPECT_EQ(mouse(Type::LeftUp, { 1100, 130 }), Swallow);
    EXPECT_EQ(session.calls, (QStringList { "beginSelection 1 100,100 107,100", "updateSelection 1 100,100 120,130",
                                  "clearSelection" }));
    EXPECT_TRUE(tap->replays.empty());
    EXPECT_EQ(tap->cursor, TapCursor::Crosshair); // the hold is still on

    session.calls.clear();
    mouse(Type::LeftDown, { 100, 100 });
    mouse(Type::LeftDragged, { 100, 106 }); // exactly 6 pt starts it
    mouse(Type::LeftUp, { 200, 200 });
    EXPECT_EQ(session.calls, (QStringList { "beginSelection 1 100,100 100,106", "finishSelection 1 100,100 200,200" }));
}

TEST_F(SessionKeyMonitorTest, PendingCaptureReleasedFarAwayDoesNothing)
{
    holdShift();
    mouse(Type::LeftDown, { 100, 100 });
    mouse(Type::LeftUp, { 110, 100 }); // no drag event came, but the release is 10 pt away
    // 10 pt is too far for a click, and without a drag no selection was begun, so there is nothing
    // to replay and nothing to finish.
    EXPECT_TRUE(tap->replays.empty());
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(SessionKeyMonitorTest, ChromePressPassesAndADragOffTheChromeStartsASelectionThere)
{
    // With the margin of 8 pt the chrome reaches down to y 48: 45 and 47 are on it, 60 is off it.
    session.chrome = { QRectF(400, 0, 200, 40) };
    holdShift();
    EXPECT_EQ(mouse(Type::LeftDown, { 500, 45 }), Pass); // within the 8 pt margin
    EXPECT_EQ(mouse(Type::LeftDragged, { 500, 47 }), Pass); // still on the chrome
    EXPECT_EQ(mouse(Type::LeftDragged, { 500, 60 }), Swallow);
    // The selection starts where the pointer left the chrome, with both corners at 500,60, and not
    // at the press, which had gone to the chrome.
    EXPECT_EQ(session.calls, (QStringList { "beginSelection 1 500,60 500,60" }));
}

TEST_F(SessionKeyMonitorTest, AnnotateHoldReplaysAShortClickAndDrawsPastThreePoints)
{
    session.mode = MarkupMode::annotate;
    flags(EventFlags::option);
    turn();
    EXPECT_EQ(monitor->keyHold(), Hold::annotate);
    session.calls.clear();

    mouse(Type::LeftDown, { 10, 10 }, EventFlags::option);
    // 2 pt is still a click, so it is replayed and nothing is drawn.
    mouse(Type::LeftDragged, { 12, 10 });
    mouse(Type::LeftUp, { 12, 10 });
    ASSERT_EQ(tap->replays.size(), 1u);
    EXPECT_TRUE(session.calls.isEmpty());

    mouse(Type::LeftDown, { 10, 10 });
    // Exactly 3 pt is enough to draw. The stroke begins at the press point and is extended to this
    // one, so the first stretch is not lost.
    mouse(Type::LeftDragged, { 13, 10 });
    mouse(Type::LeftDragged, { 20, 10 });
    mouse(Type::LeftUp, { 21, 10 });
    EXPECT_EQ(session.calls, (QStringList { "beginStroke 1 10,10", "extendStroke 1 13,10", "extendStroke 1 20,10",
                                  "finishStroke 1 21,10" }));
    EXPECT_EQ(tap->cursor, TapCursor::Pen);
}

TEST_F(SessionKeyMonitorTest, TextToolPressPlacesTextAtThePoint)
{
    session.mode = MarkupMode::annotate;
    session.currentTool = AnnotationTool::text;
    flags(EventFlags::option);
    turn();
    session.calls.clear();
    // With the text tool the press acts at once: there is no distance to pass first, and the
    // release finishes the stroke instead of replaying a click.
    EXPECT_EQ(mouse(Type::LeftDown, { 30, 40 }), Swallow);
    EXPECT_EQ(tap->cursor, TapCursor::IBeam);
    mouse(Type::LeftUp, { 30, 40 });
    EXPECT_EQ(session.calls, (QStringList { "beginStroke 1 30,40", "finishStroke 1 30,40" }));
}

TEST_F(SessionKeyMonitorTest, EscapeDuringACaptureDiscardsUpToTheNextLeftRelease)
{
    holdShift();
    mouse(Type::LeftDown, { 100, 100 });
    mouse(Type::LeftDragged, { 150, 150 });
    EXPECT_EQ(key(53), Swallow);
    EXPECT_TRUE(monitor->discardsUntilLeftUp());
    EXPECT_TRUE(tap->capture.pointer); // the rest of the gesture is still taken
    // The window below never saw the press, so it must not see the rest of the drag or the
    // release. That release ends the discarding.
    EXPECT_EQ(mouse(Type::LeftDragged, { 160, 160 }), Swallow);
    EXPECT_EQ(mouse(Type::LeftUp, { 160, 160 }), Swallow);
    EXPECT_FALSE(monitor->discardsUntilLeftUp());
    EXPECT_EQ(session.calls, (QStringList { "beginSelection 1 100,100 150,150", "clearSelection" }));

    // With nothing pending Escape is not the session's.
    EXPECT_EQ(key(53), Pass);
}

TEST_F(SessionKeyMonitorTest, TypingDuringAHoldEndsItUntilBothHoldKeysAreUp)
{
    holdShift();
    // The typed key goes to the window below. Shift was being used for typing, so the hold ends,
    // and it stays off until the modifiers are up.
    EXPECT_EQ(key(0, EventFlags::shift, "A"), Pass);
    EXPECT_EQ(monitor->keyHold(), Hold::none);
    EXPECT_TRUE(monitor->isSuppressed());
    flags(EventFlags::shift); // still down: no new hold
    EXPECT_EQ(monitor->keyHold(), Hold::none);
    flags(0);
    EXPECT_FALSE(monitor->isSuppressed());
    flags(EventFlags::shift);
    EXPECT_EQ(monitor->keyHold(), Hold::screenshot);
}

TEST_F(SessionKeyMonitorTest, HoldReportsAreCoalescedToOnePerTurn)
{
    flags(EventFlags::shift);
    flags(0);
    flags(EventFlags::option);
    EXPECT_TRUE(session.calls.isEmpty()); // queued, not yet delivered
    turn();
    // Shift, nothing and Option came within one turn, and only the state at its end is reported.
    EXPECT_EQ(session.calls, (QStringList { QStringLiteral("hold %1").arg(int(Hold::annotate)) }));
    turn();
    EXPECT_EQ(session.calls.size(), 1);
}

// The annotate key and the button pressed together reach the monitor in one batch, before the
// main queue turns: the press is judged under the annotate hold, which the markup hears first.
TEST_F(SessionKeyMonitorTest, APressQueuedBeforeTheHoldIsDeliveredIsJudgedUnderThatHold)
{
    // The test does not set the annotate mode itself. The client takes it from the hold report, so
    // the press becomes a draw only if that report is delivered first.
    session.followsHold = true;
    // The tap holds a press made with either hold key for the monitor.
    EXPECT_EQ(tap->capture.holdFlags, (QList<std::uint64_t> { EventFlags::shift, EventFlags::option }));
    flags(EventFlags::option);
    EXPECT_EQ(mouse(Type::LeftDown, { 10, 10 }, EventFlags::option), Swallow);
    // The press is only pending. The stroke begins with the drag that follows, 10 pt away.
    EXPECT_TRUE(std::holds_alternative<SessionKeyMonitor::PendingDraw>(monitor->pointerHold()));
    mouse(Type::LeftDragged, { 20, 10 });
    mouse(Type::LeftUp, { 30, 12 });
    // The report was queued when the flags changed and has been delivered early by the press;
    // running the queue now must not deliver it twice.
    turn();
    EXPECT_EQ(session.calls, (QStringList { QStringLiteral("hold %1").arg(int(Hold::annotate)), "beginStroke 1 10,10",
                                  "extendStroke 1 20,10", "finishStroke 1 30,12" }))
        << "one report, before the press";
    EXPECT_TRUE(tap->replays.empty());
}

TEST_F(SessionKeyMonitorTest, AnnotateModeKeys)
{
    session.keyMode = 1;
    // No event announces that the client's key mode changed, so the monitor has to be told to read
    // it again.
    monitor->refresh();
    EXPECT_EQ(tap->capture.keys, TapCapture::Keys::Annotate);
    // Code 6 with Control is undo, with Shift added it is redo, and 53 cancels. A plain letter is
    // not the session's and passes.
    EXPECT_EQ(key(6, EventFlags::control), Swallow);
    EXPECT_EQ(key(6, EventFlags::control | EventFlags::shift), Swallow);
    EXPECT_EQ(key(53), Swallow);
    EXPECT_EQ(key(0, 0, "a"), Pass);
    EXPECT_EQ(session.calls, (QStringList { QStringLiteral("key %1").arg(int(MarkupKey::Kind::undo)),
                                  QStringLiteral("key %1").arg(int(MarkupKey::Kind::redo)),
                                  QStringLiteral("key %1").arg(int(MarkupKey::Kind::cancel)) }));
}

TEST_F(SessionKeyMonitorTest, TextMarkTakesEveryKey)
{
    session.keyMode = 2;
    // Pasted text has to fit on one line: the outer white space is trimmed and the inner line
    // break becomes a space, which gives the words expected for code 9 below.
    session.pasteboard = " line one\nline two\r\n ";
    monitor->refresh();
    EXPECT_EQ(tap->capture.keys, TapCapture::Keys::All);
    EXPECT_EQ(tap->cursor, TapCursor::IBeam);

    struct Case {
        int code;
        std::uint64_t flags;
        QString text;
        QStringList expected;
    };
    const QString t = QString::number(int(MarkupKey::Kind::text));
    const std::vector<Case> cases = {
        { 0, 0, "a", { "key " + t + " a" } },
        { 9, EventFlags::control, "\x16", { "key " + t + " line one line two" } },
        { 8, EventFlags::control, "\x03", {} }, // copy does nothing
        { 51, 0, "\b", { QStringLiteral("key %1").arg(int(MarkupKey::Kind::deleteBackward)) } },
        { 117, 0, {}, { QStringLiteral("key %1").arg(int(MarkupKey::Kind::deleteBackward)) } },
        { 53, 0, "\x1b", { QStringLiteral("key %1").arg(int(MarkupKey::Kind::cancel)) } },
        { 36, 0, "\r", { "commitTextEdit" } },
        { 76, 0, "\r", { "commitTextEdit" } },
        { 48, 0, "\t", {} }, // a control character types nothing
        { 122, 0, {}, {} }, // a key with no text
    };
    // Even keys that do nothing are swallowed, so that nothing typed into the mark leaks to the
    // window below.
    for (const auto& c : cases) {
        session.calls.clear();
        EXPECT_EQ(key(c.code, c.flags, c.text), Swallow) << c.code;
        EXPECT_EQ(session.calls, c.expected) << c.code;
    }

    session.recording = false;
    session.calls.clear();
    key(36, 0, "\r");
    // The earlier calls were cleared, so an empty list means no commit was asked for.
    EXPECT_TRUE(session.calls.isEmpty()); // Return commits only while recording

    // A click passes while text is typed, whatever the hold.
    flags(EventFlags::shift);
    EXPECT_EQ(mouse(Type::LeftDown, { 5, 5 }), Pass);
}

TEST_F(SessionKeyMonitorTest, ScreenshotHoldReportsPointerMoves)
{
    holdShift();
    // Moves are only reported: the event passes, so the pointer keeps working for other windows.
    // Global 1200,300 is 200,300 on display 2.
    EXPECT_EQ(mouse(Type::MouseMoved, { 1200, 300 }), Pass);
    EXPECT_EQ(session.calls, (QStringList { "moved 2 200,300" }));
}

TEST_F(SessionKeyMonitorTest, StartIsIdempotentAndAStoppedMonitorPassesEverything)
{
    EXPECT_TRUE(monitor->start());
    // The second start reports success without starting the tap again.
    EXPECT_EQ(tap->starts, 1);
    holdShift();
    monitor->stop();
    EXPECT_FALSE(tap->isRunning());
    // stop() comes in the middle of a hold and has to withdraw the capture, or the tap would go on
    // holding events back for a monitor that no longer answers.
    EXPECT_EQ(tap->capture, TapCapture {});
    // Calls the monitor directly, because its tap has been stopped.
    EXPECT_EQ(monitor->dispatch({ Type::LeftDown, { 1, 1 } }), Pass);

    auto refusing = std::make_shared<FakeEventTap>();
    refusing->refuse = true;
    SessionKeyMonitor other(refusing, &session);
    EXPECT_FALSE(other.start());
    EXPECT_FALSE(other.isActive());
}

TEST_F(SessionKeyMonitorTest, AHoldKeyAlreadyDownAtStartCountsAtOnce)
{
    monitor->stop();
    // No FlagsChanged event is fed here: start() has to read the modifiers from the tap itself.
    tap->flags = EventFlags::shift;
    ASSERT_TRUE(monitor->start());
    EXPECT_EQ(monitor->keyHold(), Hold::screenshot);
}

// Without a locator of its own, the monitor finds the display under the pointer among the
// platform's displays: its id, and the point local to it. A display without an id holds no
// captures: a press there is the window's below.
TEST(SessionKeyMonitorDisplays, APressIsLocatedOnThePlatformsDisplays)
{
    auto platform = test::makeTestPlatform();
    // Three displays side by side with ids 5, 9 and 0, each 1000 wide. A press at x 1200 is on id
    // 9 at a local x of 200, and one at x 2200 is on the display without an id.
    platform->displays = std::make_shared<test::PaperDisplays>(QList<DisplayFrame> {
        { 5, QRect(0, 0, 1000, 800), true }, { 9, QRect(1000, 0, 1000, 800), false }, { 0, QRect(2000, 0, 1000, 800), false } });
    Platform::install(platform);
    test::RecordingSessionKeyClient session;
    auto tap = std::make_shared<FakeEventTap>();
    SessionKeyMonitor monitor(tap, &session);
    // Runs each report at once, so these tests need no turn of a queue.
    monitor.setHoldReportScheduler([](std::function<void()> fn) { fn(); });
    ASSERT_TRUE(monitor.start());

    tap->feed({ Type::FlagsChanged, {}, EventFlags::shift });
    session.calls.clear();
    EXPECT_EQ(tap->feed({ Type::LeftDown, { 1200, 100 }, EventFlags::shift }), Swallow);
    tap->feed({ Type::LeftDragged, { 1300, 200 }, EventFlags::shift });
    tap->feed({ Type::LeftUp, { 1300, 200 }, EventFlags::shift });
    EXPECT_EQ(session.calls.value(0), QStringLiteral("beginSelection 9 200,100 300,200"));
    // Only the first and last calls are compared, which leaves room for updates between them.
    EXPECT_EQ(session.calls.value(session.calls.size() - 1), QStringLiteral("finishSelection 9 200,100 300,200"));

    session.calls.clear();
    EXPECT_EQ(tap->feed({ Type::LeftDown, { 2200, 100 }, EventFlags::shift }), Pass);
    EXPECT_EQ(tap->feed({ Type::LeftDragged, { 2300, 200 }, EventFlags::shift }), Pass);
    EXPECT_EQ(tap->feed({ Type::LeftUp, { 2300, 200 }, EventFlags::shift }), Pass);
    // Looks for selection calls alone, so other reports to the client do not fail the test.
    EXPECT_TRUE(session.calls.filter("Selection").isEmpty()) << session.calls.join(" | ").toStdString();
    // The monitor finds its displays through the platform, so it is stopped before the platform is
    // taken away.
    monitor.stop();
    Platform::install(nullptr);
}

// Where no display has an id (an X server without RandR) no press can be the session's: a hold
// takes nothing from other windows, so a press and its drag reach them as they are made. Once a
// display with an id is there, the next hold takes the pointer again.
TEST(SessionKeyMonitorDisplays, WhereNoDisplayHasAnIdAHoldTakesNothing)
{
    auto platform = test::makeTestPlatform();
    // The test keeps this pointer so that it can exchange the list while the monitor is running.
    auto displays = std::make_shared<test::PaperDisplays>(QList<DisplayFrame> { { 0, QRect(0, 0, 1000, 800), true } });
    platform->displays = displays;
    Platform::install(platform);
    test::RecordingSessionKeyClient session;
    auto tap = std::make_shared<FakeEventTap>();
    SessionKeyMonitor monitor(tap, &session);
    monitor.setHoldReportScheduler([](std::function<void()> fn) { fn(); });
    ASSERT_TRUE(monitor.start());

    for (const std::uint64_t hold : { EventFlags::shift, EventFlags::option }) {
        tap->feed({ Type::FlagsChanged, {}, hold });
        ASSERT_NE(monitor.keyHold(), SessionKeys::Hold::none);
        // The hold itself is recognised, yet the capture stays at its default. This covers the
        // hold flags too, so the tap does not even hold back a press made with a hold key.
        EXPECT_EQ(tap->capture, TapCapture {});
        EXPECT_EQ(tap->feed({ Type::LeftDown, { 200, 100 }, hold }), Pass);
        EXPECT_EQ(tap->feed({ Type::LeftDragged, { 300, 200 }, hold }), Pass);
        EXPECT_EQ(tap->feed({ Type::LeftUp, { 300, 200 }, hold }), Pass);
        EXPECT_EQ(tap->capture, TapCapture {});
        // Releases the key so that the next round starts from no hold.
        tap->feed({ Type::FlagsChanged, {}, 0 });
    }

    // The same area now has an id. The next change of modifiers makes the monitor look at the
    // displays again, without a restart.
    displays->list = { { 4, QRect(0, 0, 1000, 800), true } };
    tap->feed({ Type::FlagsChanged, {}, EventFlags::shift });
    EXPECT_TRUE(tap->capture.pointer);
    EXPECT_EQ(tap->capture.holdFlags, (QList<std::uint64_t> { EventFlags::shift, EventFlags::option }));
    monitor.stop();
    Platform::install(nullptr);
}
