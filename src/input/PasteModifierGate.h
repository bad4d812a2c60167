#pragma once

#include "input/ModifierFlags.h"

#include <cstdint>
#include <functional>

namespace tolvane {

// Holds a synthetic paste back while the user still holds Control, Option or Command (say, the
// keys of the chord that stopped the session), so the paste is not read as another shortcut.
namespace PasteModifierGate {

// Control, Option and Command; Shift and Caps Lock do not hold a paste back.
inline constexpr std::uint64_t holdingMask = EventFlags::control | EventFlags::option | EventFlags::command;
inline constexpr double pollInterval = 0.01;

using FlagsSource = std::function<std::uint64_t()>;
using ClockSource = std::function<double()>;
using DelayedRunner = std::function<void(double seconds, std::function<void()> step)>;

// Production sources: the keyboard's modifier state, the monotonic clock, the GUI thread.
std::uint64_t currentFlags();
double mediaTime();
void mainQueueAfter(double seconds, std::function<void()> step);

// Runs the action as soon as no holding modifier is down (at once when none is), or once the
// timeout has passed since start with one still held; polls every 10 ms meanwhile.
void run(std::function<void()> action, double timeout = 0.25);

} // namespace PasteModifierGate

// One step of the gate; see PasteModifierGate::run.
void waitForModifierRelease(PasteModifierGate::FlagsSource flags, PasteModifierGate::ClockSource clock, double startTime,
    double timeout, PasteModifierGate::DelayedRunner scheduler, std::function<void()> action);

} // namespace tolvane
