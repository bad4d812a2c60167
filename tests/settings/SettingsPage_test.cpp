/*
 * Pins the fixed facts of the settings pages, such as raw name, titles, tab colour, shortcut and
 * place in the sidebar, in one table with a row per page. The raw name is checked in both
 * directions, from page to text and back, so the two lookups cannot drift apart unnoticed.
 */
#include "settings/SettingsPage.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(SettingsPage, RawValuesTitlesAndTabsOfEveryPage)
{
    const struct {
        SettingsPage page;
        const char* raw;
        const char* title;
        const char* tabTitle;
        SettingsTabAccent accent;
        int digit;
    } rows[] = {
        { SettingsPage::home, "home", "Home", "Home", SettingsTabAccent::red, 1 },
        { SettingsPage::appearance, "appearance", "Appearance", "Appearance", SettingsTabAccent::purple, 2 },
        { SettingsPage::history, "history", "History", "History", SettingsTabAccent::blue, 3 },
        { SettingsPage::clipboard, "clipboard", "Clipboard", "Clipboard", SettingsTabAccent::green, 4 },
        { SettingsPage::model, "model", "Models", "Models", SettingsTabAccent::orange, 5 },
        { SettingsPage::configuration, "configuration", "General", "General", SettingsTabAccent::teal, 6 },
        { SettingsPage::sound, "sound", "Sound", "Sound", SettingsTabAccent::pink, 7 },
        { SettingsPage::performance, "performance", "Performance", "Perf", SettingsTabAccent::blue, 8 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(rawValue(r.page), r.raw);
        EXPECT_EQ(settingsPageFromRawValue(r.raw), r.page);
        EXPECT_EQ(title(r.page), r.title);
        EXPECT_EQ(SettingsTabs::tabTitle(r.page), r.tabTitle);
        EXPECT_EQ(SettingsTabs::tabAccent(r.page), r.accent);
        EXPECT_EQ(SettingsTabs::tabShortcutKey(r.page), QKeySequence(QString("Ctrl+%1").arg(r.digit)));
        // The digit also gives the place in the sidebar, counted from one: performance has 8, so
        // it must be at index 7, and reordering the sidebar means moving the shortcuts with it.
        EXPECT_EQ(SettingsPages::sidebarOrder()[std::size_t(r.digit - 1)], r.page);
    }
    // The lookup takes exact raw names: a title such as General, another case, a leading space and
    // an empty text give nothing.
    for (const char* text : { "General", "Configuration", "Home", " home", "models", "" })
        EXPECT_FALSE(settingsPageFromRawValue(text).has_value()) << text;
}

TEST(SettingsPage, FirstIndexMatchesByRawValue)
{
    const std::vector<SettingsPage> pages { SettingsPage::sound, SettingsPage::home, SettingsPage::sound };
    // Sound is in the list twice, and the first place wins.
    EXPECT_EQ(firstIndexOfSettingsPage(SettingsPage::sound, pages), 0);
    EXPECT_EQ(firstIndexOfSettingsPage(SettingsPage::home, pages), 1);
    EXPECT_FALSE(firstIndexOfSettingsPage(SettingsPage::model, pages).has_value());
    EXPECT_FALSE(firstIndexOfSettingsPage(SettingsPage::model, std::vector<SettingsPage> {}).has_value());
}
