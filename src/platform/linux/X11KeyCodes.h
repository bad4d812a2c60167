#pragma once

#include <cstdint>

namespace tolvane::x11 {

// The app stores keys as Mac virtual key codes and Mac modifier masks (the settings keep them);
// these translate to and from X keysyms and modifier masks. Command is Super (Mod4), Option is
// Alt (Mod1). Right Ctrl is the solo key, stored as 63.

// 0 (NoSymbol) for a key code without an X key.
unsigned long keysymForKeyCode(std::uint32_t keyCode);
// Keys the table does not know get 0x10000 + the X key code, so they still count as "another key".
std::uint32_t keyCodeForKeysym(unsigned long keysym, unsigned int xKeyCode);
bool isModifierKeysym(unsigned long keysym);

// Counted chord bits (0x1B00) to an X modifier mask, and back.
unsigned int xModifiersForCarbon(std::uint32_t carbonModifiers);
std::uint32_t carbonModifiersForX(unsigned int xState);
// Key-event flags of a modifier key (0 for other keys).
std::uint64_t eventFlagForModifierKeysym(unsigned long keysym);
// Key-event flags (Shift, Control, Option, Command) to the counted chord bits.
std::uint32_t carbonModifiersForEventFlags(std::uint64_t flags);

} // namespace tolvane::x11
