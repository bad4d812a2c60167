#pragma once

#include "input/HotkeyBehavior.h"

#include <QString>
#include <vector>

namespace tolvane {

struct HotkeyChord;

// Turns presses and releases of the start/stop chord into session commands. Pure: it reads no
// clock; times (seconds of system uptime) arrive inside the events. A tap is told from a hold only
// by whether the release or the hold timer comes first.
class HotkeyActivationMachine {
public:
    static constexpr double holdThreshold = 0.3;

    struct Phase {
        enum Kind { pending, holding, handsFreeStopping, idle, handsFree };
        Kind kind = idle;
        double downAt = 0; // pending, holding and handsFreeStopping only

        static Phase make(Kind kind, double downAt = 0) { return { kind, downAt }; }
        friend bool operator==(const Phase& a, const Phase& b)
        {
            return a.kind == b.kind && (!a.hasDownAt() || a.downAt == b.downAt);
        }
        bool hasDownAt() const { return kind == pending || kind == holding || kind == handsFreeStopping; }
    };

    struct Event {
        enum Kind { keyDown, keyUp, interrupted, holdTimerFired };
        Kind kind;
        double at = 0; // keyDown and keyUp only

        static Event down(double at) { return { keyDown, at }; }
        static Event up(double at) { return { keyUp, at }; }
        static Event interruption() { return { interrupted, 0 }; }
        static Event timerFired() { return { holdTimerFired, 0 }; }
    };

    struct Action {
        enum Kind { armHoldTimer, startRecording, stopRecording, cancelRecording, cancelHoldTimer };
        Kind kind;
        double deadline = 0; // armHoldTimer only, an uptime

        static Action arm(double deadline) { return { armHoldTimer, deadline }; }
        static Action of(Kind kind) { return { kind, 0 }; }
        friend bool operator==(const Action& a, const Action& b)
        {
            return a.kind == b.kind && (a.kind != armHoldTimer || a.deadline == b.deadline);
        }
    };

    // The behaviour the machine runs for a chord: the configured one only for a chord that
    // reports its release (the solo key or a bare F-key); every other chord toggles.
    static HotkeyBehavior effectiveBehavior(HotkeyBehavior configured, const HotkeyChord& chord);

    // Changes the phase and answers the actions to run in order; empty when the event is ignored.
    std::vector<Action> handle(const Event& event, HotkeyBehavior behavior);

    // Back to idle. The owner calls it on every registration and behaviour change, and whenever
    // a session ends by other means (silence stop, the panel, a failure), so that a hands-free
    // phase left behind does not swallow the next press.
    void reset() { m_phase = Phase {}; }

    const Phase& phase() const { return m_phase; }

private:
    std::vector<Action> handleHoldAndDoubleTap(const Event& event);
    std::vector<Action> handleHoldOnly(const Event& event);
    std::vector<Action> handleToggleOnly(const Event& event);

    Phase m_phase;
};

} // namespace tolvane
