/*
 * Covers the clipboard part of AppSettings: its defaults, how stored values load, and what the
 * setters write. Limits apply in both directions, but a load corrects memory only, while a setter
 * stores the corrected value. Values of the wrong type and unknown names fall back to the default.
 * The last test attaches a fake clipboard history to follow the registration of its hot key as the
 * history is switched off and on.
 */
#include "app/AppSettings.h"
#include "platform/UserDefaults.h"
#include "support/SettingsServiceDoubles.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(ClipboardSettings, Defaults)
{
    UserDefaults d;
    AppSettings s(d);
    EXPECT_TRUE(s.clipboardHistoryEnabled());
    EXPECT_EQ(s.clipboardHistoryLimit(), 200);
    EXPECT_FALSE(s.clipboardPasteAutomatically());
    EXPECT_FALSE(s.clipboardPasteWithoutFormatting());
    EXPECT_TRUE(s.clipboardSaveFiles());
    EXPECT_TRUE(s.clipboardSaveImages());
    EXPECT_TRUE(s.clipboardSaveText());
    EXPECT_EQ(s.clipboardSortMode(), ClipboardSortMode::lastCopy);
    EXPECT_EQ(s.clipboardPopupPosition(), ClipboardPopupPosition::cursor);
    EXPECT_EQ(s.clipboardPinEdge(), ClipboardPinEdge::top);
    EXPECT_EQ(s.clipboardImageHeight(), 40.0);
    EXPECT_EQ(s.clipboardPreviewDelayMs(), 400);
    EXPECT_TRUE(s.clipboardShowSearchField());
    EXPECT_TRUE(s.clipboardShowFooter());
    EXPECT_TRUE(s.clipboardIgnoredApps().isEmpty());
    EXPECT_TRUE(s.clipboardIgnoreConcealed());
    EXPECT_FALSE(s.clipboardCapturePaused());
    EXPECT_FALSE(s.clipboardClearOnQuit());
    EXPECT_FALSE(s.clipboardClearSystemClipboard());
}

TEST(ClipboardSettings, LoadClampsAndReadsUnknownTextsAsTheFirstCase)
{
    // Getters return integers, doubles and enums. Wrapping each result in a QVariant lets one
    // table and one comparison serve them all, with enums compared by their stored text.
    struct Case {
        const char* key;
        QVariant stored;
        std::function<QVariant(const AppSettings&)> read;
        QVariant expected;
    };
    auto limit = [](const AppSettings& s) { return QVariant(s.clipboardHistoryLimit()); };
    auto height = [](const AppSettings& s) { return QVariant(s.clipboardImageHeight()); };
    auto delay = [](const AppSettings& s) { return QVariant(s.clipboardPreviewDelayMs()); };
    auto edge = [](const AppSettings& s) { return QVariant(rawValue(s.clipboardPinEdge())); };
    auto sort = [](const AppSettings& s) { return QVariant(rawValue(s.clipboardSortMode())); };
    auto position = [](const AppSettings& s) { return QVariant(rawValue(s.clipboardPopupPosition())); };
    // A number out of range moves to the nearest limit, so 5 gives 20 and 10000 gives 500. A value
    // of the wrong kind gives the default instead: 2.5 is no whole number and reads as 200, "tall"
    // as 40. An integer is fine for the height, and NaN becomes its lower limit.
    const Case cases[] = {
        { "clipboard.historyLimit", 5, limit, 20 },
        { "clipboard.historyLimit", 10000, limit, 500 },
        { "clipboard.historyLimit", 2.5, limit, 200 },
        { "clipboard.imageHeight", 10, height, 24.0 },
        { "clipboard.imageHeight", 300.0, height, 120.0 },
        { "clipboard.imageHeight", 64.5, height, 64.5 },
        { "clipboard.imageHeight", "tall", height, 40.0 },
        { "clipboard.imageHeight", NAN, height, 24.0 },
        { "clipboard.previewDelayMs", -50, delay, 0 },
        { "clipboard.previewDelayMs", 5000, delay, 2000 },
        { "clipboard.pinEdge", "Bottom", edge, "top" },
        { "clipboard.pinEdge", "left", edge, "top" },
        { "clipboard.pinEdge", "bottom", edge, "bottom" },
        { "clipboard.sortMode", "copyCount", sort, "copyCount" },
        { "clipboard.sortMode", "CopyCount", sort, "lastCopy" },
        { "clipboard.popupPosition", "screenCenter", position, "screenCenter" },
        { "clipboard.popupPosition", 1, position, "cursor" },
    };
    for (const auto& c : cases) {
        // A new store for every row, since several rows use the same key.
        UserDefaults d;
        d.set(c.key, c.stored);
        AppSettings s(d);
        EXPECT_EQ(c.read(s), c.expected) << c.key << " " << c.stored.toString().toStdString();
        EXPECT_TRUE(d.contains(c.key)); // the stored value is left alone
    }
}

TEST(ClipboardSettings, StoredBooleansAndList)
{
    UserDefaults d;
    d.set("clipboard.historyEnabled", false);
    d.set("clipboard.pasteAutomatically", 1); // not a Boolean
    d.set("clipboard.pasteWithoutFormatting", 1); // the lenient reading
    d.set("clipboard.saveImages", false);
    // A text is not a Boolean here, so "no" doesn't switch this off and the default of true stays.
    d.set("clipboard.ignoreConcealed", "no");
    d.set("clipboard.clearOnQuit", true);
    d.set("clipboard.ignoredApps", QVariantList { "org.keepassxc.KeePassXC", "com.example.app" });
    AppSettings s(d);
    EXPECT_FALSE(s.clipboardHistoryEnabled());
    EXPECT_FALSE(s.clipboardPasteAutomatically());
    EXPECT_TRUE(s.clipboardPasteWithoutFormatting());
    EXPECT_FALSE(s.clipboardSaveImages());
    EXPECT_TRUE(s.clipboardIgnoreConcealed());
    EXPECT_TRUE(s.clipboardClearOnQuit());
    EXPECT_EQ(s.clipboardIgnoredApps(), QStringList({ "org.keepassxc.KeePassXC", "com.example.app" }));
}

TEST(ClipboardSettings, OperationsClampAndStore)
{
    UserDefaults d;
    AppSettings s(d);
    // Each number below lies outside its range, mostly by one step, to pin the limits: 20 to 500
    // entries, a height of 24 to 120, a delay of 0 to 2000 ms.
    s.setClipboardHistoryLimit(0);
    EXPECT_EQ(d.typedInt("clipboard.historyLimit"), 20);
    s.setClipboardHistoryLimit(501);
    EXPECT_EQ(s.clipboardHistoryLimit(), 500);
    // NaN compares false with every limit, so it needs a defined result: the lower one, as on
    // load.
    s.setClipboardImageHeight(NAN);
    EXPECT_EQ(d.typedDouble("clipboard.imageHeight"), 24.0);
    s.setClipboardImageHeight(121);
    EXPECT_EQ(d.typedDouble("clipboard.imageHeight"), 120.0);
    s.setClipboardPreviewDelayMs(-1);
    EXPECT_EQ(d.typedInt("clipboard.previewDelayMs"), 0);
    s.setClipboardPreviewDelayMs(2001);
    EXPECT_EQ(d.typedInt("clipboard.previewDelayMs"), 2000);
    s.setClipboardPinEdge(ClipboardPinEdge::bottom);
    s.setClipboardSortMode(ClipboardSortMode::firstCopy);
    s.setClipboardPopupPosition(ClipboardPopupPosition::menuBar);
    EXPECT_EQ(d.typedString("clipboard.pinEdge"), "bottom");
    EXPECT_EQ(d.typedString("clipboard.sortMode"), "firstCopy");
    EXPECT_EQ(d.typedString("clipboard.popupPosition"), "menuBar");
}

TEST(ClipboardSettings, AddIgnoredApp)
{
    UserDefaults d;
    AppSettings s(d);
    // Trimmed before it is compared and stored, so the next call finds a duplicate and adds
    // nothing. The blank name is dropped, while "vault" differs in case and counts as another app.
    s.addIgnoredApp("  com.example.Vault\n");
    s.addIgnoredApp("com.example.Vault");
    s.addIgnoredApp("   ");
    s.addIgnoredApp("com.example.vault");
    const QStringList expected { "com.example.Vault", "com.example.vault" };
    EXPECT_EQ(s.clipboardIgnoredApps(), expected);
    const auto stored = d.typedArray("clipboard.ignoredApps");
    // Stops the test here if the key is missing, because the next line dereferences the optional.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(QVariant(*stored).toStringList(), expected);
    // Replaces the whole list, where addIgnoredApp extends it.
    s.setClipboardIgnoredApps({ "com.example.vault" });
    EXPECT_EQ(QVariant(*d.typedArray("clipboard.ignoredApps")).toStringList(), QStringList { "com.example.vault" });
}

TEST(ClipboardSettings, SwitchingTheHistoryOffAndOnRegistersTheCurrentChordAgain)
{
    UserDefaults d;
    AppSettings s(d);
    // The fake gets a pointer to the settings, so they are created first and outlive it.
    test::FakeSettingsClipboardHistory history(&s);
    s.setClipboardHistory(&history);
    // A chord other than the default, so that the last check can't pass by registering the default
    // again. The rest means nothing unless it was accepted, hence the assert.
    ASSERT_TRUE(s.setClipboardChord({ 9, 0x100 | 0x800 }));
    s.setClipboardHistoryEnabled(false);
    EXPECT_EQ(d.typedBool("clipboard.historyEnabled"), false);
    // Switching off releases the hot key, but the chord itself stays in the settings for the next
    // time.
    EXPECT_EQ(history.registered, std::nullopt);
    s.setClipboardHistoryEnabled(true);
    EXPECT_EQ(d.typedBool("clipboard.historyEnabled"), true);
    EXPECT_EQ(history.registered, (HotkeyChord { 9, 0x100 | 0x800 }));
}
