#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace tolvane {

// How presses and releases of the start/stop chord drive a session. Stored as its raw value,
// which equals the case name.
enum class HotkeyBehavior {
    holdAndDoubleTap, // a tap starts hands-free, the next tap stops; a hold records until release
    holdOnly, // records from press to release; a release under 0.3 s throws the recording away
    toggleOnly, // each press toggles; releases are ignored
};

namespace HotkeyBehaviors {
const std::vector<HotkeyBehavior>& allCases();
QString rawValue(HotkeyBehavior behavior);
// None for an unknown raw value; the caller decides the default.
std::optional<HotkeyBehavior> fromRawValue(const QString& raw);
} // namespace HotkeyBehaviors

} // namespace tolvane
