#pragma once

#include <QString>
#include <functional>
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

// Applies the appearance to the running application: `system` follows the desktop, `light` and
// `dark` force one. The settings store calls it; it records the value and hands it to the
// appearance the windows are painted in (see design/Appearance), once that exists.
void applyAppAppearance(AppAppearance appearance);
// The appearance last applied (`system` until one is).
AppAppearance appliedAppAppearance();
// Where applied appearances go; the painted appearance installs itself here.
void setAppAppearanceReceiver(std::function<void(AppAppearance)> receiver);

} // namespace tolvane
