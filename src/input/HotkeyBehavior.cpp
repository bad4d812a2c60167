/*
 * Converts behaviours to their stored text and back, with allCases as the list the way back
 * searches.
 */
#include "input/HotkeyBehavior.h"

namespace tolvane::HotkeyBehaviors {

const std::vector<HotkeyBehavior>& allCases()
{
    static const std::vector<HotkeyBehavior> cases { HotkeyBehavior::holdAndDoubleTap, HotkeyBehavior::holdOnly,
        HotkeyBehavior::toggleOnly };
    return cases;
}

QString rawValue(HotkeyBehavior behavior)
{
    switch (behavior) {
    case HotkeyBehavior::holdAndDoubleTap: return QStringLiteral("holdAndDoubleTap");
    case HotkeyBehavior::holdOnly: return QStringLiteral("holdOnly");
    case HotkeyBehavior::toggleOnly: return QStringLiteral("toggleOnly");
    }
    return {};
}

std::optional<HotkeyBehavior> fromRawValue(const QString& raw)
{
    // The match is exact, case included. A behaviour left out of allCases could be written but
    // never read back, so a new one belongs in both.
    for (HotkeyBehavior behavior : allCases()) {
        if (rawValue(behavior) == raw)
            return behavior;
    }
    return std::nullopt;
}

} // namespace tolvane::HotkeyBehaviors
