/*
 * Checks the hotkey state machine as pure input and output: a timestamped key event and a
 * behaviour go in, and the resulting phase and the ordered list of actions come out. No clock or
 * real timer runs, since times are plain numbers in seconds and the hold timer firing is just
 * another event. Table tests bring a fresh machine into a starting phase, feed it one event and
 * compare both results. The remaining tests keep one machine across several events, or check
 * reset, the choice of behaviour for a chord and the stored behaviour names.
 */
#include "input/HotkeyActivationMachine.h"
#include "input/HotkeyChord.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

using Machine = HotkeyActivationMachine;
using Phase = Machine::Phase;
using Event = Machine::Event;
using Action = Machine::Action;
using B = HotkeyBehavior;

const char* name(Phase::Kind kind)
{
    static const char* names[] = { "pending", "holding", "handsFreeStopping", "idle", "handsFree" };
    return names[kind];
}

// A machine brought into a phase the way a user would get it there (every phase is reachable
// under holdAndDoubleTap); downAt is 5.0 where the phase has one.
Machine machineIn(Phase::Kind kind)
{
    // Setup events go through handle like real ones, and their actions are dropped. For
    // handsFreeStopping, the tap at 1.0 to 1.1 gives handsFree, then the press at 5.0 moves on and
    // records 5.0 as the time of the press.
    Machine machine;
    switch (kind) {
    case Phase::idle: break;
    case Phase::pending: machine.handle(Event::down(5.0), B::holdAndDoubleTap); break;
    case Phase::holding:
        machine.handle(Event::down(5.0), B::holdAndDoubleTap);
        machine.handle(Event::timerFired(), B::holdAndDoubleTap);
        break;
    case Phase::handsFree:
        machine.handle(Event::down(1.0), B::holdAndDoubleTap);
        machine.handle(Event::up(1.1), B::holdAndDoubleTap);
        break;
    case Phase::handsFreeStopping:
        machine.handle(Event::down(1.0), B::holdAndDoubleTap);
        machine.handle(Event::up(1.1), B::holdAndDoubleTap);
        machine.handle(Event::down(5.0), B::holdAndDoubleTap);
        break;
    }
    // Guards the setup itself, so a broken path shows here and not as a puzzling row failure. Idle
    // and handsFree are also compared with a phase made with 5.0, so a time given to those two
    // must not affect equality.
    EXPECT_EQ(machine.phase(), Phase::make(kind, 5.0));
    return machine;
}

// One transition: the starting phase, the single event, and what must follow. Where the phase
// keeps a press time, the expected phase includes it, so a row also proves whether that time was
// kept or replaced.
struct Row {
    Phase::Kind from;
    Event event;
    Phase to;
    std::vector<Action> actions;
};

// The starting phase is always reached under holdAndDoubleTap, and only the row's event uses the
// given behaviour. That lets a table cover phases its own behaviour would not enter, as when the
// behaviour changes in mid-press. Actions are compared as a list, so their order counts.
void runTable(B behavior, const std::vector<Row>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(name(row.from)) + " event " + std::to_string(row.event.kind));
        Machine machine = machineIn(row.from);
        EXPECT_EQ(machine.handle(row.event, behavior), row.actions);
        EXPECT_EQ(machine.phase(), row.to);
    }
}

const Action start = Action::of(Action::startRecording);
const Action stop = Action::of(Action::stopRecording);
const Action cancel = Action::of(Action::cancelRecording);
const Action cancelTimer = Action::of(Action::cancelHoldTimer);
const Phase idle = Phase::make(Phase::idle);
const Phase handsFree = Phase::make(Phase::handsFree);

} // namespace

TEST(HotkeyActivationMachine, HoldAndDoubleTapTransitions)
{
    // A press arms the timer for an absolute time, 10.0 + 0.3 = 10.3. A repeated press at 6.0
    // leaves the recorded 5.0 alone. An interruption depends on the phase: pending has only a
    // timer to cancel, holding discards its recording, and handsFreeStopping ends the session with
    // a normal stop.
    runTable(B::holdAndDoubleTap, {
        { Phase::idle, Event::down(10.0), Phase::make(Phase::pending, 10.0), { Action::arm(10.3) } },
        { Phase::handsFree, Event::down(20.0), Phase::make(Phase::handsFreeStopping, 20.0), {} },
        { Phase::pending, Event::down(6.0), Phase::make(Phase::pending, 5.0), {} },
        { Phase::holding, Event::down(6.0), Phase::make(Phase::holding, 5.0), {} },
        { Phase::handsFreeStopping, Event::down(6.0), Phase::make(Phase::handsFreeStopping, 5.0), {} },
        { Phase::pending, Event::timerFired(), Phase::make(Phase::holding, 5.0), { start } },
        { Phase::idle, Event::timerFired(), idle, {} },
        { Phase::handsFree, Event::timerFired(), handsFree, {} },
        { Phase::holding, Event::timerFired(), Phase::make(Phase::holding, 5.0), {} },
        { Phase::handsFreeStopping, Event::timerFired(), Phase::make(Phase::handsFreeStopping, 5.0), {} },
        // The release is not timed: a late release before the timer is still a tap.
        { Phase::pending, Event::up(9.0), handsFree, { cancelTimer, start } },
        { Phase::holding, Event::up(12.0), idle, { stop } },
        { Phase::handsFreeStopping, Event::up(5.1), idle, { stop } },
        { Phase::idle, Event::up(5.1), idle, {} },
        { Phase::handsFree, Event::up(5.1), handsFree, {} },
        { Phase::pending, Event::interruption(), idle, { cancelTimer } },
        { Phase::holding, Event::interruption(), idle, { cancel } },
        { Phase::handsFreeStopping, Event::interruption(), idle, { stop } },
        { Phase::idle, Event::interruption(), idle, {} },
        { Phase::handsFree, Event::interruption(), handsFree, {} },
    });
}

TEST(HotkeyActivationMachine, HoldOnlyTransitions)
{
    // Recording starts on the press itself, with no timer, so the length is judged at release:
    // 5.29 - 5.0 is under 0.3 and cancels, 5.3 stops. Phases belonging to the other behaviours are
    // left as they are.
    runTable(B::holdOnly, {
        { Phase::idle, Event::down(10.0), Phase::make(Phase::holding, 10.0), { start } },
        { Phase::holding, Event::down(6.0), Phase::make(Phase::holding, 5.0), {} },
        { Phase::handsFree, Event::down(6.0), handsFree, {} },
        { Phase::holding, Event::up(5.29), idle, { cancel } },
        { Phase::holding, Event::up(5.3), idle, { stop } },
        { Phase::holding, Event::up(60.0), idle, { stop } },
        { Phase::idle, Event::up(5.1), idle, {} },
        { Phase::pending, Event::up(5.1), Phase::make(Phase::pending, 5.0), {} },
        { Phase::holding, Event::interruption(), idle, { cancel } },
        { Phase::idle, Event::interruption(), idle, {} },
        { Phase::handsFreeStopping, Event::interruption(), Phase::make(Phase::handsFreeStopping, 5.0), {} },
        { Phase::holding, Event::timerFired(), Phase::make(Phase::holding, 5.0), {} },
        { Phase::pending, Event::timerFired(), Phase::make(Phase::pending, 5.0), {} },
    });
}

TEST(HotkeyActivationMachine, HoldOnlyThresholdIsExactWhateverTheRounding)
{
    // 5.3 - 5.0 is a hair under 0.3 in binary; it is still a full 0.3 s hold.
    for (double down : { 0.0, 5.0, 20.1, 1234.7 }) {
        // Larger press times carry larger rounding errors, so any tolerance must cover 1234.7 yet
        // stay below 0.01, or the 0.29 s hold would count as full. Each release returns the
        // machine to idle, which lets the second press reuse it.
        Machine machine;
        machine.handle(Event::down(down), B::holdOnly);
        EXPECT_EQ(machine.handle(Event::up(down + 0.3), B::holdOnly), std::vector { stop }) << down;
        machine.handle(Event::down(down), B::holdOnly);
        EXPECT_EQ(machine.handle(Event::up(down + 0.29), B::holdOnly), std::vector { cancel }) << down;
    }
}

TEST(HotkeyActivationMachine, ToggleOnlyTransitions)
{
    // Only presses matter here. A press in any phase but idle ends the session, and the timer is
    // cancelled first even from handsFree, where none is pending.
    runTable(B::toggleOnly, {
        { Phase::idle, Event::down(1.0), handsFree, { start } },
        { Phase::handsFree, Event::down(2.0), idle, { cancelTimer, stop } },
        { Phase::pending, Event::down(6.0), idle, { cancelTimer, stop } },
        { Phase::holding, Event::down(6.0), idle, { cancelTimer, stop } },
        { Phase::handsFreeStopping, Event::down(6.0), idle, { cancelTimer, stop } },
        { Phase::idle, Event::up(1.0), idle, {} },
        { Phase::handsFree, Event::up(1.0), handsFree, {} },
        { Phase::handsFree, Event::interruption(), handsFree, {} },
        { Phase::handsFree, Event::timerFired(), handsFree, {} },
        { Phase::pending, Event::timerFired(), Phase::make(Phase::pending, 5.0), {} },
    });
}

TEST(HotkeyActivationMachine, TapThenTapRunsAHandsFreeSession)
{
    Machine machine;
    EXPECT_EQ(machine.handle(Event::down(10.0), B::holdAndDoubleTap), std::vector { Action::arm(10.3) });
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(machine.handle(Event::up(10.1), B::holdAndDoubleTap), (std::vector { cancelTimer, start }));
    // The timer was cancelled, but one already queued must not turn the session into a hold.
    EXPECT_TRUE(machine.handle(Event::timerFired(), B::holdAndDoubleTap).empty());
    // The second press only prepares the stop; recording runs on until the release at 20.1.
    EXPECT_TRUE(machine.handle(Event::down(20.0), B::holdAndDoubleTap).empty());
    EXPECT_EQ(machine.handle(Event::up(20.1), B::holdAndDoubleTap), std::vector { stop });
    EXPECT_EQ(machine.phase(), idle);
}

TEST(HotkeyActivationMachine, ResetLetsThePressAfterASessionEndedElsewhereStart)
{
    for (B behavior : { B::holdAndDoubleTap, B::toggleOnly }) {
        SCOPED_TRACE(HotkeyBehaviors::rawValue(behavior).toStdString());
        // Without a reset, the hands-free phase left behind answers the next press with a stop.
        Machine stale = machineIn(Phase::handsFree);
        auto actions = stale.handle(Event::down(30.0), behavior);
        auto release = stale.handle(Event::up(30.1), behavior);
        // Press and release are judged together because the behaviours act at different moments:
        // toggleOnly stops on the press, holdAndDoubleTap on the release.
        actions.insert(actions.end(), release.begin(), release.end());
        EXPECT_NE(std::find(actions.begin(), actions.end(), stop), actions.end());

        Machine machine = machineIn(Phase::handsFree);
        machine.reset();
        EXPECT_EQ(machine.phase(), idle);
        actions = machine.handle(Event::down(30.0), behavior);
        release = machine.handle(Event::up(30.1), behavior);
        actions.insert(actions.end(), release.begin(), release.end());
        // The start also comes at different moments: on the press for toggleOnly, on the release
        // of the tap for holdAndDoubleTap.
        EXPECT_NE(std::find(actions.begin(), actions.end(), start), actions.end());
        EXPECT_EQ(std::find(actions.begin(), actions.end(), stop), actions.end());
    }
    for (Phase::Kind kind : { Phase::pending, Phase::holding, Phase::handsFreeStopping }) {
        Machine machine = machineIn(kind);
        machine.reset();
        EXPECT_EQ(machine.phase(), idle);
    }
}

TEST(HotkeyActivationMachine, EffectiveBehaviourAndActionEquality)
{
    struct Case {
        HotkeyChord chord;
        B effective;
    };
    // Holding survives only for some chords. The same key 96 keeps holdOnly alone but becomes
    // toggleOnly with 0x100, and key 0 becomes toggleOnly even without modifiers, so both key and
    // modifiers decide.
    const Case cases[] = {
        { HotkeyChord::fnAlone(), B::holdOnly },
        { { 96, 0 }, B::holdOnly },
        { { 96, 0x400 }, B::holdOnly }, // Caps Lock is not a modifier of the chord
        { { 96, 0x100 }, B::toggleOnly },
        { { 49, 0x1800 }, B::toggleOnly },
        { { 0, 0 }, B::toggleOnly },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Machine::effectiveBehavior(B::holdOnly, c.chord), c.effective) << c.chord.displayString().toStdString();

    EXPECT_EQ(Action::arm(1.0), Action::arm(1.0));
    // Equality covers the deadline as well as the kind; without that, the 10.3 expected in the
    // tables would prove nothing.
    EXPECT_NE(Action::arm(1.0), Action::arm(2.0));
    EXPECT_NE(Action::arm(1.0), cancelTimer);

    // Each behaviour must survive being written as text and read back. Matching is case-sensitive,
    // and text that names no behaviour gives no value instead of a default.
    for (B behavior : HotkeyBehaviors::allCases())
        EXPECT_EQ(HotkeyBehaviors::fromRawValue(HotkeyBehaviors::rawValue(behavior)), behavior);
    EXPECT_EQ(HotkeyBehaviors::rawValue(B::holdAndDoubleTap), QStringLiteral("holdAndDoubleTap"));
    EXPECT_FALSE(HotkeyBehaviors::fromRawValue(QStringLiteral("HoldOnly")).has_value());
    EXPECT_FALSE(HotkeyBehaviors::fromRawValue(QString()).has_value());
}
