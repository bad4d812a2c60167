#pragma once

#include <QKeySequence>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace tolvane {

// The pages of the settings window, in declaration order. That order is not the order shown:
// tabs, search, arrow keys and the page cycle all use sidebarOrder.
enum class SettingsPage : std::uint8_t { home, appearance, history, clipboard, configuration, sound, model, performance };

namespace SettingsPages {
inline constexpr std::array<SettingsPage, 8> allCases = { SettingsPage::home, SettingsPage::appearance,
    SettingsPage::history, SettingsPage::clipboard, SettingsPage::configuration, SettingsPage::sound,
    SettingsPage::model, SettingsPage::performance };
// Home, Appearance, History, Clipboard; then Models; then General, Sound, Performance.
const std::array<SettingsPage, 8>& sidebarOrder();
} // namespace SettingsPages

// "home", "configuration": the text that names a page in notifications and harness lists.
QString rawValue(SettingsPage page);
// Exact, case-sensitive match of a raw value; anything else names no page.
std::optional<SettingsPage> settingsPageFromRawValue(const QString& raw);
// "Models" for model, "General" for configuration.
QString title(SettingsPage page);

// The position of the first entry whose raw value equals the page's, or none.
template <typename Pages>
std::optional<int> firstIndexOfSettingsPage(SettingsPage page, const Pages& pages)
{
    int i = 0;
    for (SettingsPage p : pages) {
        if (rawValue(p) == rawValue(page))
            return i;
        ++i;
    }
    return std::nullopt;
}

enum class PageMove : std::uint8_t { left, right, up, down };
// The page an arrow key leads to from this one in sidebarOrder; none at either end (no wrap),
// for up and down, and for a page not in the order.
std::optional<SettingsPage> steppedPage(SettingsPage from, PageMove move);

// The folder tab of each page. The accent is named here and coloured by the design system.
enum class SettingsTabAccent : std::uint8_t { red, purple, blue, green, orange, teal, pink };

namespace SettingsTabs {
// Equal to the title except "Perf" for performance.
QString tabTitle(SettingsPage page);
// A symbol name of the design system's table.
QString tabSymbol(SettingsPage page);
SettingsTabAccent tabAccent(SettingsPage page);
// Ctrl and the tab's position in sidebarOrder, 1 to 8.
QKeySequence tabShortcutKey(SettingsPage page);
} // namespace SettingsTabs

} // namespace tolvane
