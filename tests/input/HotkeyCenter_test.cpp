#include "input/HotkeyCenter.h"
#include "input/ModifierFlags.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/TestPlatform.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

using Kind = HotkeyActivationMachine::Action::Kind;
using B = HotkeyBehavior;

constexpr std::uint32_t f5 = 96, space = 49, keyA = 0, keyK = 40, keyV = 9, keyC = 8, solo = 63, shiftKey = 56;
constexpr std::uint32_t cmd = 0x100, shift = 0x200, opt = 0x800, ctrl = 0x1000;

class HotkeyCenterTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        registry = std::make_shared<FakeHotKeyRegistry>();
        platform().hotKeys = registry;
        center = std::make_unique<HotkeyCenter>();
        center->onActivation = [this](const HotkeyCenter::Action& action) { actions.push_back(action.kind); };
        center->cancelHandler = [this] { ++cancels; };
    }
    void TearDown() override
    {
        center.reset();
        PlatformTest::TearDown();
    }

    double now() { return clock().monotonicSeconds(); }
    void soloDown(double t) { registry->stroke(solo, true, t, true); }
    void soloUp(double t) { registry->stroke(solo, false, t, true); }
    // The solo key pressed 0.3 s ago: held past the threshold, the recording starts.
    void soloHeld()
    {
        soloDown(now() - 0.3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !actions.empty(); }, 2000));
        EXPECT_EQ(take(), std::vector { Kind::startRecording });
    }
    std::vector<Kind> take() { return std::exchange(actions, {}); }
    void click(int button)
    {
        registry->pointerPress(button, now());
        registry->pointerRelease(button, now());
    }

    std::shared_ptr<FakeHotKeyRegistry> registry;
    std::unique_ptr<HotkeyCenter> center;
    std::vector<Kind> actions;
    int cancels = 0;
};

} // namespace

TEST_F(HotkeyCenterTest, SoloKeyTapStartsHandsFreeAndTheNextTapStops)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    EXPECT_TRUE(registry->grabbed.empty()); // the solo key is watched, never grabbed
    EXPECT_TRUE(registry->watching);

    soloDown(now());
    EXPECT_TRUE(center->isHoldTimerArmed());
    EXPECT_EQ(center->lastPressUptime(), now());
    soloUp(now() + 0.1);
    EXPECT_FALSE(center->isHoldTimerArmed());
    EXPECT_EQ(take(), std::vector { Kind::startRecording });

    soloDown(now() + 5);
    EXPECT_TRUE(take().empty());
    soloUp(now() + 5.1);
    EXPECT_EQ(take(), std::vector { Kind::stopRecording });
}

TEST_F(HotkeyCenterTest, SoloKeyHeldPastTheThresholdRecordsUntilRelease)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    // The deadline is on the clock: a press stamped 0.3 s ago is due at once.
    soloDown(now() - 0.3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !actions.empty(); }, 2000));
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
    // Holding the solo key holds Control; the session's hold keys must ignore it.
    EXPECT_EQ(center->heldModifierFlags(), EventFlags::control);
    soloUp(now() + 2);
    EXPECT_EQ(take(), std::vector { Kind::stopRecording });
    EXPECT_EQ(center->heldModifierFlags(), 0u);
    EXPECT_EQ(center->lastKeyUptime(), now() + 2); // the stop's key event is the release

    // A press stamped now fires after the threshold, not never.
    soloDown(now());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !actions.empty(); }, 2000));
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
}

TEST_F(HotkeyCenterTest, SoloKeyInterruptedByAnotherKey)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    // Right Ctrl then Shift is a chord of its own, not a tap: nothing starts.
    soloDown(now());
    registry->stroke(shiftKey, true, now(), true);
    EXPECT_FALSE(center->isHoldTimerArmed());
    soloUp(now() + 0.1);
    EXPECT_TRUE(take().empty());

    // Right Ctrl+C: an ordinary key interrupts too; its auto-repeat does not count twice.
    soloHeld();
    registry->stroke(keyC, true, now(), false, true);
    EXPECT_TRUE(take().empty());
    registry->stroke(keyC, true, now());
    EXPECT_EQ(take(), std::vector { Kind::cancelRecording });
    EXPECT_EQ(center->heldModifierFlags(), 0u);
    soloUp(now());
    EXPECT_TRUE(take().empty());
}

// The solo key is Control: a click or a wheel step while it is down (Ctrl-click, Ctrl-wheel)
// makes it part of a chord, in every phase, as another key does. With the key up the pointer is
// nothing to it.
TEST_F(HotkeyCenterTest, APointerPressWhileTheSoloKeyIsDownInterruptsItInEveryPhase)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    EXPECT_TRUE(registry->watchingPointer);
    for (const int button : { 1, 3, 4 }) {
        SCOPED_TRACE(testing::Message() << "button " << button);
        center->reset();
        take();

        // idle
        click(button);
        EXPECT_TRUE(take().empty());

        // pending: the tap is a Ctrl-click; nothing starts, now or at the threshold
        soloDown(now());
        click(button);
        EXPECT_FALSE(center->isHoldTimerArmed());
        soloUp(now() + 0.1);
        EXPECT_TRUE(take().empty());

        // holding: throws the recording away
        soloHeld();
        click(button);
        EXPECT_EQ(take(), std::vector { Kind::cancelRecording });
        EXPECT_EQ(center->heldModifierFlags(), 0u);
        soloUp(now());
        EXPECT_TRUE(take().empty());

        // handsFree: the key is up, the click is the user's own
        soloDown(now());
        soloUp(now() + 0.1);
        EXPECT_EQ(take(), std::vector { Kind::startRecording });
        click(button);
        EXPECT_TRUE(take().empty());

        // handsFreeStopping: the press that would stop on release stops at once
        soloDown(now());
        EXPECT_TRUE(take().empty());
        click(button);
        EXPECT_EQ(take(), std::vector { Kind::stopRecording });
        soloUp(now());
        EXPECT_TRUE(take().empty());
    }
    center->uninstall();
    EXPECT_FALSE(registry->watchingPointer);
}

// The solo key is Control: under Toggle only it toggles at a clean release, and a press that
// becomes a chord (a key, a modifier, a click or a wheel step before the release) neither starts
// nor stops anything, whether a session runs or not.
TEST_F(HotkeyCenterTest, SoloKeyUnderToggleOnlyTogglesAtACleanReleaseAndNeverInAChord)
{
    center->install(HotkeyChord::fnAlone(), B::toggleOnly);
    soloDown(now());
    EXPECT_TRUE(take().empty()) << "nothing at the press";
    EXPECT_EQ(center->heldModifierFlags(), 0u);
    EXPECT_FALSE(center->isHoldTimerArmed());
    soloUp(now() + 2);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
    EXPECT_EQ(center->lastPressUptime(), now() + 2) << "the toggle's key event is the release";

    const std::vector<std::pair<const char*, std::function<void()>>> chords = {
        { "Right Ctrl + C", [&] { registry->stroke(keyC, true, now()); } },
        { "Right Ctrl + Shift", [&] { registry->stroke(shiftKey, true, now(), true); } },
        { "Right Ctrl + click", [&] { registry->pointerPress(1, now()); registry->pointerRelease(1, now()); } },
        { "Right Ctrl + wheel", [&] { registry->pointerPress(4, now()); registry->pointerRelease(4, now()); } },
    };
    for (const Kind clean : { Kind::stopRecording, Kind::startRecording }) {
        for (const auto& [name, chord] : chords) {
            SCOPED_TRACE(name);
            soloDown(now());
            chord();
            soloUp(now() + 0.1);
            registry->stroke(shiftKey, false, now(), true);
            EXPECT_TRUE(take().empty());
        }
        soloDown(now());
        soloUp(now() + 0.1);
        EXPECT_EQ(take(), std::vector { clean });
    }
}

// A button already down when the solo key goes down is a drag gaining Control (drag to copy):
// the key is no press of its own, tapped or held. A button released while it is held
// interrupts it as a press does.
TEST_F(HotkeyCenterTest, TheSoloKeyJoiningADragIsNoPress)
{
    for (const B behavior : { B::holdAndDoubleTap, B::holdOnly, B::toggleOnly }) {
        SCOPED_TRACE(int(behavior));
        center->install(HotkeyChord::fnAlone(), behavior);
        take();

        registry->pointerPress(1, now());
        soloDown(now());
        EXPECT_FALSE(center->isHoldTimerArmed());
        soloUp(now() + 0.1);
        EXPECT_TRUE(take().empty()) << "a quick tap during the drag";

        soloDown(now() - 0.3);
        QTest::qWait(50);
        registry->pointerRelease(1, now());
        soloUp(now());
        EXPECT_TRUE(take().empty()) << "held during the drag and let go after it";

        // The drag is over: a tap counts again.
        soloDown(now());
        soloUp(now() + 0.1);
        EXPECT_FALSE(take().empty());
        center->reset();
        take();
    }

    // A release the monitor never saw go down still makes a chord.
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    soloDown(now());
    registry->pointerRelease(2, now());
    EXPECT_FALSE(center->isHoldTimerArmed());
    soloUp(now() + 0.1);
    EXPECT_TRUE(take().empty());
}

TEST_F(HotkeyCenterTest, BareFunctionKeyUnderHoldOnly)
{
    center->install({ f5, 0 }, B::holdOnly);
    EXPECT_TRUE(registry->grabbed.contains({ f5, 0 }));
    EXPECT_TRUE(registry->watching); // for the release

    registry->press(f5, 0, 10.0);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
    registry->stroke(keyA, true, 10.2, false, true); // a repeat of another key
    registry->stroke(shiftKey, true, 10.2, true); // a modifier is no typing
    registry->stroke(f5, true, 10.3, false, true); // its own repeat
    EXPECT_TRUE(take().empty());
    registry->stroke(f5, false, 11.0);
    EXPECT_EQ(take(), std::vector { Kind::stopRecording });

    registry->press(f5, 0, 20.0);
    registry->stroke(f5, false, 20.1); // under 0.3 s throws it away
    EXPECT_EQ(take(), (std::vector { Kind::startRecording, Kind::cancelRecording }));

    registry->press(f5, 0, 30.0);
    registry->stroke(keyA, true, 30.5); // typing during the hold
    EXPECT_EQ(take(), (std::vector { Kind::startRecording, Kind::cancelRecording }));
    registry->stroke(f5, false, 31.0);
    EXPECT_TRUE(take().empty());
}

TEST_F(HotkeyCenterTest, ModifierChordAlwaysToggles)
{
    const HotkeyChord chord { space, ctrl | opt };
    center->install(chord, B::holdAndDoubleTap);
    EXPECT_TRUE(registry->grabbed.contains({ space, ctrl | opt }));
    EXPECT_FALSE(registry->watching);

    registry->press(space, ctrl | opt, 1.0);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
    EXPECT_FALSE(center->isHoldTimerArmed());
    EXPECT_EQ(center->heldModifierFlags(), 0u);
    registry->press(space, ctrl | opt, 1.1);
    EXPECT_EQ(take(), std::vector { Kind::stopRecording });
}

TEST_F(HotkeyCenterTest, RefusedChordKeepsThePreviousChordAndBehaviour)
{
    center->install({ f5, 0 }, B::holdOnly);
    registry->refused.insert({ keyK, ctrl | opt });
    struct Case {
        const char* name;
        HotkeyChord chord;
    };
    const Case cases[] = {
        { "reserved by the system", { space, cmd } },
        { "a bare letter", { keyA, 0 } },
        { "held by another application", { keyK, ctrl | opt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(center->setChord(c.chord, B::toggleOnly));
        EXPECT_EQ(center->chord(), (HotkeyChord { f5, 0 }));
        EXPECT_EQ(center->behavior(), B::holdOnly);
        EXPECT_EQ(registry->grabbed, (std::set<FakeHotKeyRegistry::Chord> { { f5, 0 } }));
        // Still a hold: press starts, release stops.
        registry->press(f5, 0, 10.0);
        registry->stroke(f5, false, 10.5);
        EXPECT_EQ(take(), (std::vector { Kind::startRecording, Kind::stopRecording }));
    }

    EXPECT_TRUE(center->setChord({ keyK, cmd | shift }, B::toggleOnly));
    EXPECT_EQ(registry->grabbed, (std::set<FakeHotKeyRegistry::Chord> { { keyK, cmd | shift } }));
    EXPECT_FALSE(registry->watching);
    EXPECT_TRUE(center->setChord(HotkeyChord::fnAlone(), B::holdAndDoubleTap));
    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_TRUE(registry->watching);
}

TEST_F(HotkeyCenterTest, SetChordBeforeInstallOnlyStores)
{
    EXPECT_TRUE(center->setChord({ f5, 0 }, B::holdOnly));
    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_FALSE(registry->watching);
    EXPECT_EQ(center->chord(), (HotkeyChord { f5, 0 }));
    center->install(center->chord(), center->behavior());
    EXPECT_TRUE(registry->grabbed.contains({ f5, 0 }));
}

TEST_F(HotkeyCenterTest, PressesOfOtherOwnersPassOn)
{
    std::vector<std::uint32_t> othersHeard;
    registry->installHandler([&](const HotKeyRegistry::HotKeyPress& press) {
        othersHeard.push_back(press.hotKeyID.id);
        return true;
    });
    registry->registerHotKey(keyV, ctrl | opt, { HotKeyRegistry::appSignature, HotKeyRegistry::pasteFollowUpId });
    registry->registerHotKey(keyC, cmd | shift, { HotKeyRegistry::appSignature, HotKeyRegistry::clipboardHistoryId });
    center->install({ space, ctrl | opt }, B::toggleOnly);
    ASSERT_TRUE(center->setCancelChord(HotkeyChord { keyK, ctrl | opt }));

    registry->press(keyV, ctrl | opt, 1);
    registry->press(keyC, cmd | shift, 1);
    EXPECT_EQ(othersHeard, (std::vector<std::uint32_t> { 2, 4 }));
    EXPECT_TRUE(take().empty());

    registry->press(space, ctrl | opt, 1);
    registry->press(keyK, ctrl | opt, 1);
    EXPECT_EQ(othersHeard.size(), 2u); // the centre kept its own
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
    EXPECT_EQ(cancels, 1);

    // A press caught while another part of the app holds the keyboard is offered the same way.
    EXPECT_TRUE(registry->dispatchKeyPress(space, ctrl | opt | 0x400, 2));
    EXPECT_EQ(take(), std::vector { Kind::stopRecording });
    EXPECT_FALSE(registry->dispatchKeyPress(space, ctrl, 2));
    EXPECT_TRUE(take().empty());
}

TEST_F(HotkeyCenterTest, CancelChord)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    ASSERT_TRUE(center->setCancelChord(HotkeyChord { f5, 0 }));
    registry->press(f5, 0, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(take().empty());

    registry->refused.insert({ keyK, ctrl | opt });
    for (const HotkeyChord& refused : { HotkeyChord { keyK, ctrl | opt }, HotkeyChord::fnAlone(),
             HotkeyChord { keyA, 0 }, HotkeyChord { space, cmd | opt } }) {
        EXPECT_FALSE(center->setCancelChord(refused));
        EXPECT_TRUE(registry->grabbed.contains({ f5, 0 })) << "the previous cancel chord stays";
    }
    registry->press(f5, 0, 2);
    EXPECT_EQ(cancels, 2);

    EXPECT_TRUE(center->setCancelChord(HotkeyChord { keyK, cmd | ctrl }));
    EXPECT_EQ(registry->grabbed, (std::set<FakeHotKeyRegistry::Chord> { { keyK, cmd | ctrl } }));
    EXPECT_TRUE(center->setCancelChord(std::nullopt));
    EXPECT_TRUE(registry->grabbed.empty());
    registry->press(keyK, cmd | ctrl, 3);
    EXPECT_EQ(cancels, 2);
}

TEST_F(HotkeyCenterTest, ResetLetsTheNextPressStartAfterASessionEndedElsewhere)
{
    center->install(HotkeyChord::fnAlone(), B::holdAndDoubleTap);
    soloDown(now());
    soloUp(now() + 0.1);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
    // The session stopped by silence; the controller resets the centre as it returns to idle.
    center->reset();
    soloDown(now() + 5);
    soloUp(now() + 5.1);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });

    // A press pending when a session ends elsewhere: the reset also drops the hold and its timer.
    center->reset();
    soloDown(now() + 10);
    EXPECT_TRUE(center->isHoldTimerArmed());
    center->reset();
    EXPECT_FALSE(center->isHoldTimerArmed());
    EXPECT_FALSE(center->isHolding());
    QTest::qWait(50);
    EXPECT_TRUE(take().empty());
}

TEST_F(HotkeyCenterTest, BehaviourChangesResetAndAdjustTheReleaseWatch)
{
    center->install({ f5, 0 }, B::toggleOnly);
    EXPECT_FALSE(registry->watching);
    registry->press(f5, 0, 1);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });

    center->setBehavior(B::holdOnly);
    EXPECT_TRUE(registry->watching);
    EXPECT_TRUE(registry->grabbed.contains({ f5, 0 }));
    // Fresh machine: the next press starts instead of stopping the old toggle.
    registry->press(f5, 0, 10);
    registry->stroke(f5, false, 11);
    EXPECT_EQ(take(), (std::vector { Kind::startRecording, Kind::stopRecording }));

    center->setBehavior(B::toggleOnly);
    EXPECT_FALSE(registry->watching);
}

TEST_F(HotkeyCenterTest, UninstallReleasesEverythingButKeepsClosuresAndChord)
{
    center->install({ f5, 0 }, B::holdOnly);
    center->setCancelChord(HotkeyChord { keyK, ctrl | opt });
    center->uninstall();
    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_FALSE(registry->watching);
    EXPECT_FALSE(center->isInstalled());
    EXPECT_EQ(center->chord(), (HotkeyChord { f5, 0 }));

    center->install(center->chord(), B::holdOnly);
    registry->press(f5, 0, 1);
    EXPECT_EQ(take(), std::vector { Kind::startRecording });
}

TEST_F(HotkeyCenterTest, PlainHandlerWhenNoActivationClosure)
{
    center->onActivation = nullptr;
    int plain = 0;
    center->handler = [&] { ++plain; };
    center->install({ f5, 0 }, B::holdOnly);
    registry->press(f5, 0, 1);
    registry->stroke(f5, false, 1.1); // a cancel: the plain handler does not hear it
    EXPECT_EQ(plain, 1);
    registry->press(f5, 0, 2);
    registry->stroke(f5, false, 3);
    EXPECT_EQ(plain, 3);
}
