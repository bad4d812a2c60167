/*
 * Pins down the behaviour of a shortcut chord, a key code paired with a word of modifier bits:
 * which chords are accepted, why one is refused, how it is shown and how it is stored. Most tests
 * walk a table of chords and compare exact results, so a new rule usually means a new row.
 * Modifiers come in two sets of bits, the stored ones defined below and the EventFlags carried by
 * key events, and several tests check the step from one to the other. RecorderStep joins the
 * parts: a key event becomes a chord, conflictMessage judges it, and an accepted chord goes to a
 * callback.
 */
#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Stored modifier bits, one bit apiece, so a chord combines them with |: ctrl | opt is 0x1800.
// Caps Lock has a bit as well, but it does not count as a modifier when a chord is judged.
constexpr std::uint32_t cmd = 0x100, shift = 0x200, opt = 0x800, ctrl = 0x1000, capsLock = 0x400;
// Code 0 is a real key, the letter A, so zero cannot stand for "no key".
constexpr std::uint32_t keyA = 0, keyC = 8, keyD = 2, keyK = 40, space = 49, f5 = 96, f6 = 97, f12 = 111, solo = 63;

// The messages are compared as whole strings, so new wording has to be entered here and again in
// the literals of RecorderStep.
const QString soloMessage = QStringLiteral("Add at least one modifier, use a function key, or pick Right Ctrl.");
const QString systemSpace = QStringLiteral("Command-Space and Option-Command-Space stay with the system.");
const QString keyRefusal = QStringLiteral("That key can't be used in a shortcut: pick a letter, a digit or a function key.");
// A key the stored codes have no code for: ö, as the shortcut recorder gives it.
constexpr std::uint32_t oUmlaut = 0x10000 + 0xd6;

} // namespace

// The two answers part ways just for the solo key without a counted modifier, which may be chosen
// but not registered. Code about to register a chord must therefore ask isRegistrable, as isValid
// is not enough.
TEST(HotkeyChord, ValidityAndRegistrability)
{
    struct Case {
        HotkeyChord chord;
        bool valid;
        bool registrable;
    };
    // The Space rows require an exact match on the reserved chords once Caps Lock is dropped: cmd
    // | opt | capsLock is refused like cmd | opt, yet cmd | shift passes although it contains
    // Command. Code 105 lies between F5 at 96 and F12 at 111 and is still refused bare, so a range
    // test on codes cannot find the function keys.
    const Case cases[] = {
        { { solo, 0 }, true, false }, // the solo key is watched, never registered
        { { solo, capsLock }, true, false }, // Caps Lock is not a counted bit
        { { solo, ctrl }, true, true }, // with a modifier it is an ordinary chord
        { { keyA, 0 }, false, false },
        { { keyA, capsLock }, false, false },
        { { f5, 0 }, true, true },
        { { f12, 0 }, true, true },
        { { 105, 0 }, false, false }, // F13 is not a bare F-key
        { { space, cmd }, false, false },
        { { space, cmd | opt }, false, false },
        { { space, cmd | opt | capsLock }, false, false },
        { { space, cmd | shift }, true, true },
        { { space, cmd | ctrl }, true, true },
        { { space, ctrl | opt }, true, true },
        { { space, opt }, true, true },
        { { keyK, cmd | shift }, true, true },
    };
    for (const auto& c : cases) {
        // The rows share the checks below, so a failure needs the trace to tell which chord it
        // was.
        SCOPED_TRACE(c.chord.displayString().toStdString());
        EXPECT_EQ(c.chord.isValid(), c.valid);
        EXPECT_EQ(c.chord.isRegistrable(), c.registrable);
    }
}

// Several rules can match one chord, and the first in order supplies the message: a key without a
// stored code, then a clash with a held key, then the reserved Space chords. For example,
// Command-Option-Space with Option held to draw reports the Option clash, not the system's claim
// on the chord.
TEST(HotkeyChord, ConflictMessagesInRuleOrder)
{
    using M = SessionModifier;
    // An empty screenshot or annotate means that no such hold key is set, and an empty message
    // means that the chord is accepted.
    struct Case {
        HotkeyChord chord;
        std::optional<M> screenshot;
        std::optional<M> annotate;
        std::optional<QString> message;
    };
    const Case cases[] = {
        { { keyA, 0 }, M::shift, M::control, soloMessage },
        { { keyA, 0 }, std::nullopt, std::nullopt, soloMessage },
        { { f5, 0 }, M::shift, M::control, std::nullopt },
        { { solo, 0 }, M::shift, std::nullopt, std::nullopt },
        { { keyK, shift | cmd }, M::shift, std::nullopt,
            QStringLiteral("Shift is held to grab the screen, so the shortcut cannot include Shift.") },
        { { keyK, opt | cmd }, M::control, M::option,
            QStringLiteral("Option is held to draw, so the shortcut cannot include Option.") },
        // The screenshot key is tested before the annotate key.
        { { keyK, opt | ctrl }, M::control, M::option,
            QStringLiteral("Control is held to grab the screen, so the shortcut cannot include Control.") },
        // Without a screenshot key the hold keys are not tested at all.
        { { keyK, opt | cmd }, std::nullopt, M::option, std::nullopt },
        // A hold-key clash wins over the reserved system chord.
        { { space, cmd }, M::control, M::option, systemSpace },
        { { space, cmd | opt }, M::shift, M::option,
            QStringLiteral("Option is held to draw, so the shortcut cannot include Option.") },
        { { space, cmd }, std::nullopt, std::nullopt, systemSpace },
        { { space, cmd | shift }, M::control, M::option, std::nullopt },
        // The solo key holds Control.
        { { solo, 0 }, M::shift, M::control,
            QStringLiteral("Control is held to draw, so the shortcut cannot include Control.") },
        { { solo, 0 }, M::control, std::nullopt,
            QStringLiteral("Control is held to grab the screen, so the shortcut cannot include Control.") },
        { { solo, 0 }, M::shift, M::option, std::nullopt },
        // A key without a stored code is refused first: no modifier would make it usable.
        { { oUmlaut, 0 }, M::shift, M::control, keyRefusal },
        { { oUmlaut, ctrl | opt }, M::shift, std::nullopt, keyRefusal },
        { { oUmlaut, shift | cmd }, M::shift, std::nullopt, keyRefusal },
        // Caps Lock rides along without making the solo key an ordinary key.
        { { solo, capsLock }, M::shift, M::control,
            QStringLiteral("Control is held to draw, so the shortcut cannot include Control.") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chord.displayString().toStdString());
        EXPECT_EQ(c.chord.conflictMessage(c.screenshot, c.annotate), c.message);
    }
}

// The solo key reports Control as held although its stored modifiers are 0. That is how it can
// clash with a hold key set to Control in the conflict rules.
TEST(HotkeyChord, HeldModifierBits)
{
    EXPECT_EQ(HotkeyChord::fnAlone().heldModifierBits(), ctrl);
    EXPECT_EQ(HotkeyChord::fnAlone().heldEventFlags(), EventFlags::control);
    EXPECT_EQ((HotkeyChord { f5, 0 }.heldModifierBits()), 0u);
    // Caps Lock is masked out: 0x1C00 goes in and 0x1800 comes out. The extra parentheses are
    // needed because the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ((HotkeyChord { space, ctrl | opt | capsLock }.heldModifierBits()), ctrl | opt);
    EXPECT_EQ((HotkeyChord { keyK, shift | cmd }.heldEventFlags()), EventFlags::shift | EventFlags::command);
    EXPECT_EQ((HotkeyChord { keyK, ctrl | opt | shift | cmd }.heldEventFlags()), EventFlags::sessionModifiers);
}

// Modifiers appear in the fixed order Control, Option, Shift, Command, whatever order the row
// writes them in, since bits joined with | keep no order. In these rows the keycaps joined
// together give the display string.
TEST(HotkeyChord, DisplayStringsAndKeycaps)
{
    struct Case {
        HotkeyChord chord;
        QString display;
        QStringList caps;
    };
    const Case cases[] = {
        { { solo, 0 }, QStringLiteral("Right Ctrl"), { QStringLiteral("Right Ctrl") } },
        { { solo, capsLock }, QStringLiteral("Right Ctrl"), { QStringLiteral("Right Ctrl") } },
        { { space, ctrl | opt }, QStringLiteral("⌃⌥Space"), { QStringLiteral("⌃"), QStringLiteral("⌥"), QStringLiteral("Space") } },
        { { keyK, shift | cmd }, QStringLiteral("⇧⌘K"), { QStringLiteral("⇧"), QStringLiteral("⌘"), QStringLiteral("K") } },
        { { f5, cmd | shift | opt | ctrl }, QStringLiteral("⌃⌥⇧⌘F5"),
            { QStringLiteral("⌃"), QStringLiteral("⌥"), QStringLiteral("⇧"), QStringLiteral("⌘"), QStringLiteral("F5") } },
        { { f6, 0 }, QStringLiteral("F6"), { QStringLiteral("F6") } },
        { { keyC, cmd | shift }, QStringLiteral("⇧⌘C"), { QStringLiteral("⇧"), QStringLiteral("⌘"), QStringLiteral("C") } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.chord.displayString(), c.display);
        EXPECT_EQ(c.chord.keycaps(), c.caps);
    }
}

// Codes without a name fall back to "Key" and the number. The largest one, 4000000000, does not
// fit a signed 32-bit integer, so formatting it as signed would print a negative number.
TEST(HotkeyChord, KeyNames)
{
    const std::pair<std::uint32_t, QString> cases[] = {
        { 0, "A" }, { 9, "V" }, { 10, "Key 10" }, { 11, "B" }, { 17, "T" }, { 18, "1" }, { 22, "6" },
        { 23, "5" }, { 24, "=" }, { 27, "-" }, { 29, "0" }, { 30, "]" }, { 33, "[" }, { 35, "P" },
        { 36, "Return" }, { 37, "L" }, { 39, "'" }, { 42, "\\" }, { 43, "," }, { 44, "/" }, { 47, "." },
        { 48, "Tab" }, { 49, "Space" }, { 50, "`" }, { 51, "Delete" }, { 52, "Key 52" }, { 53, "Esc" },
        { 63, "Right Ctrl" }, { 76, "Enter" }, { 117, "Fwd Del" }, { 123, "Left" }, { 124, "Right" },
        { 125, "Down" }, { 126, "Up" }, { 122, "F1" }, { 120, "F2" }, { 99, "F3" }, { 118, "F4" },
        { 96, "F5" }, { 97, "F6" }, { 98, "F7" }, { 100, "F8" }, { 101, "F9" }, { 109, "F10" },
        { 103, "F11" }, { 111, "F12" }, { 4000000000u, "Key 4000000000" },
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(HotkeyChord::keyName(code), name) << code;
    // The cases above leave out some named keys, such as C and K, so the table sizes catch an
    // entry added or dropped without notice.
    EXPECT_EQ(HotkeyChord::keyNameTable().size(), 46u);
    EXPECT_EQ(HotkeyChord::fKeyCodes().size(), 12u);
}

TEST(HotkeyChord, FromEventKeepsOnlyTheFourModifiers)
{
    // Function and numericPad arrive with ordinary key presses on some keys. If they or Caps Lock
    // leaked into the chord, it would no longer equal the stored one, because equality compares
    // the full words.
    KeyEvent event { keyK,
        EventFlags::command | EventFlags::shift | EventFlags::capsLock | EventFlags::function | EventFlags::numericPad };
    EXPECT_EQ(HotkeyChord::fromEvent(event), (HotkeyChord { keyK, cmd | shift }));
    event.modifierFlags = EventFlags::control | EventFlags::option;
    EXPECT_EQ(HotkeyChord::fromEvent(event), (HotkeyChord { keyK, ctrl | opt }));
}

TEST(HotkeyChord, RecorderStep)
{
    using M = SessionModifier;
    using K = HotkeyChord::RecordOutcome::Kind;
    // The sentence stays empty unless the row expects a refusal.
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<HotkeyChord> recorded; // what reaches setChord, none when nothing does
        K kind;
        const char* sentence = "";
    };
    // Escape and Delete have their special meaning only when pressed without modifiers, so
    // Command-Escape is recorded as a chord. The function flag does not spoil this, as the forward
    // delete row shows, but Caps Lock does: Caps Lock with Delete is judged as a chord and refused
    // for lack of a counted modifier.
    const Case cases[] = {
        { "escape keeps the chord", { 53, 0 }, std::nullopt, K::unchanged },
        { "delete picks the solo key", { 51, 0 }, HotkeyChord::fnAlone(), K::defaultRestored },
        { "forward delete picks the solo key", { 117, EventFlags::function }, HotkeyChord::fnAlone(), K::defaultRestored },
        { "a bare letter is refused", { keyA, 0 }, std::nullopt, K::refused,
            "Add at least one modifier, use a function key, or pick Right Ctrl." },
        { "F6 with the keyboard's function flag is a bare F6", { f6, EventFlags::function }, HotkeyChord { f6, 0 }, K::applied },
        { "the solo key itself", { solo, 0 }, HotkeyChord::fnAlone(), K::applied },
        { "a chord clashing with the screenshot key", { keyK, EventFlags::shift | EventFlags::command }, std::nullopt,
            K::refused, "Shift is held to grab the screen, so the shortcut cannot include Shift." },
        { "a chord clashing with the annotate key", { keyK, EventFlags::option | EventFlags::command }, std::nullopt,
            K::refused, "Option is held to draw, so the shortcut cannot include Option." },
        { "command-space stays with the system", { space, EventFlags::command }, std::nullopt, K::refused,
            "Command-Space and Option-Command-Space stay with the system." },
        { "a good chord", { keyD, EventFlags::command | EventFlags::control }, HotkeyChord { keyD, cmd | ctrl }, K::applied },
        { "escape with a modifier is a chord", { 53, EventFlags::command }, HotkeyChord { 53, cmd }, K::applied },
        { "caps lock alone still counts as a modifier press", { 51, EventFlags::capsLock }, std::nullopt, K::refused,
            "Add at least one modifier, use a function key, or pick Right Ctrl." },
    };
    // Shift grabs and Option draws here, which leaves Command and Control free for the row with
    // the good chord.
    const auto conflict = [](const HotkeyChord& chord) { return chord.conflictMessage(M::shift, M::option); };
    // The second pass makes the callback report failure. The kind must stay the same, applied
    // included, and only the registered field may change.
    for (const bool stored : { true, false }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stored ? "" : ", not registered"));
            std::optional<HotkeyChord> recorded;
            int calls = 0;
            const auto outcome = HotkeyChord::recordSessionChord(c.event, conflict, [&](const HotkeyChord& chord) {
                recorded = chord;
                ++calls;
                return stored;
            });
            EXPECT_EQ(recorded, c.recorded);
            // The count catches a chord handed on twice, which the recorded value alone would
            // hide.
            EXPECT_EQ(calls, c.recorded ? 1 : 0);
            EXPECT_EQ(outcome.kind, c.kind);
            EXPECT_EQ(outcome.sentence, QString::fromUtf8(c.sentence));
            // Only a chord handed on carries the store's answer.
            EXPECT_EQ(outcome.registered, c.recorded && stored);
        }
    }
}

TEST(HotkeyChord, EncodingKeepsEveryBit)
{
    // Both values need all 32 bits unsigned, and the modifier word includes bits that are not
    // modifiers. Storage must keep them unmasked.
    const HotkeyChord chord { 4000000000u, 0xFFFFFFFFu };
    const QJsonObject encoded = chord.toJson();
    EXPECT_EQ(encoded.keys(), (QStringList { "carbonModifiers", "keyCode" }));
    // The round trip goes through JSON text, where numbers are read back as doubles. A double
    // holds every 32-bit integer exactly, so nothing is lost.
    const auto reparsed = QJsonDocument::fromJson(QJsonDocument(encoded).toJson()).object();
    EXPECT_EQ(HotkeyChord::fromJson(reparsed), chord);
    EXPECT_NE(chord, (HotkeyChord { 4000000000u, 0xFFFFFFFEu }));

    // Each object must be rejected, not converted. Cut to 32 bits, 4294967296 would become 0, the
    // code of the letter A, and -1 would turn into a word with every modifier bit set.
    const QJsonObject bad[] = {
        { { "keyCode", 1 } },
        { { "keyCode", 1 }, { "carbonModifiers", -1 } },
        { { "keyCode", 4294967296.0 }, { "carbonModifiers", 0 } },
        { { "keyCode", 1.5 }, { "carbonModifiers", 0 } },
        { { "keyCode", "1" }, { "carbonModifiers", 0 } },
    };
    for (const auto& object : bad)
        EXPECT_FALSE(HotkeyChord::fromJson(object).has_value()) << QJsonDocument(object).toJson().toStdString();
}
