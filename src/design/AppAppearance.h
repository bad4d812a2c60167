#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace tolvane {

// The application's appearance, stored as its case name under "app.appearance".
enum class AppAppearance { system, light, dark };

namespace AppAppearances {
const std::vector<AppAppearance>& allCases();
QString rawValue(AppAppearance appearance);
std::optional<AppAppearance> fromRawValue(const QString& raw);
} // namespace AppAppearances

// Applies the appearance to the running application: `system` follows the desktop's palette,
// `light` and `dark` force one. Does nothing without a widget application.
void applyAppAppearance(AppAppearance appearance);
// The appearance last applied (`system` until one is).
AppAppearance appliedAppAppearance();

} // namespace tolvane
