/*
 * Maps appearances to their stored names and back, and holds the one last applied for the whole
 * process. applyAppAppearance() records the value before it calls the single receiver, so a
 * receiver that asks appliedAppAppearance() sees the new one.
 */
#include "design/AppAppearance.h"

namespace tolvane {

namespace AppAppearances {

const std::vector<AppAppearance>& allCases()
{
    static const std::vector<AppAppearance> cases { AppAppearance::system, AppAppearance::light, AppAppearance::dark };
    return cases;
}

QString rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("system");
    case AppAppearance::light:
        return QStringLiteral("light");
    case AppAppearance::dark:
        return QStringLiteral("dark");
    }
    return {};
}

std::optional<AppAppearance> fromRawValue(const QString& raw)
{
    // Searches allCases(), so a new case must be listed there to be read back. The match is exact:
    // "Dark" gives none.
    for (auto appearance : allCases())
        if (rawValue(appearance) == raw)
            return appearance;
    return std::nullopt;
}

} // namespace AppAppearances

namespace {

AppAppearance g_applied = AppAppearance::system;
std::function<void(AppAppearance)> g_receiver;

} // namespace

void applyAppAppearance(AppAppearance appearance)
{
    g_applied = appearance;
    if (g_receiver)
        g_receiver(appearance);
}

AppAppearance appliedAppAppearance()
{
    return g_applied;
}

void setAppAppearanceReceiver(std::function<void(AppAppearance)> receiver)
{
    // Replaces the earlier receiver and replays nothing: one installed late has to read
    // appliedAppAppearance() itself, as Appearance::shared() does.
    g_receiver = std::move(receiver);
}

} // namespace tolvane
