#pragma once

#include <cstdint>

namespace tolvane {

// The stored modifier formats. On Linux, Command is the Super key and Option is Alt; the X11
// layer translates, the values here never change because settings keep them.

// Chord masks (a HotkeyChord's carbonModifiers).
namespace CarbonModifiers {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t capsLock = 0x400;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
// The four bits every chord rule looks at.
inline constexpr std::uint32_t counted = 0x1B00;
} // namespace CarbonModifiers

// Key-event modifier flags.
namespace EventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
// Shift, Control, Option and Command.
inline constexpr std::uint64_t sessionModifiers = 0x1E0000;
inline constexpr std::uint64_t deviceIndependent = 0xFFFF0000;
} // namespace EventFlags

} // namespace tolvane
