/*
 * Decides, from the current phase, one event and the behaviour in force, which phase comes next
 * and which actions the caller must run, in the order given. Nothing is carried out here: a timer
 * or a recording exists only as an answered action, and the caller feeds the timer's expiry back
 * in as an event. The three handlers share one phase, so the owner has to reset it when the
 * behaviour changes. An event that does not fit the phase changes nothing and answers an empty
 * list.
 */
#include "input/HotkeyActivationMachine.h"

#include "input/HotkeyChord.h"

namespace tolvane {

using Action = HotkeyActivationMachine::Action;
using Event = HotkeyActivationMachine::Event;
using Phase = HotkeyActivationMachine::Phase;

HotkeyBehavior HotkeyActivationMachine::effectiveBehavior(HotkeyBehavior configured, const HotkeyChord& chord)
{
    // Without a release event a hold would never end, so a chord that cannot be held runs as
    // toggleOnly even when configured as holdOnly.
    return chord.isHoldCapable() ? configured : HotkeyBehavior::toggleOnly;
}

std::vector<Action> HotkeyActivationMachine::handle(const Event& event, HotkeyBehavior behavior)
{
    switch (behavior) {
    case HotkeyBehavior::holdAndDoubleTap: return handleHoldAndDoubleTap(event);
    case HotkeyBehavior::holdOnly: return handleHoldOnly(event);
    case HotkeyBehavior::toggleOnly: return handleToggleOnly(event);
    }
    return {};
}

// Press at 10.0: pending, timer due at 10.3. If the timer comes first, recording starts and the
// release stops it. If the release comes first, say at 10.1, recording starts hands-free; the next
// press moves to handsFreeStopping and its release stops the recording.
std::vector<Action> HotkeyActivationMachine::handleHoldAndDoubleTap(const Event& event)
{
    switch (event.kind) {
    case Event::keyDown:
        if (m_phase.kind == Phase::idle) {
            m_phase = Phase::make(Phase::pending, event.at);
            return { Action::arm(event.at + holdThreshold) };
        }
        // The second tap only marks the phase here; the stop goes out at its release or at an
        // interruption, so one tap never yields two stops.
        if (m_phase.kind == Phase::handsFree)
            m_phase = Phase::make(Phase::handsFreeStopping, event.at);
        return {};
    // An expiry that arrives after the release or an interruption finds another phase and is
    // dropped, so it cannot start a second recording.
    case Event::holdTimerFired:
        if (m_phase.kind != Phase::pending)
            return {};
        m_phase = Phase::make(Phase::holding, m_phase.downAt);
        return { Action::of(Action::startRecording) };
    case Event::keyUp:
        switch (m_phase.kind) {
        case Phase::pending:
            m_phase = Phase::make(Phase::handsFree);
            return { Action::of(Action::cancelHoldTimer), Action::of(Action::startRecording) };
        case Phase::holding:
        case Phase::handsFreeStopping:
            m_phase = Phase {};
            return { Action::of(Action::stopRecording) };
        default:
            return {};
        }
    case Event::interrupted:
        switch (m_phase.kind) {
        case Phase::pending:
            m_phase = Phase {};
            return { Action::of(Action::cancelHoldTimer) };
        case Phase::holding:
            m_phase = Phase {};
            return { Action::of(Action::cancelRecording) };
        // Another key during the stopping press still ends the session with a stop, not a cancel:
        // the hands-free recording was made before this press and is kept.
        case Phase::handsFreeStopping:
            m_phase = Phase {};
            return { Action::of(Action::stopRecording) };
        default:
            return {};
        }
    }
    return {};
}

std::vector<Action> HotkeyActivationMachine::handleHoldOnly(const Event& event)
{
    switch (event.kind) {
    case Event::keyDown:
        if (m_phase.kind != Phase::idle)
            return {};
        m_phase = Phase::make(Phase::holding, event.at);
        return { Action::of(Action::startRecording) };
    // Recording began at the press, so a short press has to cancel it. Pressed at 5.0 and released
    // at 5.2, the hold is 0.2 s and is cancelled; released at 5.5, it is stopped and kept.
    case Event::keyUp: {
        if (m_phase.kind != Phase::holding)
            return {};
        // A release exactly at the threshold counts as a hold, whatever the rounding of the times.
        const bool tooShort = event.at - m_phase.downAt < holdThreshold - 1e-9;
        // Cleared only after the length is worked out, because clearing also wipes downAt.
        m_phase = Phase {};
        return { Action::of(tooShort ? Action::cancelRecording : Action::stopRecording) };
    }
    case Event::interrupted:
        if (m_phase.kind != Phase::holding)
            return {};
        m_phase = Phase {};
        return { Action::of(Action::cancelRecording) };
    case Event::holdTimerFired:
        return {};
    }
    return {};
}

std::vector<Action> HotkeyActivationMachine::handleToggleOnly(const Event& event)
{
    if (event.kind != Event::keyDown)
        return {};
    if (m_phase.kind == Phase::idle) {
        m_phase = Phase::make(Phase::handsFree);
        return { Action::of(Action::startRecording) };
    }
    // Any phase but idle counts as a running session, so this press ends it. The timer cancel goes
    // out as well, although this behaviour never arms one.
    m_phase = Phase {};
    return { Action::of(Action::cancelHoldTimer), Action::of(Action::stopRecording) };
}

} // namespace tolvane
