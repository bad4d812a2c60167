/*
 * Exercises the clipboard settings page against a real settings object and a real history store in
 * a temporary folder, with a recording history controller, an in-memory pasteboard and folder
 * measurements that finish only when a test says so. Tests usually seed the store or settings
 * first, then build and show the page, act on its controls, and compare the page, the settings and
 * the raw stored keys. The page and its model borrow the store and settings, so the page must go
 * first at teardown. Measurements start when the page is shown or the history changes, which fixes
 * the order in which promises are created.
 */
#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "design/DesignTokens.h"
#include "design/InkRows.h"
#include "design/InkButtons.h"
#include "design/InkGlyphString.h"
#include "design/InkSliders.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "input/ModifierFlags.h"
#include "input/QtKeyEvents.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "settings/ClipboardPageModel.h"
#include "settings/pages/ClipboardPage.h"
#include "settings/pages/InkShortcutRecorder.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QDir>
#include <QLineEdit>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Stands in for the history controller: answers registrations as told and counts them.
class FakeHistory final : public SettingsClipboardHistory {
public:
    bool registerHotKey(const HotkeyChord& chord) override
    {
        registered.push_back(chord);
        return accepts;
    }
    // Only records the call and changes no setting, so a changed enabled flag in a test cannot
    // have come from this fake.
    void setHistoryEnabled(bool enabled) override { enabledCalls.push_back(enabled); }
    // Set to false to play a desktop that refuses the shortcut.
    bool accepts = true;
    std::vector<HotkeyChord> registered;
    std::vector<bool> enabledCalls;
};

// The folder and the fake controller are declared before settings, which is given a pointer to the
// controller, and the page comes last. No page exists after SetUp: each test builds it once its
// starting state is in place.
class ClipboardPageTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // usable folder.
        ASSERT_TRUE(root.isValid());
        settings = std::make_unique<AppSettings>(*platform().defaults);
        settings->setClipboardHistory(&history);
        store = std::make_unique<ClipboardHistoryStore>(root.filePath(QStringLiteral("ClipboardHistory")), m_clock,
            settings.get());
        pasteboard = std::make_shared<MemoryPasteboard>();
    }
    void TearDown() override
    {
        // The page's model holds a plain pointer to the store, so the page is destroyed first.
        page.reset();
        store.reset();
        // The queue belongs to the class, not to one store, so it can still be drained after the
        // store is gone. This has to happen before root is destroyed with the fixture and removes
        // the folder.
        ClipboardHistoryStore::persistQueue().drain();
        LooksTest::TearDown();
    }
    ClipboardPage::Services services()
    {
        ClipboardPage::Services services;
        services.model.store = store.get();
        services.model.pasteboard = pasteboard;
        // Replaces the disk walk with a future that the test completes by hand. Each request adds
        // one folder name and one promise, so the number of promises is the number of walks asked
        // for.
        services.model.measureFolder = [this](const QString& folder) {
            measuredFolders << folder;
            // Held by pointer so that a promise keeps its address when the vector grows; tests and
            // the line below use references to it.
            promises.push_back(std::make_unique<QPromise<qint64>>());
            QPromise<qint64>& promise = *promises.back();
            // Started before the future is handed out, so the page receives a running measurement.
            // A promise that is destroyed unfinished cancels its future, and by then the page is
            // already gone.
            promise.start();
            return promise.future();
        };
        return services;
    }
    ClipboardPage& makePage()
    {
        // The new page is constructed before the assignment destroys the old one. Tests that need
        // a second page therefore call page.reset() first, so that two pages never watch the same
        // store.
        page = std::make_unique<ClipboardPage>(*settings, services());
        page->resize(820, 2400);
        return *page;
    }
    ClipboardPage& shownPage()
    {
        makePage();
        page->show();
        // EXPECT is used because ASSERT works only in functions that return void, and this one
        // returns the page.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return *page;
    }
    ClipboardItem add(const QString& text)
    {
        // The fingerprint is derived from the text, \"one\" giving \"fp-one\", so different texts
        // count as different items.
        auto item = store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt,
            std::nullopt, QStringLiteral("fp-") + text);
        EXPECT_TRUE(item.has_value());
        return *item;
    }
    static void finish(QPromise<qint64>& promise, qint64 bytes)
    {
        promise.addResult(bytes);
        promise.finish();
        // The result reaches the page through the event loop. The second pass delivers work that
        // was queued during the first, before the caller looks at the page.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    static void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        // Clicks the horizontal middle but at most 10 down, so a tall widget is hit near its top:
        // a height of 44 gives y = 10, a height of 16 gives y = 8.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, std::min(widget->height() / 2, 10)));
    }
    UserDefaults& defaults() { return *platform().defaults; }

    QTemporaryDir root;
    FakeHistory history;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ClipboardHistoryStore> store;
    std::shared_ptr<MemoryPasteboard> pasteboard;
    QStringList measuredFolders;
    std::vector<std::unique_ptr<QPromise<qint64>>> promises;
    std::unique_ptr<ClipboardPage> page;
};

KeyEvent key(std::uint32_t code, std::uint64_t flags = 0) { return { code, flags, 0, false }; }

} // namespace

TEST_F(ClipboardPageTest, TheClearButtonArmsOnTheFirstPressAndClearsEverythingOnTheSecond)
{
    // Both rounds share one store and one settings object. The second starts clean because the
    // first ends with an empty history and a destroyed page.
    for (bool alsoSystem : { false, true }) {
        SCOPED_TRACE(alsoSystem ? "system clipboard too" : "history only");
        add(QStringLiteral("one"));
        const ClipboardItem pinned = add(QStringLiteral("two"));
        store->togglePin(pinned.id);
        settings->setClipboardClearSystemClipboard(alsoSystem);
        pasteboard->setString(QStringLiteral("on the clipboard"));
        ClipboardPage& shown = shownPage();
        ASSERT_EQ(shown.pinRows().size(), 1);

        // The first press may change only the label. Both items, the pinned one included, must
        // still be there and no status is shown.
        click(shown.clearButton());
        EXPECT_EQ(shown.clearButton()->text(), QStringLiteral("Click again to confirm"));
        EXPECT_EQ(store->items().size(), 2);
        EXPECT_TRUE(shown.statusLine()->isHidden());

        click(shown.clearButton());
        EXPECT_TRUE(store->items().isEmpty()) << "pinned items go too";
        EXPECT_EQ(shown.clearButton()->text(), QStringLiteral("Clear history"));
        EXPECT_FALSE(shown.statusLine()->isHidden());
        EXPECT_EQ(shown.statusLine()->text(), QStringLiteral("History cleared."));
        EXPECT_TRUE(shown.pinRows().isEmpty());
        EXPECT_FALSE(shown.pinsEmptyText()->isHidden());
        // The system clipboard is emptied only in the round where the setting is on; otherwise the
        // string set above survives.
        EXPECT_EQ(pasteboard->string().has_value(), !alsoSystem);
        // Holds in both rounds, whether or not the pasteboard was cleared along with the history.
        EXPECT_EQ(store->ownWrites().suppressWatcher, 0);
        // Drops the page before the next round builds its own, which must begin with the button
        // unarmed.
        page.reset();
    }
}

TEST_F(ClipboardPageTest, AddingAnIgnoredAppTrimsItAndADraftOfSpacesKeepsAddDisabled)
{
    ClipboardPage& shown = shownPage();
    QLineEdit* field = shown.ignoreField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("KeePassXC"));
    EXPECT_FALSE(shown.addButton()->isEnabled());

    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(shown.addButton()->isEnabled());
    // Return has to obey the same rule as the disabled button, since a key press does not go
    // through the button.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(settings->clipboardIgnoredApps().isEmpty());
    EXPECT_EQ(field->text(), QStringLiteral("   ")) << "a refused draft stays as typed";
    // Tabs are given to the model directly, because a Tab typed into the field would be taken as a
    // focus key.
    shown.model().setIgnoreDraft(QStringLiteral("\t \t"));
    EXPECT_FALSE(shown.model().canSubmitIgnoreDraft());

    field->clear();
    QTest::keyClicks(field, QStringLiteral("  KeePassXC "));
    EXPECT_TRUE(shown.addButton()->isEnabled());
    click(shown.addButton());
    // Spaces are cut from both ends before storing, and the list is checked through the getter as
    // well as in the raw key.
    EXPECT_EQ(settings->clipboardIgnoredApps(), QStringList { QStringLiteral("KeePassXC") });
    EXPECT_EQ(defaults().object(SettingsKeys::clipboardIgnoredApps).toStringList(), QStringList { QStringLiteral("KeePassXC") });
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(shown.addButton()->isEnabled());

    // Already listed: nothing is added, the field still empties.
    QTest::keyClicks(field, QStringLiteral("KeePassXC"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(settings->clipboardIgnoredApps().size(), 1);
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(ClipboardPageTest, RemovingAnIgnoredAppDropsEveryEqualEntryAndOnlyThose)
{
    // The setter keeps duplicates, so four entries give four rows. Comparison is case-sensitive:
    // removing \"keepassxc\" drops the first and third entries, while \"KeePassXC\" stays.
    settings->setClipboardIgnoredApps({ "keepassxc", "Signal", "keepassxc", "KeePassXC" });
    ClipboardPage& shown = shownPage();
    const QList<QAbstractButton*> removes = shown.removeButtons();
    ASSERT_EQ(removes.size(), 4);
    EXPECT_EQ(removes[0]->accessibleName(), QStringLiteral("Remove keepassxc"));

    click(removes[0]);
    const QStringList expected { "Signal", "KeePassXC" };
    EXPECT_EQ(settings->clipboardIgnoredApps(), expected);
    EXPECT_EQ(defaults().object(SettingsKeys::clipboardIgnoredApps).toStringList(), expected);
    // Lets queued work run before the rows are counted again. The buttons in removes date from
    // before the click and must not be used from here on.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.removeButtons().size(), 2);
}

TEST_F(ClipboardPageTest, SwitchesStoreTheirKeysAndTheEnableSwitchGoesThroughTheController)
{
    ClipboardPage& shown = shownPage();
    // Each row ties a visible title to its stored key and its getter. A switch wired to the wrong
    // key fails in its own row, which the trace names.
    const struct {
        const char* title;
        QLatin1StringView key;
        bool (AppSettings::*get)() const;
    } rows[] = {
        { "Save files", SettingsKeys::clipboardSaveFiles, &AppSettings::clipboardSaveFiles },
        { "Save images", SettingsKeys::clipboardSaveImages, &AppSettings::clipboardSaveImages },
        { "Save text", SettingsKeys::clipboardSaveText, &AppSettings::clipboardSaveText },
        { "Paste automatically", SettingsKeys::clipboardPasteAutomatically, &AppSettings::clipboardPasteAutomatically },
        { "Paste without formatting", SettingsKeys::clipboardPasteWithoutFormatting,
            &AppSettings::clipboardPasteWithoutFormatting },
        { "Show search field", SettingsKeys::clipboardShowSearchField, &AppSettings::clipboardShowSearchField },
        { "Show footer", SettingsKeys::clipboardShowFooter, &AppSettings::clipboardShowFooter },
        { "Ignore concealed and password types", SettingsKeys::clipboardIgnoreConcealed,
            &AppSettings::clipboardIgnoreConcealed },
        { "Pause capture", SettingsKeys::clipboardCapturePaused, &AppSettings::clipboardCapturePaused },
        { "Clear history on quit", SettingsKeys::clipboardClearOnQuit, &AppSettings::clipboardClearOnQuit },
        { "Also clear system clipboard", SettingsKeys::clipboardClearSystemClipboard,
            &AppSettings::clipboardClearSystemClipboard },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        InkToggleRow* toggle = shown.toggle(QString::fromUtf8(row.title));
        ASSERT_NE(toggle, nullptr);
        // The starting value is read, not assumed, so the loop works for switches that are on by
        // default and for those that are off.
        const bool before = ((*settings).*row.get)();
        click(toggle);
        EXPECT_EQ(((*settings).*row.get)(), !before);
        // The key must exist as a real bool after the click; a getter falling back to its default
        // would not satisfy this.
        ASSERT_TRUE(defaults().typedBool(row.key).has_value());
        EXPECT_EQ(*defaults().typedBool(row.key), !before);
    }
    EXPECT_EQ(defaults().typedBool(SettingsKeys::clipboardSaveFiles), false) << "on by default, so one click stores false";

    InkToggleRow* enable = shown.toggle(QStringLiteral("Enable clipboard history"));
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->detail(), QStringLiteral("⇧⌘C opens the panel."));
    const bool wasOn = settings->clipboardHistoryEnabled();
    click(enable);
    EXPECT_EQ(settings->clipboardHistoryEnabled(), !wasOn);
    EXPECT_EQ(defaults().typedBool(SettingsKeys::clipboardHistoryEnabled), !wasOn);
    // Exactly one call with the new value: the controller is told once per click, in addition to
    // the stored setting.
    EXPECT_EQ(history.enabledCalls, std::vector { !wasOn });
}

TEST_F(ClipboardPageTest, RadiosWriteTheirRawValues)
{
    ClipboardPage& shown = shownPage();
    // The stored string is separate from the label: \"Near tray icon\" is saved as \"menuBar\".
    // Rewording a label must leave the raw value alone, or saved choices would no longer be
    // recognised.
    const struct {
        const char* group;
        int option;
        QString label;
        QLatin1StringView key;
        QString raw;
    } picks[] = {
        { "Popup position", 1, QStringLiteral("Near tray icon"), SettingsKeys::clipboardPopupPosition, "menuBar" },
        { "Sort by", 2, QStringLiteral("Number of copies"), SettingsKeys::clipboardSortMode, "copyCount" },
        { "Pinned section", 1, QStringLiteral("Pin to bottom"), SettingsKeys::clipboardPinEdge, "bottom" },
    };
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.group);
        InkRadioGroup* group = shown.radioGroup(QString::fromUtf8(pick.group));
        ASSERT_NE(group, nullptr);
        InkRadioOption* option = group->optionViews().at(pick.option);
        EXPECT_EQ(option->text(), pick.label);
        click(option);
        EXPECT_EQ(defaults().stringValue(pick.key), pick.raw);
    }
    // Reads the same choices back as enum values, so writing and parsing the raw strings must
    // agree.
    EXPECT_EQ(settings->clipboardPopupPosition(), ClipboardPopupPosition::menuBar);
    EXPECT_EQ(settings->clipboardSortMode(), ClipboardSortMode::copyCount);
    EXPECT_EQ(settings->clipboardPinEdge(), ClipboardPinEdge::bottom);
}

TEST_F(ClipboardPageTest, SteppersAndTheSliderKeepToTheirRangesAndSteps)
{
    ClipboardPage& shown = shownPage();
    InkStepper* limit = shown.historyLimitStepper();
    // The step is 10 and the floor 20, so the first decrement goes from 30 to 20 and the second
    // changes nothing.
    settings->setClipboardHistoryLimit(30);
    limit->decrement();
    EXPECT_EQ(settings->clipboardHistoryLimit(), 20);
    limit->decrement();
    EXPECT_EQ(settings->clipboardHistoryLimit(), 20);
    EXPECT_FALSE(limit->minusButton()->isEnabled());
    limit->increment();
    EXPECT_EQ(settings->clipboardHistoryLimit(), 30);
    EXPECT_EQ(defaults().typedInt(SettingsKeys::clipboardHistoryLimit), 30);
    EXPECT_EQ(limit->valueText(), QStringLiteral("30 items"));
    // Sixty steps from 30 would reach 630, so the value must stop at 500 and the plus button must
    // switch off.
    for (int i = 0; i < 60; ++i)
        limit->increment();
    EXPECT_EQ(settings->clipboardHistoryLimit(), 500);
    EXPECT_FALSE(limit->plusButton()->isEnabled());

    InkStepper* delay = shown.previewDelayStepper();
    // Two presses from 1950 have to end at exactly 2000, and two from 50 at exactly 0, never past
    // either end.
    settings->setClipboardPreviewDelayMs(1950);
    delay->increment();
    delay->increment();
    EXPECT_EQ(settings->clipboardPreviewDelayMs(), 2000);
    settings->setClipboardPreviewDelayMs(50);
    delay->decrement();
    delay->decrement();
    EXPECT_EQ(settings->clipboardPreviewDelayMs(), 0);
    EXPECT_EQ(delay->valueText(), QStringLiteral("0 ms"));

    InkSlider* height = shown.imageHeightSlider()->slider();
    // Candidates are rounded to whole points, 57.6 becoming 58, and then held between 24 and 120.
    height->setCandidate(57.6);
    EXPECT_EQ(settings->clipboardImageHeight(), 58);
    EXPECT_EQ(shown.imageHeightSlider()->valueText(), QStringLiteral("58 pt"));
    height->setCandidate(500);
    EXPECT_EQ(settings->clipboardImageHeight(), 120);
    height->setCandidate(3);
    EXPECT_EQ(settings->clipboardImageHeight(), 24);
}

TEST_F(ClipboardPageTest, TheSizeReadsMeasuringUntilTheFirstMeasurementAndKeepsTheLastWhileTheNextRuns)
{
    add(QStringLiteral("one"));
    // Built but not shown, to prove that construction alone starts no walk; showing the page then
    // starts exactly one.
    ClipboardPage& built = makePage();
    EXPECT_TRUE(promises.empty()) << "nothing is walked before the page shows";
    built.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&built));
    ASSERT_EQ(promises.size(), 1u);
    EXPECT_EQ(measuredFolders.value(0), store->folder());
    EXPECT_EQ(built.historySizeRow()->detail(), QStringLiteral("On disk: measuring…. Pinned items are kept."));

    finish(*promises[0], 1500);
    EXPECT_EQ(built.historySizeRow()->detail(),
        QStringLiteral("On disk: ") + ClipboardPageModel::formattedBytes(1500) + QStringLiteral(". Pinned items are kept."));
    // 1500 bytes are given in kB, which counts in thousands, not in units of 1024.
    EXPECT_TRUE(ClipboardPageModel::formattedBytes(1500).contains(QStringLiteral("kB"))) << "decimal units";

    // A pin changes no count and no first item: nothing is walked again.
    store->togglePin(store->items().first().id);
    EXPECT_EQ(promises.size(), 1u);
    // A new item changes the count, so a second walk starts while the first result stays on
    // display.
    add(QStringLiteral("two"));
    ASSERT_EQ(promises.size(), 2u);
    EXPECT_EQ(built.model().diskBytes(), 1500) << "the last size stays while the next one is measured";
}

TEST_F(ClipboardPageTest, AnOlderMeasurementThatFinishesLastIsNotShown)
{
    for (int i = 0; i < 3; ++i)
        add(QStringLiteral("item %1").arg(i));
    ClipboardPage& shown = shownPage();
    ASSERT_EQ(promises.size(), 1u);
    store->clear(false); // the history empties while the first walk still runs
    // Clearing starts a new walk without waiting for the running one, so two measurements are now
    // open at once.
    ASSERT_EQ(promises.size(), 2u);

    // Finished in reverse order on purpose. The model has to know which request is the latest;
    // taking whatever arrives last would show 90,000 bytes for an empty history.
    finish(*promises[1], 0);
    EXPECT_EQ(shown.model().diskBytes(), 0);
    finish(*promises[0], 90'000);
    EXPECT_EQ(shown.model().diskBytes(), 0) << "the stale size from before the clear";
    EXPECT_EQ(shown.historySizeRow()->detail(),
        QStringLiteral("On disk: ") + ClipboardPageModel::formattedBytes(0) + QStringLiteral(". Pinned items are kept."));
}

TEST_F(ClipboardPageTest, TheFolderIsReallyMeasuredOffTheGuiThread)
{
    add(QStringLiteral("some text"));
    // Waits for the item to be written, so that the folder has its final size before it is
    // measured twice, once by the model and once directly.
    ClipboardHistoryStore::persistQueue().drain();
    // With an empty measureFolder the model does its own measuring, so the fixture's promises play
    // no part here.
    ClipboardPageModel model(*settings, { .store = store.get(), .pasteboard = pasteboard, .measureFolder = {} });
    model.setOnScreen(true);
    const qint64 expected = directoryByteSize(store->folder());
    ASSERT_GT(expected, 0);
    // Keeps the event loop running for up to five seconds, which lets a result from another thread
    // reach the model.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.diskBytes().has_value(); }, 5000));
    EXPECT_EQ(model.diskBytes(), expected);
}

TEST_F(ClipboardPageTest, CapturedKeysAreCheckedWithTheirMessages)
{
    using namespace EventFlags;
    // Key 97 without modifiers is the start chord, so the row that captures it below must be
    // refused.
    ASSERT_TRUE(settings->setChord({ 97, 0 })); // F6
    const HotkeyChord before = settings->clipboardChord();
    const struct {
        const char* name;
        KeyEvent event;
        // Empty means that no message may appear. Escape has neither a message nor a stored chord:
        // it simply ends listening.
        std::optional<QString> message;
        // Modifiers are stored in another form than the event flags: Shift alone is 0x200, and
        // Shift with Command is 0x300, so Command adds 0x100.
        std::optional<HotkeyChord> stored; // none: the chord stays
    } cases[] = {
        { "Escape", key(53), std::nullopt, std::nullopt },
        { "a bare letter", key(0), QStringLiteral("Add at least one modifier or use a function key."), std::nullopt },
        { "the solo key", key(63), QStringLiteral("Add at least one modifier or use a function key."), std::nullopt },
        { "a bare F5", key(96), std::nullopt, HotkeyChord { 96, 0 } },
        { "Super+Space", key(49, command), QStringLiteral("Command-Space and Option-Command-Space stay with the system."),
            std::nullopt },
        { "Alt+Super+Space", key(49, command | option),
            QStringLiteral("Command-Space and Option-Command-Space stay with the system."), std::nullopt },
        { "Shift+Super+Space", key(49, command | shift), std::nullopt, HotkeyChord { 49, 0x300 } },
        { "Shift with a letter", key(9, shift), std::nullopt, HotkeyChord { 9, 0x200 } },
        { "the start chord", key(97), QStringLiteral("Could not register."), std::nullopt },
        { "Ctrl+Alt+ö, a key outside the US table",
            keyEventFromQt(QKeyEvent(QEvent::KeyPress, Qt::Key_Odiaeresis, Qt::ControlModifier | Qt::AltModifier)),
            QStringLiteral("That key can't be used in a shortcut: pick a letter, a digit or a function key."), std::nullopt },
    };
    ClipboardPage& shown = shownPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted rows change the chord, so each case starts again from the same one.
        settings->setClipboardChord(before);
        click(shown.recorder());
        ASSERT_TRUE(shown.model().captureChord());
        EXPECT_TRUE(shown.recorder()->isListening());
        EXPECT_TRUE(shown.capture()->isActive());
        EXPECT_TRUE(shown.capture()->isCapturing());
        EXPECT_FALSE(shown.capture()->reportsSoloKey());

        // Hands the event straight to the capture, so the cases do not depend on how the platform
        // delivers keys.
        shown.capture()->onKey(c.event);
        // One key ends listening whether it was accepted, refused or Escape; trying again takes
        // another press of the recorder.
        EXPECT_FALSE(shown.model().captureChord());
        EXPECT_FALSE(shown.recorder()->isListening());
        EXPECT_FALSE(shown.capture()->isActive());
        // Also shows that old messages go away: the bare F5 follows a refused key and must leave
        // none.
        EXPECT_EQ(shown.model().message(), c.message);
        EXPECT_EQ(shown.statusLine()->isHidden(), !c.message.has_value());
        EXPECT_EQ(settings->clipboardChord(), c.stored.value_or(before));
        EXPECT_EQ(shown.recorder()->keys(), settings->clipboardChord().keycaps());
    }
}

TEST_F(ClipboardPageTest, RefusedRegistrationAndResetMessages)
{
    ClipboardPage& shown = shownPage();
    ASSERT_TRUE(settings->clipboardHistoryEnabled());
    // From here the controller refuses each registration, so the captured chord must not replace
    // the default one.
    history.accepts = false;
    click(shown.recorder());
    shown.capture()->onKey(key(9, EventFlags::control | EventFlags::shift));
    EXPECT_EQ(shown.model().message(), QStringLiteral("Could not register."));
    EXPECT_EQ(settings->clipboardChord(), ClipboardPageModel::defaultChord());

    // A press of the recorder removes the message and listens again.
    click(shown.recorder());
    EXPECT_FALSE(shown.model().message().has_value());
    // The reset is pressed while the recorder listens and the controller still refuses. It reports
    // the refusal with its own wording, not the recorder's.
    click(shown.resetButton());
    EXPECT_FALSE(shown.model().captureChord()) << "the reset ends listening";
    EXPECT_EQ(shown.model().message(), QStringLiteral("The desktop would not register the shortcut."));

    history.accepts = true;
    settings->setClipboardChord({ 96, 0 });
    // The switch's detail text is made from the current chord and changes with it, without a new
    // page.
    EXPECT_EQ(shown.toggle(QStringLiteral("Enable clipboard history"))->detail(),
        HotkeyChord({ 96, 0 }).displayString() + QStringLiteral(" opens the panel."));
    click(shown.resetButton());
    EXPECT_FALSE(shown.model().message().has_value());
    EXPECT_EQ(settings->clipboardChord(), ClipboardPageModel::defaultChord());
    // The default chord ⇧⌘C is stored as two numbers, key code 8 and modifiers 0x300, the same
    // Shift and Command sum as in the capture cases.
    EXPECT_EQ(defaults().typedInt(SettingsKeys::clipboardChordKeyCode), 8);
    EXPECT_EQ(defaults().typedInt(SettingsKeys::clipboardChordModifiers), 0x300);
}

TEST_F(ClipboardPageTest, PinnedItemsGetEditorRowsThatStoreOnSaveAndFollowPinningAtOnce)
{
    const ClipboardItem first = add(QStringLiteral("first"));
    const ClipboardItem second = add(QStringLiteral("second"));
    ClipboardPage& shown = shownPage();
    EXPECT_TRUE(shown.pinRows().isEmpty());
    EXPECT_FALSE(shown.pinsEmptyText()->isHidden());
    EXPECT_EQ(shown.pinsEmptyText()->text(), QStringLiteral("No pinned items yet."));

    store->togglePin(first.id);
    ASSERT_EQ(shown.pinRows().size(), 1);
    EXPECT_TRUE(shown.pinsEmptyText()->isHidden());
    PinEditorRow* row = shown.pinRows().first();
    EXPECT_EQ(row->keyField()->accessibleName(), QStringLiteral("Pin key"));
    EXPECT_EQ(row->titleField()->placeholderText(), QStringLiteral("Title"));
    QTest::keyClicks(row->titleField(), QStringLiteral("  Greeting  "));
    // The key draft \" gx\" is reduced on saving: the space is cut, only the first letter is kept
    // and it becomes a capital, giving \"G\".
    QTest::keyClicks(row->keyField(), QStringLiteral(" gx"));
    QTest::keyClick(row->keyField(), Qt::Key_Return);
    EXPECT_FALSE(store->items()[0].pinKey.has_value()) << "only Save stores";
    click(row->saveButton());
    // Finds the item by id, so the checks do not depend on where pinning puts it in the list. An
    // unknown id gives an empty item.
    const auto stored = [&](const QUuid& id) {
        for (const ClipboardItem& item : store->items())
            if (item.id == id)
                return item;
        return ClipboardItem();
    };
    EXPECT_EQ(stored(first.id).pinTitle, QStringLiteral("Greeting"));
    EXPECT_EQ(stored(first.id).pinKey, QStringLiteral("G"));
    EXPECT_EQ(row->keyField()->text(), QStringLiteral(" gx")) << "the fields keep what was typed";

    // Another pin keeps this row (and its fields); a new row loads the stored form.
    store->togglePin(second.id);
    ASSERT_EQ(shown.pinRows().size(), 2);
    // The very same row object must survive, because rebuilding the rows would throw away text
    // that is typed but not saved.
    EXPECT_TRUE(shown.pinRows().contains(row));
    // Ends the life of shown and row. The new page has to fill its fields from the store, so it
    // shows the reduced forms.
    page.reset();
    ClipboardPage& again = shownPage();
    ASSERT_EQ(again.pinRows().size(), 2);
    for (PinEditorRow* each : again.pinRows())
        if (each->item().id == first.id) {
            EXPECT_EQ(each->titleField()->text(), QStringLiteral("Greeting"));
            EXPECT_EQ(each->keyField()->text(), QStringLiteral("G"));
        }

    // A blank title removes the custom one.
    for (PinEditorRow* each : again.pinRows())
        if (each->item().id == first.id) {
            // Spaces alone count as blank after trimming, so the title is removed, not stored as
            // an empty string.
            each->titleField()->setText(QStringLiteral("   "));
            click(each->saveButton());
        }
    EXPECT_FALSE(stored(first.id).pinTitle.has_value());

    store->togglePin(first.id);
    ASSERT_EQ(again.pinRows().size(), 1);
    EXPECT_EQ(again.pinRows().first()->item().id, second.id);
}

TEST_F(ClipboardPageTest, ThePageRendersAtBothRatios)
{
    settings->setClipboardIgnoredApps({ "KeePassXC" });
    // Added and pinned before the page is shown, so there is a single measurement to finish,
    // promises[0].
    store->togglePin(add(QStringLiteral("a pinned greeting")).id);
    ClipboardPage& shown = shownPage();
    finish(*promises[0], 48'200);
    click(shown.clearButton()); // armed: the longer label
    QCoreApplication::processEvents();
    // The confirm label is longer than the normal one, so the button must have grown to at least
    // its new size hint.
    EXPECT_GE(shown.clearButton()->width(), shown.clearButton()->sizeHint().width());
    EXPECT_EQ(shown.pinRows().first()->keyField()->width(), 28);
    EXPECT_EQ(shown.pinRows().first()->titleField()->width(), 140);
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage image = renderWidget(shown, ratio);
        EXPECT_EQ(image.size(), shown.size() * ratio);
        saveGallery(image, QStringLiteral("clipboard-page-@%1x").arg(int(ratio)));

        // The reset button: paper face, a 2-pt outline at its leading edge, and ink in its label.
        QAbstractButton* reset = shown.resetButton();
        // Samples are taken in page points, so the button's corner is mapped to the page first;
        // pixelAt is given the same points at both ratios.
        const QPointF origin = reset->mapTo(&shown, QPointF(0, 0));
        // Uses the face height instead of the widget height, because the shadow lies below the
        // face.
        const QRectF face(origin, QSizeF(reset->width(), InkSecondaryFace::height));
        // Half a point in from the left lies inside the 2-pt outline, while the next sample, 5
        // points in from both edges, is already past it on the paper.
        EXPECT_TRUE(near(pixelAt(image, face.topLeft() + QPointF(0.5, face.height() / 2)), Ink::border.current(), 24));
        EXPECT_TRUE(near(pixelAt(image, face.topLeft() + QPointF(5, 5)), Ink::paper.current(), 8));
        // Counts inside an inset area so that the outline is left out. The required number of ink
        // pixels grows with the ratio, from 10 to 20.
        EXPECT_GT(countToward(image, face.adjusted(8, 4, -8, -4), Ink::paper.current(), Ink::ink.current()), 10 * ratio);
        // The shadow stands under the face.
        EXPECT_TRUE(near(pixelAt(image, QPointF(face.center().x(), face.bottom() + Ink::paneDepth / 2)),
            Ink::paneShadow.current(), 24));
    }
    // Rendering and saving images must not disarm the button.
    EXPECT_EQ(shown.clearButton()->text(), QStringLiteral("Click again to confirm"));
    EXPECT_GE(shown.resetButton()->width(), int(InkGlyphString::idealSize(QStringLiteral("Reset to ⇧⌘C"), 11).width()));
}
