/*
 * Checks how the panel's column of items follows from a plain state value. Most tests start from
 * idleState, change a few fields, pass the result to MenuBarPanelModel::build and compare the
 * column as text or its rows by command. The hint text and the theme cycle are tested as functions
 * of their arguments alone. The last test builds a live model on stored settings, and checks that
 * it reads the style in effect and signals a change.
 */
#include "menubar/MenuBarPanelModel.h"

#include "app/AppSettings.h"
#include "app/UpdateController.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Modifier bits and key codes as HotkeyChord takes them, key first: { keyC, cmd | shift } appears
// in the rows as ⇧⌘C.
constexpr std::uint32_t opt = 0x800, ctrl = 0x1000, cmd = 0x100, shift = 0x200;
constexpr std::uint32_t space = 49, keyC = 8, f5 = 96;

// One line per element: "[]" header, "--" divider, "row: title" ("row(off): …" when disabled),
// "caption: text".
QStringList describe(const QList<MenuBarPanelItem>& items)
{
    QStringList lines;
    for (const MenuBarPanelItem& item : items) {
        // Only the kind, the text and a row's disabled flag reach the output. A change to command
        // or staysOpen does not show here, so those two have a test of their own.
        switch (item.kind) {
        case MenuBarPanelItem::Kind::header: lines << "[]"; break;
        case MenuBarPanelItem::Kind::divider: lines << "--"; break;
        case MenuBarPanelItem::Kind::caption: lines << "caption: " + item.text; break;
        case MenuBarPanelItem::Kind::row: lines << QString(item.disabled ? "row(off): " : "row: ") + item.text; break;
        }
    }
    return lines;
}

// Baseline for the column tests: idle, with no last session, cancel chord or status line. Fields
// not set here keep their defaults, among them clipboard history, which kTail expects to be on.
MenuBarPanelState idleState()
{
    MenuBarPanelState s;
    s.phase = SessionPhase::idle();
    s.chord = HotkeyChord::fnAlone();
    s.behavior = HotkeyBehavior::holdAndDoubleTap;
    s.clipboardChord = { keyC, cmd | shift };
    s.appearance = AppAppearance::system;
    s.version = "1.0.1 (10)";
    return s;
}

// The part below the session rows. It opens with a divider, so it can follow either the head or
// the block for the last session; cases that differ here edit a copy.
const QStringList kTail {
    "--", "row: theme: system", "--", "row: Clipboard history (⇧⌘C)", "row: Clipboard settings…", "--",
    "caption: 1.0.1 (10)", "row(off): Check for Updates…", "row: quit tolvane",
};

// The top of the column, where only the session row varies. The caption depends on the chord and
// behavior set in idleState, so a change there has to be made here too.
QStringList head(const QString& sessionRow)
{
    return { "[]", "row: open tolvane", "--", sessionRow, "caption: Tap Right Ctrl to toggle · hold to talk" };
}

} // namespace

TEST(MenuBarPanelModel, TheColumnFollowsThePhaseTheLastSessionAndTheSettings)
{
    struct Case {
        const char* name;
        // Runs on a fresh idleState for each case, so no case sees the changes of another.
        std::function<void(MenuBarPanelState&)> change;
        QStringList expected;
    };
    const QString url = "/home/u/Documents/Scrivolt/2026-12-16 10.00.00";
    // Sets both halves of a saved session, which bring in different rows: the payload gives Copy
    // Last Again, the folder gives Paste Image and Text and Show Last Session.
    const auto lastSession = [url](MenuBarPanelState& s) {
        s.lastSessionURL = url;
        s.hasLastSessionPayload = true;
    };
    // Builds the case for a phase in which the session can be neither started nor stopped. All of
    // its session rows are off, whereas recording leaves Stop Session and the file manager row
    // enabled.
    const auto busy = [lastSession](SessionPhase phase, const QString& status) {
        // Captures by value, because the change runs long after the parameters phase and status
        // are gone.
        return Case { "", [=](MenuBarPanelState& s) {
                         lastSession(s);
                         s.phase = phase;
                         s.statusLine = status;
                     },
            head("row(off): Start Session") + QStringList { "caption: " + status, "--", "row(off): Copy Last Again",
                "row(off): Paste Image and Text (⌃⌥V)", "row(off): Show Last Session in File Manager" } + kTail };
    };
    std::vector<Case> cases {
        { "idle with no session yet", [](MenuBarPanelState&) { }, head("row: Start Session") + kTail },
        { "recording after a saved session",
            [&](MenuBarPanelState& s) {
                lastSession(s);
                s.phase = SessionPhase::recording();
                s.statusLine = "Recording";
            },
            head("row: Stop Session") + QStringList { "caption: Recording", "--", "row(off): Copy Last Again",
                "row(off): Paste Image and Text (⌃⌥V)", "row: Show Last Session in File Manager" } + kTail },
        { "idle after a saved session", lastSession,
            head("row: Start Session") + QStringList { "--", "row: Copy Last Again",
                "row: Paste Image and Text (⌃⌥V)", "row: Show Last Session in File Manager" } + kTail },
        { "a payload without a folder", [](MenuBarPanelState& s) { s.hasLastSessionPayload = true; },
            head("row: Start Session") + QStringList { "--", "row: Copy Last Again" } + kTail },
        { "a folder without a payload", [url](MenuBarPanelState& s) { s.lastSessionURL = url; },
            head("row: Start Session") + QStringList { "--", "row: Paste Image and Text (⌃⌥V)",
                "row: Show Last Session in File Manager" } + kTail },
        { "a cancel chord", [](MenuBarPanelState& s) { s.cancelChord = HotkeyChord { 53, opt }; },
            head("row: Start Session") + QStringList { "caption: Cancel: ⌥Esc" } + kTail },
        { "an empty status line leaves no gap", [](MenuBarPanelState& s) { s.statusLine = QString(); },
            head("row: Start Session") + kTail },
        { "history off keeps the settings row",
            [](MenuBarPanelState& s) { s.clipboardHistoryEnabled = false; },
            [] {
                // The lambda is called on the spot, so an edited copy of kTail can stand inside
                // the initializer.
                QStringList tail = kTail;
                tail.removeAll("row: Clipboard history (⇧⌘C)");
                return head("row: Start Session") + tail;
            }() },
        { "an updater that can check, the dark theme",
            [](MenuBarPanelState& s) {
                s.canCheckForUpdates = true;
                s.appearance = AppAppearance::dark;
            },
            [] {
                QStringList tail = kTail;
                // indexOf gives -1 when the text is not found, which is no valid index for
                // replace, so this string has to match kTail word for word.
                tail.replace(tail.indexOf("row: theme: system"), "row: theme: dark");
                tail.replace(tail.indexOf("row(off): Check for Updates…"), "row: Check for Updates…");
                return head("row: Start Session") + tail;
            }() },
    };
    // These phases share one expected column apart from the caption. The status text is handed in
    // ready-made, so "42%" is not worked out from 0.42 here.
    for (const auto& [phase, status] : std::vector<std::pair<SessionPhase, QString>> {
             { SessionPhase::finishing(), "Saving" }, { SessionPhase::preparingModel(), "Preparing model" },
             { SessionPhase::downloading(0.42), "Downloading model 42%" }, { SessionPhase::transcribing(), "Transcribing" } }) {
        Case c = busy(phase, status);
        c.name = "busy";
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        MenuBarPanelState state = idleState();
        c.change(state);
        // Joined into one multi-line string on each side, so that a mismatch is printed as a
        // line-by-line difference. The phase description tells apart the cases that share the name
        // "busy".
        EXPECT_EQ(describe(MenuBarPanelModel::build(state)).join('\n').toStdString(), c.expected.join('\n').toStdString())
            << c.name << " " << state.phase.description().toStdString();
    }
}

TEST(MenuBarPanelModel, OnlyTheThemeRowStaysOpenAndEveryRowHasItsCommand)
{
    MenuBarPanelState state = idleState();
    // With both the folder and the payload set, all three rows for the last session are present
    // and their commands get checked.
    state.lastSessionURL = "/tmp/s";
    state.hasLastSessionPayload = true;
    // Keyed by text, so the comparison ignores the order of the rows, and two rows with the same
    // text would count as one.
    QMap<QString, MenuCommand> commands;
    for (const MenuBarPanelItem& item : MenuBarPanelModel::build(state)) {
        if (item.kind != MenuBarPanelItem::Kind::row)
            continue;
        // Comparing the two booleans checks both directions: the theme row must stay open, and any
        // other row must not.
        EXPECT_EQ(item.staysOpen, item.command == MenuCommand::cycleAppearance) << item.text.toStdString();
        commands.insert(item.text, item.command);
    }
    const QMap<QString, MenuCommand> expected {
        { "open tolvane", MenuCommand::openApp },
        { "Start Session", MenuCommand::toggleSession },
        { "Copy Last Again", MenuCommand::copyLastSession },
        { "Paste Image and Text (⌃⌥V)", MenuCommand::pasteLastSession },
        { "Show Last Session in File Manager", MenuCommand::revealLastSession },
        { "theme: system", MenuCommand::cycleAppearance },
        { "Clipboard history (⇧⌘C)", MenuCommand::toggleClipboardHistory },
        { "Clipboard settings…", MenuCommand::clipboardSettings },
        { "Check for Updates…", MenuCommand::checkForUpdates },
        { "quit tolvane", MenuCommand::quit },
    };
    // Comparing whole maps also catches a row that is missing from the table or one that the panel
    // no longer has.
    EXPECT_EQ(commands, expected);
}

TEST(MenuBarPanelModel, ShortcutHintNamesEachStyle)
{
    const struct {
        HotkeyChord chord;
        HotkeyBehavior behavior;
        QString hint;
    } cases[] = {
        { HotkeyChord::fnAlone(), HotkeyBehavior::holdAndDoubleTap, "Tap Right Ctrl to toggle · hold to talk" },
        { HotkeyChord::fnAlone(), HotkeyBehavior::holdOnly, "Hold Right Ctrl to talk" },
        { { f5, 0 }, HotkeyBehavior::holdOnly, "Hold F5 to talk" },
        { { space, opt }, HotkeyBehavior::toggleOnly, "⌥Space starts and stops" },
        { { space, ctrl | opt }, HotkeyBehavior::toggleOnly, "⌃⌥Space starts and stops" },
    };
    // Modifier symbols go in front of the key name, as in ⌃⌥Space for ctrl | opt, while the solo
    // key is spelled out as Right Ctrl.
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarPanelModel::shortcutHint(c.chord, c.behavior), c.hint);
}

TEST(MenuBarPanelModel, TheThemeCyclesSystemLightDarkAndAnUnknownValueFallsBackToSystem)
{
    EXPECT_EQ(MenuBarPanelModel::nextAppearance(AppAppearance::system), AppAppearance::light);
    EXPECT_EQ(MenuBarPanelModel::nextAppearance(AppAppearance::light), AppAppearance::dark);
    EXPECT_EQ(MenuBarPanelModel::nextAppearance(AppAppearance::dark), AppAppearance::system);
    // The cast makes a value outside the cycle; the result must still be one of its three themes,
    // so that the next step can go on from there.
    EXPECT_EQ(MenuBarPanelModel::nextAppearance(static_cast<AppAppearance>(7)), AppAppearance::system);
}

// Supplies the platform whose defaults AppSettings reads. The tests above work on plain values and
// need no platform.
class MenuBarPanelModelLive : public test::PlatformTest { };

// The hint names the style that runs: a stored hold style does not hold on a chord that
// cannot report its release.
TEST_F(MenuBarPanelModelLive, TheHintReadsTheRunningStyleAndFollowsTheSettings)
{
    UserDefaults& d = *platform().defaults;
    // Stored before AppSettings is constructed, so that the settings start out from these values.
    d.set("hotkey.keyCode", qint64(space));
    d.set("hotkey.modifiers", qint64(opt));
    d.set("hotkey.migratedToOptionSpace", true);
    d.set("hotkey.behavior", "holdOnly");
    AppSettings settings(d);
    // Both ASSERTs are preconditions: unless the stored chord and style arrive intact, the next
    // check would not show that one overrides the other.
    ASSERT_EQ(settings.chord(), (HotkeyChord { space, opt }));
    ASSERT_EQ(settings.hotkeyBehavior(), HotkeyBehavior::holdOnly);
    // The stored holdOnly stays readable through hotkeyBehavior; only the effective style becomes
    // toggleOnly for ⌥Space.
    EXPECT_EQ(settings.effectiveHotkeyBehavior(), HotkeyBehavior::toggleOnly);

    UpdateController updates("com.example.dev", nullptr);
    // The hint and the theme come from the store alone.
    MenuBarPanelModel model(nullptr, &settings, &updates);
    // Asks the model for its items on each call, so the answer is never a list kept from earlier.
    const auto captions = [&] {
        QStringList texts;
        for (const auto& item : model.items())
            if (item.kind == MenuBarPanelItem::Kind::caption)
                texts << item.text;
        return texts;
    };
    // A hint made from the stored holdOnly would begin with "Hold", so this text shows that the
    // model used the effective style.
    EXPECT_TRUE(captions().contains("⌥Space starts and stops")) << captions().join(" | ").toStdString();

    // Attached before the setting changes, since a spy records only the signals sent after it was
    // created.
    QSignalSpy changed(&model, &MenuBarPanelModel::changed);
    settings.setAppearance(AppAppearance::dark);
    // At least one signal is enough: a listener must hear of the change, while the number of
    // emissions is left open.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(describe(model.items()).contains("row: theme: dark"));
}
