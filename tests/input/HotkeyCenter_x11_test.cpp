/*
 * Drives the hotkey centre with key and pointer input sent through an X server and compares the
 * recording actions that come out. The tests install a chord, let things settle, send input, then
 * read the result with waitFor() when an action is due or settle() when none may come. Both reads
 * also take the actions away, so an expectation sees only what happened since the last one. The
 * centre's state carries over between steps, so the same tap can start a session at one point and
 * stop it at the next.
 */
#include "support/XHotkeyTest.h"
#include "support/XUser.h"

#include <QTest>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

using B = HotkeyBehavior;

// rightCtrl is the key pressed for HotkeyChord::fnAlone(); chords with Control use leftCtrl, which
// keeps the two apart.
constexpr std::uint32_t f5 = 96, f6 = 97, f7 = 98, space = 49, keyA = 0, keyK = 40, rightCtrl = 63, leftCtrl = 59,
                        leftAlt = 58, capsLock = 57;
constexpr std::uint32_t ctrl = 0x1000, opt = 0x800;

// The shared X11 set-up, with the cancel chord counted.
class HotkeyCenterX11Test : public XHotkeyTest {
protected:
    void SetUp() override
    {
        XHotkeyTest::SetUp();
        // A skip or a fatal failure in the base set-up returns only from that function, so this
        // one still runs and must check center first.
        if (center)
            center->cancelHandler = [this] { ++cancels; };
    }

    // The cancel chord reports through its own handler and adds nothing to actions, hence the
    // separate count.
    int cancels = 0;
};

} // namespace

TEST_F(HotkeyCenterX11Test, BareF5UnderHoldOnlyStartsStopsAndCancels)
{
    center->install({ f5, 0 }, B::holdOnly);
    settle();

    keyboard.press(f5);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    // A release within 0.3 s of the press would give cancelRecording; 400 ms is clear of that.
    QTest::qWait(400);
    keyboard.release(f5);
    EXPECT_EQ(waitFor(1), std::vector { Kind::stopRecording });

    keyboard.press(f5);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    keyboard.tap(keyA); // typing during the hold
    EXPECT_EQ(waitFor(1), std::vector { Kind::cancelRecording });
    // The cancel has already ended the hold, so the release must add no stopRecording.
    keyboard.release(f5);
    EXPECT_TRUE(settle().empty());
}

TEST_F(HotkeyCenterX11Test, AutoRepeatOfAHeldKeyDoesNotStopTheSession)
{
    keyboard.setAutoRepeat(100, 20);
    int repeats = 0;
    // This second watcher only proves that repeats arrived: isRepeat adds 1 for a repeat and 0 for
    // a first press.
    registry->watchKeys([&](const HotKeyRegistry::KeyStroke& stroke) { repeats += stroke.event.isRepeat; });
    center->install({ f5, 0 }, B::holdOnly);
    settle();

    keyboard.press(f5);
    QTest::qWait(700);
    EXPECT_GT(repeats, 0) << "the server did not repeat the key; the test proves nothing";
    // The wait is already over, so the actions are taken directly; a repeat treated as a press or
    // release would show as an extra entry.
    EXPECT_EQ(std::exchange(actions, {}), std::vector { Kind::startRecording });
    keyboard.release(f5);
    EXPECT_EQ(waitFor(1), std::vector { Kind::stopRecording });
}

TEST_F(HotkeyCenterX11Test, ControlAltSpaceTogglesAlsoWithCapsLockOn)
{
    center->install({ space, ctrl | opt }, B::holdAndDoubleTap);
    settle();
    tapChord({ leftCtrl, leftAlt }, space);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    tapChord({ leftCtrl, leftAlt }, space);
    EXPECT_EQ(waitFor(1), std::vector { Kind::stopRecording });

    // X counts Caps Lock as a modifier and matches a key grab on its exact modifiers, so a grab
    // for Control+Alt alone would miss this press.
    keyboard.tap(capsLock);
    tapChord({ leftCtrl, leftAlt }, space);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    // The lock state lives in the server and would outlast this test, so it is switched back.
    keyboard.tap(capsLock);
}

TEST_F(HotkeyCenterX11Test, SoloKeyTapStartsAndTheNextTapStops)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    settle();
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::stopRecording });

    // Right Ctrl as part of a chord (Right Ctrl+A) is no tap.
    keyboard.press(rightCtrl);
    keyboard.tap(keyA);
    keyboard.release(rightCtrl);
    EXPECT_TRUE(settle().empty());
}

// Right Ctrl is the user's Control: Ctrl-click and Ctrl-wheel, quick or held, start no session.
TEST_F(HotkeyCenterX11Test, RightCtrlWithAClickOrAWheelStepIsNoTap)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    XUser pointer;
    ASSERT_TRUE(pointer.isOpen());
    settle();
    // X11 reports a wheel step up as a press and release of button 4.
    for (const int button : { 1, 4 }) {
        SCOPED_TRACE(testing::Message() << "button " << button);
        keyboard.press(rightCtrl);
        pointer.press(button);
        pointer.release(button);
        keyboard.release(rightCtrl);
        EXPECT_TRUE(settle(500).empty()) << "no session, and none at the hold threshold";
    }

    // Held past the threshold (selecting files): the click throws the recording away.
    keyboard.press(rightCtrl);
    // The key is still down here, so this start comes from the hold threshold and not from a tap.
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    pointer.press(1);
    pointer.release(1);
    EXPECT_EQ(waitFor(1), std::vector { Kind::cancelRecording });
    keyboard.release(rightCtrl);
    EXPECT_TRUE(settle().empty());

    // Alone it still taps.
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
}

// A drag that gains Right Ctrl (drag to copy) starts nothing, tapped or held; under Toggle only a
// Right Ctrl chord neither starts nor stops a session, a clean tap toggles at its release.
TEST_F(HotkeyCenterX11Test, RightCtrlJoiningADragOrAChordUnderToggleOnlyStartsNothing)
{
    XUser pointer;
    ASSERT_TRUE(pointer.isOpen());
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    settle();
    // One value on each side of the 0.3 s threshold: 50 ms is a tap, 400 ms a hold.
    for (const int heldMs : { 50, 400 }) {
        SCOPED_TRACE(testing::Message() << "held " << heldMs << " ms");
        pointer.moveTo({ 100, 100 });
        pointer.press(1);
        pointer.moveTo({ 140, 120 });
        keyboard.press(rightCtrl);
        pointer.moveTo({ 180, 140 });
        QTest::qWait(heldMs);
        // The button goes up first, so the key is released with no button down and must still
        // count as part of the drag.
        pointer.release(1);
        keyboard.release(rightCtrl);
        EXPECT_TRUE(settle(500).empty());
    }

    ASSERT_TRUE(center->setChord(HotkeyChord::fnAlone(), B::toggleOnly));
    settle();
    // Two chords run before one check; had both toggled, the start and the stop would both be in
    // the list.
    keyboard.press(rightCtrl);
    pointer.press(1);
    pointer.release(1);
    keyboard.release(rightCtrl);
    keyboard.press(rightCtrl);
    keyboard.tap(keyA);
    keyboard.release(rightCtrl);
    EXPECT_TRUE(settle(300).empty());
    keyboard.press(rightCtrl);
    EXPECT_TRUE(settle(300).empty()) << "nothing at the press";
    keyboard.release(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    // The same chord again, now with a session running, where a wrong toggle would appear as
    // stopRecording.
    keyboard.press(rightCtrl);
    keyboard.tap(keyA);
    keyboard.release(rightCtrl);
    EXPECT_TRUE(settle(300).empty()) << "Right Ctrl + A does not stop it";
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::stopRecording });
}

TEST_F(HotkeyCenterX11Test, ChordHeldByAnotherClientIsRefusedAndTheOldOneStillFires)
{
    center->install({ f5, 0 }, B::holdOnly);
    ASSERT_TRUE(center->setCancelChord(HotkeyChord { f6, 0 }));
    // The X server lets only one client grab a given key and modifier combination, so the centre's
    // later attempt fails.
    ASSERT_TRUE(keyboard.grabAsOtherClient(keyK, ctrl | opt));
    ASSERT_TRUE(keyboard.grabAsOtherClient(f7, 0));

    EXPECT_FALSE(center->setChord({ keyK, ctrl | opt }, B::toggleOnly));
    EXPECT_EQ(center->behavior(), B::holdOnly);
    EXPECT_FALSE(center->setCancelChord(HotkeyChord { f7, 0 }));
    settle();

    keyboard.press(f5);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    QTest::qWait(350);
    keyboard.release(f5);
    EXPECT_EQ(waitFor(1), std::vector { Kind::stopRecording }); // still a hold, not a toggle

    keyboard.tap(f6);
    // waitFor() sees only actions, so the cancel count is polled instead, for up to 3 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancels == 1; }, 3000));

    // A chord nobody holds is taken, and the old one is let go.
    EXPECT_TRUE(center->setChord({ keyK, ctrl }, B::toggleOnly));
    EXPECT_FALSE(registry->isRegistered(f5, 0));
    settle();
    keyboard.tap(f5);
    EXPECT_TRUE(settle().empty());
    tapChord({ leftCtrl }, keyK);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
}

TEST_F(HotkeyCenterX11Test, AfterTheResetTheNextPressStartsASession)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    settle();
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    // Without the reset the second tap would give stopRecording, as the centre would still be in
    // the hands-free session.
    center->reset(); // the session stopped on silence
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
}

// The session grabs the whole keyboard while a text mark is typed; the solo key must still stop it.
TEST_F(HotkeyCenterX11Test, SoloKeyStillWorksWhileAnotherClientHoldsTheKeyboard)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    // A second connection counts as another client, and its active grab diverts ordinary key
    // events away from the centre's connection.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    XSync(other, False);
    settle();
    keyboard.tap(rightCtrl);
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
    // Closing the connection also ends its keyboard grab.
    XCloseDisplay(other);
}
