/*
 * Keeps the fixed facts of each settings page in one table and answers lookups from it. The table
 * is indexed by the enum's number, while the order on screen comes from sidebarOrder, which
 * stepping and the Ctrl shortcuts both search through firstIndexOfSettingsPage. The rows therefore
 * have to follow the enum, and the sidebar groups can be rearranged freely as long as they hold
 * each page once.
 */
#include "settings/SettingsPage.h"

namespace tolvane {

namespace {

struct PageRow {
    SettingsPage page;
    const char* raw;
    const char* title;
    const char* tabTitle;
    const char* symbol;
    SettingsTabAccent accent;
};

// One row per page in declaration order.
constexpr PageRow kRows[] = {
    { SettingsPage::home, "home", "Home", "Home", "house", SettingsTabAccent::red },
    { SettingsPage::appearance, "appearance", "Appearance", "Appearance", "paintpalette", SettingsTabAccent::purple },
    { SettingsPage::history, "history", "History", "History", "clock", SettingsTabAccent::blue },
    { SettingsPage::clipboard, "clipboard", "Clipboard", "Clipboard", "doc.on.clipboard", SettingsTabAccent::green },
    { SettingsPage::configuration, "configuration", "General", "General", "gearshape", SettingsTabAccent::teal },
    { SettingsPage::sound, "sound", "Sound", "Sound", "speaker.wave.2", SettingsTabAccent::pink },
    { SettingsPage::model, "model", "Models", "Models", "waveform", SettingsTabAccent::orange },
    { SettingsPage::performance, "performance", "Performance", "Perf", "memorychip", SettingsTabAccent::blue },
};

// Indexes by the enum's number and does not look at the page field: model is 6, so its row has to
// be the seventh.
const PageRow& row(SettingsPage page) { return kRows[std::size_t(page)]; }

} // namespace

const std::array<SettingsPage, 8>& SettingsPages::sidebarOrder()
{
    // Built on the first call and kept for the whole process, so the returned reference stays
    // valid.
    static const std::array<SettingsPage, 8> order = [] {
        // Three groups: the everyday pages, the models, then the configuration pages.
        const SettingsPage everyday[] = { SettingsPage::home, SettingsPage::appearance, SettingsPage::history,
            SettingsPage::clipboard };
        const SettingsPage models[] = { SettingsPage::model };
        const SettingsPage configuration[] = { SettingsPage::configuration, SettingsPage::sound,
            SettingsPage::performance };
        // The groups must add up to 8, here 4 + 1 + 3. Fewer would leave the last entries at home,
        // the enum's zero; more would write past the array.
        std::array<SettingsPage, 8> joined {};
        std::size_t i = 0;
        for (SettingsPage p : everyday)
            joined[i++] = p;
        for (SettingsPage p : models)
            joined[i++] = p;
        for (SettingsPage p : configuration)
            joined[i++] = p;
        return joined;
    }();
    return order;
}

QString rawValue(SettingsPage page) { return QLatin1String(row(page).raw); }

std::optional<SettingsPage> settingsPageFromRawValue(const QString& raw)
{
    for (const PageRow& r : kRows) {
        if (raw == QLatin1String(r.raw))
            return r.page;
    }
    return std::nullopt;
}

QString title(SettingsPage page) { return QLatin1String(row(page).title); }

std::optional<SettingsPage> steppedPage(SettingsPage from, PageMove move)
{
    const auto& order = SettingsPages::sidebarOrder();
    const auto index = firstIndexOfSettingsPage(from, order);
    if (!index)
        return std::nullopt;
    if (move == PageMove::left && *index > 0)
        return order[std::size_t(*index - 1)];
    // Performance is last at index 7, and 7 + 1 is not below 8, so right gives none; General at 5
    // leads to Sound at 6.
    if (move == PageMove::right && *index + 1 < int(order.size()))
        return order[std::size_t(*index + 1)];
    return std::nullopt;
}

QString SettingsTabs::tabTitle(SettingsPage page) { return QLatin1String(row(page).tabTitle); }

QString SettingsTabs::tabSymbol(SettingsPage page) { return QLatin1String(row(page).symbol); }

SettingsTabAccent SettingsTabs::tabAccent(SettingsPage page) { return row(page).accent; }

QKeySequence SettingsTabs::tabShortcutKey(SettingsPage page)
{
    // Relies on sidebarOrder holding every page. Models is at position 4, and Qt::Key_1 + 4 is
    // Qt::Key_5, so its key is Ctrl+5.
    const int position = *firstIndexOfSettingsPage(page, SettingsPages::sidebarOrder());
    return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_1 + position)));
}

} // namespace tolvane
