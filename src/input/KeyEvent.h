#pragma once

#include <cstdint>

namespace tolvane {

// A key press or release as the input layer reports it: the stored key code (the Mac virtual key
// codes the settings keep), the modifier flags in the EventFlags format, and the event's time in
// seconds of system uptime.
struct KeyEvent {
    std::uint32_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
    double timestamp = 0;
    bool isRepeat = false;
};

} // namespace tolvane
