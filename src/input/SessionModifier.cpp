/*
 * Maps the modifiers a session can use as hold keys to their stored names, display names and flag
 * bits. The switches have no default case; a value outside the enum falls through to an empty
 * string or 0.
 */
#include "input/SessionModifier.h"

#include "input/ModifierFlags.h"

namespace tolvane {

namespace SessionModifiers {

// The list is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<SessionModifier>& allCases()
{
    static const std::vector<SessionModifier> cases { SessionModifier::shift, SessionModifier::control,
        SessionModifier::option };
    return cases;
}

QString rawValue(SessionModifier modifier)
{
    switch (modifier) {
    case SessionModifier::shift: return QStringLiteral("shift");
    case SessionModifier::control: return QStringLiteral("control");
    case SessionModifier::option: return QStringLiteral("option");
    }
    return {};
}

// The match is exact: "shift" is found, "Shift" is not. It searches allCases(), so a modifier left
// out there cannot be read back.
std::optional<SessionModifier> fromRawValue(const QString& raw)
{
    for (SessionModifier modifier : allCases()) {
        if (rawValue(modifier) == raw)
            return modifier;
    }
    return std::nullopt;
}

QString displayName(SessionModifier modifier)
{
    switch (modifier) {
    case SessionModifier::shift: return QStringLiteral("Shift");
    case SessionModifier::control: return QStringLiteral("Control");
    case SessionModifier::option: return QStringLiteral("Option");
    }
    return {};
}

std::uint64_t eventFlag(SessionModifier modifier)
{
    switch (modifier) {
    case SessionModifier::shift: return EventFlags::shift;
    case SessionModifier::control: return EventFlags::control;
    case SessionModifier::option: return EventFlags::option;
    }
    return 0;
}

std::uint32_t carbonBit(SessionModifier modifier)
{
    switch (modifier) {
    case SessionModifier::shift: return CarbonModifiers::shift;
    case SessionModifier::control: return CarbonModifiers::control;
    case SessionModifier::option: return CarbonModifiers::option;
    }
    return 0;
}

} // namespace SessionModifiers

} // namespace tolvane
