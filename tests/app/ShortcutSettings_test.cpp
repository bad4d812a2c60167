/*
 * Checks how the settings store loads, validates and changes the keyboard shortcuts: the start,
 * cancel and clipboard chords, the start key's behaviour, and the modifiers held to grab the
 * screen or to draw. The loading tests put raw values in a UserDefaults, build an AppSettings over
 * it, then compare both what it reports and what it left stored. The changing tests also connect a
 * HotkeyCenter on a fake registry, or a fake clipboard history, because a change counts only once
 * that side has accepted it. A chord has to fit with the other chords and with the hold keys, so
 * many expected values depend on the state that earlier calls in the same test left behind.
 */
#include "app/AppSettings.h"
#include "platform/UserDefaults.h"
#include "input/HotkeyCenter.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/SettingsServiceDoubles.h"
#include "support/TestPlatform.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;
using tolvane::test::FakeSettingsClipboardHistory;

namespace {

// Each modifier is a bit of its own, so a chord combines them with "|": ctrl | opt is 0x1800.
constexpr std::uint32_t cmd = 0x100, shift = 0x200, opt = 0x800, ctrl = 0x1000;
constexpr std::uint32_t space = 49, keyD = 2, keyK = 40, keyX = 7, f5 = 96;

// Writes a chord as the two integers the settings read. The qint64 matters: a key code stored as a
// string is not accepted on load, as the case with "2" below shows.
void storeChord(UserDefaults& d, const char* prefix, HotkeyChord chord)
{
    d.set(QString(prefix) + ".keyCode", qint64(chord.keyCode));
    d.set(QString(prefix) + ".modifiers", qint64(chord.carbonModifiers));
}

// Reads the store directly instead of asking AppSettings, so a test can tell what was saved from
// what is in use. A chord with either half missing or not an integer counts as not stored.
std::optional<HotkeyChord> storedChord(const UserDefaults& d, const char* prefix)
{
    const auto code = d.typedInt(QString(prefix) + ".keyCode");
    const auto mods = d.typedInt(QString(prefix) + ".modifiers");
    if (!code || !mods)
        return std::nullopt;
    return HotkeyChord { std::uint32_t(*code), std::uint32_t(*mods) };
}

// A copy of all keys and values at one moment, for showing that an operation wrote nothing.
// Equality compares the whole maps, so an added or removed key counts as a difference just as a
// changed value does.
struct Stored {
    QVariantMap values;
    explicit Stored(const UserDefaults& d)
    {
        for (const auto& key : d.keys())
            values.insert(key, d.object(key));
    }
    bool operator==(const Stored&) const = default;
};

} // namespace

// Control-Option-Space stored without the marker is replaced by the solo key on load, and both the
// new chord and the marker are written back. With the marker present the same chord is kept, so a
// user who picks it again later does not lose it at the next start.
TEST(ShortcutSettings, StartChordMigration)
{
    UserDefaults d;
    storeChord(d, "hotkey", { space, ctrl | opt });
    AppSettings s(d);
    EXPECT_EQ(s.chord(), HotkeyChord::fnAlone());
    EXPECT_EQ(storedChord(d, "hotkey"), HotkeyChord::fnAlone());
    EXPECT_EQ(d.typedBool("hotkey.migratedToOptionSpace"), true);

    UserDefaults marked;
    storeChord(marked, "hotkey", { space, ctrl | opt });
    marked.set("hotkey.migratedToOptionSpace", false); // any value counts as done
    EXPECT_EQ(AppSettings(marked).chord(), (HotkeyChord { space, ctrl | opt }));
    EXPECT_EQ(storedChord(marked, "hotkey"), (HotkeyChord { space, ctrl | opt }));
}

// A stored chord is used only if both halves are integers that fit 32 unsigned bits and together
// form a valid chord; otherwise the solo key stands in for it.
TEST(ShortcutSettings, UnusableStoredChordsReadAsDefaults)
{
    struct Case {
        // QVariant lets a row hold a value of the wrong type, or an invalid one that stands for a
        // key that is not there.
        QVariant keyCode, modifiers;
        HotkeyChord expected;
    };
    // The third row is 2^32, one more than 32 bits can hold: cut down instead of refused it would
    // turn into 0. A bare letter is no valid chord, while a bare F5 is, which is why {keyD, 0}
    // falls back and {f5, 0} stays.
    const Case cases[] = {
        { qint64(keyD), qint64(0), HotkeyChord::fnAlone() }, // not valid
        { qint64(-1), qint64(cmd), HotkeyChord::fnAlone() },
        { qint64(keyD), qint64(0x1'0000'0000LL), HotkeyChord::fnAlone() },
        { "2", qint64(cmd), HotkeyChord::fnAlone() },
        { qint64(keyD), QVariant(), HotkeyChord::fnAlone() },
        { qint64(f5), qint64(0), HotkeyChord { f5, 0 } },
        { qint64(keyD), qint64(cmd | ctrl), HotkeyChord { keyD, cmd | ctrl } },
    };
    for (const auto& c : cases) {
        UserDefaults d;
        d.set("hotkey.migratedToOptionSpace", true);
        d.set("hotkey.keyCode", c.keyCode);
        // Skipping the write leaves a key code without modifiers, which must not be read as a
        // chord with no modifiers.
        if (c.modifiers.isValid())
            d.set("hotkey.modifiers", c.modifiers);
        EXPECT_EQ(AppSettings(d).chord(), c.expected) << c.keyCode.toString().toStdString();
    }
}

// The sources are tried in order: a usable behaviour string, the older push-to-talk flag (true is
// hold only, false is toggle only), then the mere presence of a stored key code, which gives
// toggle only. A store with none of them gets hold and double tap.
TEST(ShortcutSettings, BehaviourLoadsFromLegacyKeysInOrder)
{
    struct Case {
        std::optional<QString> behavior;
        std::optional<bool> pushToTalk;
        bool keyCode;
        HotkeyBehavior expected;
        // Whether loading is expected to save the result under the behaviour key, so that the next
        // load finds it there directly.
        bool written;
    };
    // In the first row "holdOnly" wins over a push-to-talk flag that says the opposite, and
    // nothing is rewritten. In the second "toggle" does not stay in the store: it is replaced by
    // the raw value of toggleOnly.
    const Case cases[] = {
        { "holdOnly", false, true, HotkeyBehavior::holdOnly, false },
        { "toggle", false, false, HotkeyBehavior::toggleOnly, true },
        { std::nullopt, false, true, HotkeyBehavior::toggleOnly, true },
        { std::nullopt, true, true, HotkeyBehavior::holdOnly, true },
        { std::nullopt, std::nullopt, true, HotkeyBehavior::toggleOnly, true },
        { std::nullopt, std::nullopt, false, HotkeyBehavior::holdAndDoubleTap, true },
    };
    for (const auto& c : cases) {
        UserDefaults d;
        if (c.behavior)
            d.set("hotkey.behavior", *c.behavior);
        if (c.pushToTalk)
            d.set("hotkey.pushToTalk", *c.pushToTalk);
        if (c.keyCode)
            storeChord(d, "hotkey", HotkeyChord::fnAlone());
        AppSettings s(d);
        EXPECT_EQ(s.hotkeyBehavior(), c.expected) << c.behavior.value_or("-").toStdString();
        // Reading c.behavior here is valid because the one row that expects no write has a
        // behaviour string.
        const QString stored = c.written ? HotkeyBehaviors::rawValue(c.expected) : *c.behavior;
        EXPECT_EQ(d.typedString("hotkey.behavior"), stored);
        // Compares optionals, so where a row has no flag this also checks that loading did not
        // create one.
        EXPECT_EQ(d.typedBool("hotkey.pushToTalk"), c.pushToTalk); // never written while loading
    }
}

// The hold keys are settled against the chords in use. A stored pair that cannot be used is
// replaced by Shift for the screen and a default for drawing: Control if no chord needs it, else
// Option, else off. The solo key counts as Control, so with it alone the default is Option; add a
// cancel chord with Option and nothing is left, so drawing is off.
TEST(ShortcutSettings, HoldKeysLoadAgainstTheChords)
{
    struct Case {
        const char* what;
        std::optional<HotkeyChord> chord;
        std::optional<HotkeyChord> cancel;
        std::optional<QString> screenshot, annotate;
        HotkeyChord expectedChord;
        std::optional<HotkeyChord> expectedCancel;
        SessionModifier expectedScreenshot;
        // Empty means drawing is off, which is stored as the word "off" and not as an absent key.
        std::optional<SessionModifier> expectedAnnotate;
    };
    const HotkeyChord fn = HotkeyChord::fnAlone();
    const HotkeyChord optSpace { space, opt };
    const HotkeyChord ctrlCmdK { keyK, ctrl | cmd };
    const Case cases[] = {
        { "annotate shift", std::nullopt, std::nullopt, "shift", "shift", fn, std::nullopt, SessionModifier::shift,
            SessionModifier::option },
        { "annotate missing", std::nullopt, std::nullopt, "control", std::nullopt, fn, std::nullopt,
            SessionModifier::shift, SessionModifier::option },
        { "stored pair kept", std::nullopt, std::nullopt, "option", "off", fn, std::nullopt, SessionModifier::option,
            std::nullopt },
        { "control conflicts with the solo key", std::nullopt, std::nullopt, "control", "option", fn, std::nullopt,
            SessionModifier::shift, SessionModifier::option },
        { "command chord prefers control", HotkeyChord { keyD, cmd }, std::nullopt, std::nullopt, std::nullopt,
            HotkeyChord { keyD, cmd }, std::nullopt, SessionModifier::shift, SessionModifier::control },
        { "control and option chord", HotkeyChord { space, ctrl | opt }, std::nullopt, std::nullopt, std::nullopt,
            HotkeyChord { space, ctrl | opt }, std::nullopt, SessionModifier::shift, std::nullopt },
        { "option chord", optSpace, std::nullopt, std::nullopt, std::nullopt, optSpace, std::nullopt,
            SessionModifier::shift, SessionModifier::control },
        { "option chord, control cancel", optSpace, ctrlCmdK, std::nullopt, std::nullopt, optSpace, ctrlCmdK,
            SessionModifier::shift, std::nullopt },
        { "shift chord falls back to the solo key", HotkeyChord { keyX, shift | cmd }, std::nullopt, "shift", "option",
            fn, std::nullopt, SessionModifier::shift, SessionModifier::option },
        { "shift cancel is dropped for the run", std::nullopt, HotkeyChord { keyK, shift | cmd }, "shift", "option", fn,
            std::nullopt, SessionModifier::shift, SessionModifier::option },
        { "option cancel with the solo key", std::nullopt, HotkeyChord { keyK, opt | cmd }, std::nullopt, std::nullopt,
            fn, HotkeyChord { keyK, opt | cmd }, SessionModifier::shift, std::nullopt },
    };
    for (const auto& c : cases) {
        UserDefaults d;
        // Without the marker the row that stores Control-Option-Space would be migrated to the
        // solo key before its hold keys were worked out.
        d.set("hotkey.migratedToOptionSpace", true);
        if (c.chord)
            storeChord(d, "hotkey", *c.chord);
        if (c.cancel)
            storeChord(d, "hotkey.cancel", *c.cancel);
        if (c.screenshot)
            d.set("session.screenshotKey", *c.screenshot);
        if (c.annotate)
            d.set("session.annotateKey", *c.annotate);
        AppSettings s(d);
        EXPECT_EQ(s.chord(), c.expectedChord) << c.what;
        EXPECT_EQ(s.cancelChord(), c.expectedCancel) << c.what;
        EXPECT_EQ(s.screenshotKey(), c.expectedScreenshot) << c.what;
        EXPECT_EQ(s.annotateKey(), c.expectedAnnotate) << c.what;
        // Loading writes the settled pair back, also where nothing was stored before or the stored
        // pair was replaced.
        EXPECT_EQ(d.typedString("session.screenshotKey"), SessionModifiers::rawValue(c.expectedScreenshot)) << c.what;
        EXPECT_EQ(d.typedString("session.annotateKey"),
            c.expectedAnnotate ? SessionModifiers::rawValue(*c.expectedAnnotate) : QString("off"))
            << c.what;
        // Only the migration writes the start chord, and a dropped cancel chord stays stored.
        EXPECT_EQ(storedChord(d, "hotkey"), c.chord) << c.what;
        EXPECT_EQ(storedChord(d, "hotkey.cancel"), c.cancel) << c.what;
    }
}

// An unusable clipboard chord becomes { 8, cmd | shift }. Space with Command, alone or with
// Option, is turned down although it has a modifier, while Space with Command and Control is kept.
// The solo key is kept too, though it is also the start chord of this otherwise empty store:
// loading does not compare the two, whereas setClipboardChord does.
TEST(ShortcutSettings, ClipboardChordAtLoad)
{
    const std::pair<HotkeyChord, HotkeyChord> cases[] = {
        { { keyD, 0 }, { 8, cmd | shift } },
        { { space, cmd }, { 8, cmd | shift } },
        { { space, cmd | opt }, { 8, cmd | shift } },
        { { space, cmd | ctrl }, { space, cmd | ctrl } },
        { { f5, 0 }, { f5, 0 } },
        { HotkeyChord::fnAlone(), HotkeyChord::fnAlone() },
        { { 9, cmd | opt }, { 9, cmd | opt } },
    };
    for (const auto& [stored, expected] : cases) {
        UserDefaults d;
        storeChord(d, "clipboard.hotkey", stored);
        EXPECT_EQ(AppSettings(d).clipboardChord(), expected) << stored.keyCode << " " << stored.carbonModifiers;
    }
}

// Only one reason is given, so the order of the checks shows. In the second row Control also
// clashes with the solo key, yet the message is about Shift as the annotate key. In the fourth
// both holds are in the start chord, and the screenshot key is named first. The start chord comes
// before the cancel chord, and no conflict gives an empty optional.
TEST(ShortcutSettings, SessionKeyConflictMessages)
{
    const HotkeyChord fn = HotkeyChord::fnAlone();
    const HotkeyChord ctrlOptSpace { space, ctrl | opt };
    const HotkeyChord cmdShiftK { keyK, cmd | shift };
    struct Case {
        SessionModifier s;
        std::optional<SessionModifier> a;
        HotkeyChord chord;
        std::optional<HotkeyChord> cancel;
        std::optional<QString> expected;
    };
    const auto S = SessionModifier::shift, C = SessionModifier::control, O = SessionModifier::option;
    const Case cases[] = {
        { O, O, fn, std::nullopt, "Option cannot both grab the screen and draw." },
        { C, S, fn, std::nullopt, "Shift cannot be the annotate key." },
        { S, C, fn, std::nullopt, "Start and stop uses Right Ctrl, so Control stays free for it." },
        { C, O, ctrlOptSpace, std::nullopt, QString::fromUtf8("Start and stop uses ⌃⌥Space, so Control stays free for it.") },
        { S, O, fn, cmdShiftK, QString::fromUtf8("Cancel recording uses ⇧⌘K, so Shift stays free for it.") },
        { S, O, fn, std::nullopt, std::nullopt },
        { S, std::nullopt, ctrlOptSpace, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppSettings::sessionKeyConflictMessage(c.s, c.a, c.chord, c.cancel), c.expected)
            << c.expected.value_or("-").toStdString();
}

// An empty result means the pair was accepted; a text is the reason for refusing it, and then
// neither the values in use nor the stored ones change.
TEST(ShortcutSettings, SetSessionKeys)
{
    UserDefaults d;
    AppSettings s(d); // shift / option with the solo key
    // The wording for two equal keys depends on which one moved. From Shift and Option, asking for
    // Shift twice changes the annotate key, so the text is about that choice; asking for Option
    // twice changes the screenshot key, so it points to the annotate key instead.
    EXPECT_EQ(s.setSessionKeys(SessionModifier::shift, SessionModifier::shift),
        "Shift already grabs the screen. Pick another key, or Off.");
    EXPECT_EQ(s.setSessionKeys(SessionModifier::option, SessionModifier::option),
        "Option already draws. Change the annotate key first.");
    EXPECT_EQ(s.setSessionKeys(SessionModifier::control, std::nullopt),
        "Start and stop uses Right Ctrl, so Control stays free for it.");
    EXPECT_EQ(s.screenshotKey(), SessionModifier::shift);
    EXPECT_EQ(d.typedString("session.screenshotKey"), "shift");

    EXPECT_EQ(s.setSessionKeys(SessionModifier::option, std::nullopt), std::nullopt);
    EXPECT_EQ(s.screenshotKey(), SessionModifier::option);
    EXPECT_EQ(s.annotateKey(), std::nullopt);
    EXPECT_EQ(d.typedString("session.screenshotKey"), "option");
    EXPECT_EQ(d.typedString("session.annotateKey"), "off");
    EXPECT_EQ(s.setSessionKeys(SessionModifier::option, std::nullopt), std::nullopt); // unchanged

    UserDefaults withOption;
    // Keeps the chord stored next from being migrated to the solo key, which would leave Option
    // free and the last call accepted.
    withOption.set("hotkey.migratedToOptionSpace", true);
    storeChord(withOption, "hotkey", { space, opt | ctrl });
    AppSettings t(withOption);
    EXPECT_EQ(t.setSessionKeys(SessionModifier::option, std::nullopt),
        QString::fromUtf8("Start and stop uses ⌃⌥Space, so Option stays free for it."));
}

// The store over the real hot-key centre on a registry without a desktop.
class ShortcutOperations : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        center = std::make_unique<HotkeyCenter>(registry);
    }
    // The centre goes before the platform set up by the base class, the reverse of SetUp. The
    // settings that point to it are locals of the test body, so they are already gone by now.
    void TearDown() override
    {
        center.reset();
        PlatformTest::TearDown();
    }
    // Start-up's part: the centre gets the stored chord, behaviour and cancel chord.
    void connect(AppSettings& s)
    {
        s.setHotkeyCenter(center.get());
        center->install(s.chord(), s.hotkeyBehavior());
        center->setCancelChord(s.cancelChord());
    }
    // Asks the registry, not the centre, so it shows what is really held. The solo key does not
    // appear there: with it as the start chord the set stays empty.
    bool grabbed(HotkeyChord chord) const { return registry->grabbed.contains({ chord.keyCode, chord.carbonModifiers }); }

    // Kept by the fixture as well as given to the centre, so that a test can look at the grabs and
    // choose which chords are refused.
    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    std::unique_ptr<HotkeyCenter> center;
};

// A change of chord goes through validation, then the centre, then the store, and takes the
// behaviour with it: a chord that cannot report its release turns the behaviour into toggle only.
TEST_F(ShortcutOperations, SetChord)
{
    UserDefaults d;
    AppSettings s(d);
    connect(s);

    // Equal to the clipboard chord, or clashing with a hold key: refused before the centre is asked.
    EXPECT_FALSE(s.setChord(s.clipboardChord()));
    EXPECT_FALSE(s.setChord({ keyD, cmd | shift }));
    EXPECT_FALSE(s.setChord({ keyD, 0 }));
    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_EQ(center->chord(), HotkeyChord::fnAlone());

    // One call reaches the centre and also keeps the older push-to-talk flag in step, true for
    // hold only.
    s.setHotkeyBehavior(HotkeyBehavior::holdOnly);
    EXPECT_EQ(center->behavior(), HotkeyBehavior::holdOnly);
    EXPECT_EQ(d.typedBool("hotkey.pushToTalk"), true);

    ASSERT_TRUE(s.setChord({ keyD, cmd | ctrl }));
    EXPECT_TRUE(grabbed({ keyD, cmd | ctrl }));
    EXPECT_EQ(center->chord(), (HotkeyChord { keyD, cmd | ctrl }));
    // Here the hold-only choice itself is overwritten, in use and in the store, because the chord
    // changed. At the end of the test the behaviour is set after the chord, and then only the
    // centre falls back to toggle only.
    EXPECT_EQ(center->behavior(), HotkeyBehavior::toggleOnly);
    EXPECT_EQ(s.hotkeyBehavior(), HotkeyBehavior::toggleOnly);
    EXPECT_EQ(d.typedString("hotkey.behavior"), "toggleOnly");
    EXPECT_EQ(d.typedBool("hotkey.pushToTalk"), false);
    EXPECT_EQ(storedChord(d, "hotkey"), (HotkeyChord { keyD, cmd | ctrl }));

    // Back to a hold-capable chord: hold and double tap unless hold only was chosen.
    ASSERT_TRUE(s.setChord({ f5, 0 }));
    // Taking a new chord has to release the old one, or both would go on triggering.
    EXPECT_FALSE(grabbed({ keyD, cmd | ctrl }));
    EXPECT_EQ(s.hotkeyBehavior(), HotkeyBehavior::holdAndDoubleTap);
    EXPECT_EQ(center->behavior(), HotkeyBehavior::holdAndDoubleTap);

    // A chord that cannot report its release acts as toggle only, while the choice is stored as made.
    ASSERT_TRUE(s.setChord({ keyD, cmd | ctrl }));
    s.setHotkeyBehavior(HotkeyBehavior::holdOnly);
    EXPECT_EQ(center->behavior(), HotkeyBehavior::toggleOnly);
    EXPECT_EQ(s.hotkeyBehavior(), HotkeyBehavior::holdOnly);
    EXPECT_EQ(d.typedString("hotkey.behavior"), "holdOnly");
}

// A refused registration must leave the store, the values in use and the registered shortcuts as
// they were, for each of the three chords.
TEST_F(ShortcutOperations, RefusedChangesChangeNothing)
{
    UserDefaults d;
    AppSettings s(d);
    connect(s);
    FakeSettingsClipboardHistory history(&s);
    s.setClipboardHistory(&history);
    ASSERT_TRUE(s.setChord({ f5, 0 }));
    ASSERT_EQ(s.annotateKey(), SessionModifier::control); // the default with F5
    s.setHotkeyBehavior(HotkeyBehavior::holdOnly);
    // Option is allowed here only because F5 moved the annotate hold to Control; with the solo key
    // Option draws and this chord would be refused.
    ASSERT_TRUE(s.setCancelChord(HotkeyChord { 9, cmd | opt }));
    ASSERT_TRUE(s.setClipboardChord({ 11, cmd | opt }));

    // Another application holds these; the start chord's would move the annotate hold too.
    registry->refused = { { keyD, cmd | ctrl }, { 12, cmd | opt } };
    // The refusals are switched on after the set-up, which needs its own chords accepted, and
    // before the snapshot, which has to hold the finished set-up.
    history.refuse = true;
    const Stored before(d);
    const auto chord = s.chord();
    const auto cancel = s.cancelChord();
    const auto clipboard = s.clipboardChord();

    // A start chord whose behaviour would change: the behaviour stays too.
    EXPECT_FALSE(s.setChord({ keyD, cmd | ctrl }));
    // This chord passes the settings' own checks, having the same modifiers as the accepted one,
    // so it is the registry that refuses it.
    EXPECT_FALSE(s.setCancelChord(HotkeyChord { 12, cmd | opt }));
    EXPECT_FALSE(s.setClipboardChord({ 13, cmd | opt }));

    EXPECT_EQ(Stored(d), before);
    EXPECT_EQ(s.chord(), chord);
    EXPECT_EQ(s.annotateKey(), SessionModifier::control);
    EXPECT_EQ(s.hotkeyBehavior(), HotkeyBehavior::holdOnly);
    EXPECT_EQ(s.cancelChord(), cancel);
    EXPECT_EQ(s.clipboardChord(), clipboard);
    // The previous shortcuts are still the ones registered.
    EXPECT_EQ(center->chord(), chord);
    EXPECT_EQ(center->behavior(), HotkeyBehavior::holdOnly);
    EXPECT_TRUE(grabbed(chord));
    // The old cancel chord must still be grabbed, so a replacement that fails may not leave the
    // user without one.
    EXPECT_TRUE(grabbed(*cancel));
    EXPECT_EQ(history.registered, clipboard);
}

// The annotate hold counts as a default while it equals the one the current chord would give; then
// it moves with the chord. Any other value is taken as chosen and blocks chords that contain it.
TEST_F(ShortcutOperations, AnAnnotateHoldAtItsDefaultFollowsTheChordAndAChosenOneStays)
{
    using M = SessionModifier;
    UserDefaults d;
    AppSettings s(d);
    connect(s);
    QSignalSpy annotateChanges(&s, &AppSettings::annotateKeyChanged);
    struct Step {
        const char* what;
        HotkeyChord chord;
        std::optional<M> annotate; // afterwards
    };
    // The steps run on one store, each starting from the hold the previous one left. The last
    // shows that drawing turned off for lack of a free key comes back once a chord frees one.
    const Step steps[] = {
        { "the solo key holds Control: Option by default", HotkeyChord::fnAlone(), M::option },
        { "Option-Space frees Control", { space, opt }, M::control },
        { "a bare F-key leaves both free: Control", { f5, 0 }, M::control },
        { "Control-Command keeps Option", { keyD, cmd | ctrl }, M::option },
        { "Control-Option leaves no default: drawing off", { keyD, ctrl | opt }, std::nullopt },
        { "back to the solo key", HotkeyChord::fnAlone(), M::option },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The two questions are asked before the change and must foretell it without making it: no
        // conflict, and the same annotate key that setChord then leaves.
        EXPECT_EQ(s.sessionChordConflict(step.chord), std::nullopt);
        EXPECT_EQ(s.annotateKeyWith(step.chord), step.annotate);
        EXPECT_TRUE(s.setChord(step.chord));
        EXPECT_EQ(s.annotateKey(), step.annotate);
        EXPECT_EQ(d.typedString("session.annotateKey"), step.annotate ? SessionModifiers::rawValue(*step.annotate) : "off");
    }
    // The signal comes only for a real change: Option to Control, Control to Option, Option to off
    // and off to Option make four, while the first and third steps keep the key. The count is
    // taken here because the calls below change the key again.
    EXPECT_EQ(annotateChanges.count(), 4);

    // Chosen by hand (with F5 the default is Control): it stays, and a chord holding it is
    // refused with the reason.
    ASSERT_TRUE(s.setChord({ f5, 0 }));
    ASSERT_EQ(s.setSessionKeys(M::shift, M::option), std::nullopt);
    EXPECT_EQ(s.annotateKeyWith({ space, opt }), M::option);
    EXPECT_EQ(s.sessionChordConflict({ space, opt }), "Option is held to draw, so the shortcut cannot include Option.");
    EXPECT_FALSE(s.setChord({ space, opt }));
    EXPECT_EQ(s.chord(), (HotkeyChord { f5, 0 }));

    // A default the screenshot key holds cannot be taken: the hold stays and decides.
    ASSERT_EQ(s.setSessionKeys(M::option, M::control), std::nullopt);
    // Control is the default for F5, so it would follow the chord, but with Control in the new
    // chord the default would be Option, which now grabs the screen.
    EXPECT_EQ(s.annotateKeyWith({ keyD, cmd | ctrl }), M::control);
    EXPECT_EQ(s.sessionChordConflict({ keyD, cmd | ctrl }),
        "Control is held to draw, so the shortcut cannot include Control.");
}

// A cancel chord may not equal the start or clipboard chord or contain a hold key. Clearing it
// releases the grab and removes both stored halves.
TEST_F(ShortcutOperations, CancelChord)
{
    UserDefaults d;
    AppSettings s(d);
    connect(s);
    EXPECT_FALSE(s.setCancelChord(s.chord()));
    EXPECT_FALSE(s.setCancelChord(s.clipboardChord()));
    EXPECT_FALSE(s.setCancelChord(HotkeyChord { keyK, cmd | opt })); // Option draws
    EXPECT_TRUE(registry->grabbed.empty());

    ASSERT_TRUE(s.setCancelChord(HotkeyChord { keyK, cmd | ctrl }));
    EXPECT_EQ(storedChord(d, "hotkey.cancel"), (HotkeyChord { keyK, cmd | ctrl }));
    EXPECT_TRUE(grabbed({ keyK, cmd | ctrl }));
    ASSERT_TRUE(s.setCancelChord(std::nullopt));
    EXPECT_EQ(s.cancelChord(), std::nullopt);
    // The keys must be gone, not set to zero, since a missing half is what makes a chord count as
    // not stored.
    EXPECT_FALSE(d.contains("hotkey.cancel.keyCode"));
    EXPECT_FALSE(d.contains("hotkey.cancel.modifiers"));
    EXPECT_TRUE(registry->grabbed.empty());
}

// The clipboard chord is registered through the history and not the hot-key centre, so this test
// needs no fixture.
TEST(ShortcutSettings, ClipboardChord)
{
    UserDefaults d;
    AppSettings s(d);
    FakeSettingsClipboardHistory history(&s);
    s.setClipboardHistory(&history);
    EXPECT_FALSE(s.setClipboardChord({ keyD, 0 }));
    EXPECT_FALSE(s.setClipboardChord({ space, cmd }));
    EXPECT_FALSE(s.setClipboardChord({ space, cmd | opt }));
    EXPECT_FALSE(s.setClipboardChord(s.chord()));
    // The four chords were turned down by the settings' own checks, before the history was asked.
    EXPECT_EQ(history.registerCalls, 0);

    ASSERT_TRUE(s.setClipboardChord({ f5, 0 })); // the hold keys are not consulted
    EXPECT_EQ(history.registered, (HotkeyChord { f5, 0 }));
    EXPECT_EQ(storedChord(d, "clipboard.hotkey"), (HotkeyChord { f5, 0 }));

    // With the history off nothing is registered, so nothing can refuse.
    history.refuse = true;
    s.setClipboardHistoryEnabled(false);
    // Turning the history off also gives up the chord it had registered.
    EXPECT_EQ(history.registered, std::nullopt);
    ASSERT_TRUE(s.setClipboardChord({ 11, cmd | shift }));
    // Still the one call made for F5: the second chord was accepted without asking the history,
    // although it was set to refuse.
    EXPECT_EQ(history.registerCalls, 1);
}
