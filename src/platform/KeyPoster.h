#pragma once

#include <cstdint>
#include <vector>

namespace tolvane {

// Synthetic key presses into whatever application has focus, and the keyboard's current
// modifier state.
class KeyPoster {
public:
    // One synthetic key event: a stored (Mac virtual) key code, its direction, and the modifier
    // flags (EventFlags) it carries where the system can set them.
    struct Key {
        std::uint16_t keyCode = 0;
        bool down = true;
        std::uint64_t flags = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    static constexpr std::uint16_t commandKey = 55;
    static constexpr std::uint16_t vKey = 9;
    static constexpr std::uint16_t shiftKey = 56;
    static constexpr std::uint16_t returnKey = 36;
    static constexpr std::uint16_t insertKey = 114; // Help on a Mac keyboard

    virtual ~KeyPoster() = default;

    // Posts the events in order; an event the system cannot make is skipped. The Command key is
    // the app's own shortcut modifier, so where pasting is Control+V it is posted as Control.
    // Modifiers the user holds that the first event's flags do not name are released first.
    virtual void post(const std::vector<Key>& keys) = 0;
    // The modifiers held on the keyboard right now, as EventFlags bits (Command is Super here).
    virtual std::uint64_t currentModifierFlags() const = 0;
};

} // namespace tolvane
