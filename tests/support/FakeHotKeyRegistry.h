#pragma once

#include "platform/HotKeyRegistry.h"

#include <set>
#include <utility>

namespace tolvane::test {

// A hot-key registry without a desktop: the test presses registered chords and plays key strokes,
// and can make the system refuse chords (as when another application holds them).
class FakeHotKeyRegistry final : public HotKeyRegistry {
public:
    using Chord = std::pair<std::uint32_t, std::uint32_t>; // key code, counted modifier bits

    // Chords the "system" refuses to grab.
    std::set<Chord> refused;
    // Chords currently grabbed from the system.
    std::set<Chord> grabbed;
    bool watching = false;
    bool watchingPointer = false;

    // A press of a chord: reaches the handlers only when it is grabbed, as on a real desktop.
    void press(std::uint32_t keyCode, std::uint32_t modifiers, double timestamp)
    {
        if (grabbed.contains({ keyCode, modifiers }))
            deliverPress(keyCode, modifiers, timestamp);
    }
    void stroke(std::uint32_t keyCode, bool isDown, double timestamp, bool isModifierKey = false, bool isRepeat = false)
    {
        deliverStroke(KeyStroke { KeyEvent { keyCode, 0, timestamp, isRepeat }, isDown, isModifierKey });
    }
    // A pointer button goes down or up (4 to 7: a wheel step).
    void pointerPress(int button, double timestamp) { deliverPointerButton(PointerButton { button, timestamp, true }); }
    void pointerRelease(int button, double timestamp) { deliverPointerButton(PointerButton { button, timestamp, false }); }

protected:
    bool grabKey(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        if (refused.contains({ keyCode, modifiers }))
            return false;
        grabbed.insert({ keyCode, modifiers });
        return true;
    }
    void ungrabKey(std::uint32_t keyCode, std::uint32_t modifiers) override { grabbed.erase({ keyCode, modifiers }); }
    void setWatching(bool on) override { watching = on; }
    void setWatchingPointer(bool on) override { watchingPointer = on; }
};

} // namespace tolvane::test
