#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane {

// A modifier key held during a session: the screenshot key grabs the screen, the annotate key
// draws. Command is never a hold key. Stored as its raw value.
enum class SessionModifier { shift, control, option };

namespace SessionModifiers {
// Every case, in declaration order.
const std::vector<SessionModifier>& allCases();
QString rawValue(SessionModifier modifier);
std::optional<SessionModifier> fromRawValue(const QString& raw);
// "Shift", "Control", "Option".
QString displayName(SessionModifier modifier);
// The key-event modifier flag: shift 0x20000, control 0x40000, option 0x80000.
std::uint64_t eventFlag(SessionModifier modifier);
// The chord-mask bit: shift 0x200, control 0x1000, option 0x800.
std::uint32_t carbonBit(SessionModifier modifier);
} // namespace SessionModifiers

} // namespace tolvane
