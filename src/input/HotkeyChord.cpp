/*
 * Models a shortcut as a key code plus modifier bits: sorts chords into solo key, bare F-key and
 * modified key, explains refusals, names keys for display, and converts from key events and to and
 * from JSON. Two sets of modifier bits meet here: a chord stores CarbonModifiers, key events carry
 * EventFlags, and fromEvent and heldEventFlags translate between them. Validity and conflicts are
 * judged on the counted modifiers, so stray bits in a stored chord do not change what kind it is.
 * Recording a new shortcut ties these together, with the conflict test and the registration passed
 * in by the caller.
 */
#include "input/HotkeyChord.h"

#include "input/ModifierFlags.h"

#include <QJsonValue>
#include <cmath>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// The one list behind both fKeyCodes and the F-key names in keyName. The codes follow no order (F3
// is 99, F4 is 118), so a range test could not replace it.
const std::vector<std::pair<std::uint32_t, QString>>& fKeys()
{
    static const std::vector<std::pair<std::uint32_t, QString>> keys {
        { 122, QStringLiteral("F1") }, { 120, QStringLiteral("F2") }, { 99, QStringLiteral("F3") },
        { 118, QStringLiteral("F4") }, { 96, QStringLiteral("F5") }, { 97, QStringLiteral("F6") },
        { 98, QStringLiteral("F7") }, { 100, QStringLiteral("F8") }, { 101, QStringLiteral("F9") },
        { 109, QStringLiteral("F10") }, { 103, QStringLiteral("F11") }, { 111, QStringLiteral("F12") },
    };
    return keys;
}

// Glyphs in display order: Control, Option, Shift, Command.
const std::vector<std::pair<std::uint32_t, QString>>& modifierGlyphs()
{
    static const std::vector<std::pair<std::uint32_t, QString>> glyphs {
        { CarbonModifiers::control, QString(QChar(0x2303)) },
        { CarbonModifiers::option, QString(QChar(0x2325)) },
        { CarbonModifiers::shift, QString(QChar(0x21E7)) },
        { CarbonModifiers::command, QString(QChar(0x2318)) },
    };
    return glyphs;
}

const QString soloKeyName = QStringLiteral("Right Ctrl");

bool isReservedSpace(const HotkeyChord& chord)
{
    // The modifiers are compared as a whole, not bit by bit: Command-Space is reserved, while
    // Command-Shift-Space is not.
    const std::uint32_t m = chord.countedModifiers();
    return chord.keyCode == HotkeyChord::spaceKeyCode
        && (m == CarbonModifiers::command || m == (CarbonModifiers::command | CarbonModifiers::option));
}

// A missing key reads as undefined, not as a number, and gives none.
std::optional<std::uint32_t> readUInt32(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Checked before the cast, since converting a double outside the target's range is undefined
    // behaviour. So -1, 1.5 and 4294967296 all give none.
    if (number < 0 || number > 4294967295.0 || std::floor(number) != number)
        return std::nullopt;
    return std::uint32_t(number);
}

} // namespace

const std::set<std::uint32_t>& HotkeyChord::fKeyCodes()
{
    static const std::set<std::uint32_t> codes = [] {
        std::set<std::uint32_t> set;
        for (const auto& [code, name] : fKeys())
            set.insert(code);
        return set;
    }();
    return codes;
}

std::uint32_t HotkeyChord::countedModifiers() const
{
    return carbonModifiers & CarbonModifiers::counted;
}

bool HotkeyChord::isFnAlone() const
{
    return keyCode == soloKeyCode && countedModifiers() == 0;
}

bool HotkeyChord::isBareFKey() const
{
    return countedModifiers() == 0 && fKeyCodes().contains(keyCode);
}

std::uint32_t HotkeyChord::heldModifierBits() const
{
    // The solo key is itself a Control key but stores no modifier bit, so its bit is supplied
    // here; heldEventFlags and the conflict test depend on that.
    return isFnAlone() ? CarbonModifiers::control : countedModifiers();
}

std::uint64_t HotkeyChord::heldEventFlags() const
{
    const std::uint32_t bits = heldModifierBits();
    std::uint64_t flags = 0;
    if (bits & CarbonModifiers::shift)
        flags |= EventFlags::shift;
    if (bits & CarbonModifiers::control)
        flags |= EventFlags::control;
    if (bits & CarbonModifiers::option)
        flags |= EventFlags::option;
    if (bits & CarbonModifiers::command)
        flags |= EventFlags::command;
    return flags;
}

bool HotkeyChord::isValid() const
{
    return isFnAlone() || isRegistrable();
}

bool HotkeyChord::isRegistrable() const
{
    // The solo key is valid yet not registrable, because it is watched instead of registered.
    // Without modifiers only F-keys qualify, as a registered plain letter could no longer be
    // typed.
    if (isFnAlone())
        return false;
    if (countedModifiers() == 0)
        return isBareFKey();
    return !isReservedSpace(*this);
}

std::optional<QString> HotkeyChord::keyRefusal() const
{
    if (keyCode >= unstoredKeyBase)
        return QStringLiteral("That key can't be used in a shortcut: pick a letter, a digit or a function key.");
    return std::nullopt;
}

std::optional<QString> HotkeyChord::conflictMessage(std::optional<SessionModifier> screenshotKey,
    std::optional<SessionModifier> annotateKey) const
{
    // No modifier added or taken away would make such a key usable: that is said first.
    if (auto refusal = keyRefusal())
        return refusal;
    // First match wins, so the caller gets one sentence even when several apply. A lone letter
    // ends here; the solo key and bare F-keys go on.
    if (countedModifiers() == 0 && !isFnAlone() && !isBareFKey())
        return QStringLiteral("Add at least one modifier, use a function key, or pick ") + soloKeyName
            + QStringLiteral(".");
    // Held bits are used rather than counted ones, so the solo key clashes with a screenshot key
    // of Control. The drawing key is looked at only when a screenshot key is set.
    if (screenshotKey) {
        const std::uint32_t held = heldModifierBits();
        if (held & SessionModifiers::carbonBit(*screenshotKey)) {
            const QString name = SessionModifiers::displayName(*screenshotKey);
            return name + QStringLiteral(" is held to grab the screen, so the shortcut cannot include ") + name
                + QStringLiteral(".");
        }
        if (annotateKey && (held & SessionModifiers::carbonBit(*annotateKey))) {
            const QString name = SessionModifiers::displayName(*annotateKey);
            return name + QStringLiteral(" is held to draw, so the shortcut cannot include ") + name
                + QStringLiteral(".");
        }
    }
    if (isReservedSpace(*this))
        return QStringLiteral("Command-Space and Option-Command-Space stay with the system.");
    return std::nullopt;
}

QString HotkeyChord::displayString() const
{
    return keycaps().join(QString());
}

QStringList HotkeyChord::keycaps() const
{
    if (isFnAlone())
        return { soloKeyName };
    QStringList caps;
    // Caps follow the order of the glyph table, whatever the numeric order of the bits, and the
    // key's own name comes last.
    for (const auto& [bit, glyph] : modifierGlyphs()) {
        if (carbonModifiers & bit)
            caps.append(glyph);
    }
    caps.append(keyName(keyCode));
    return caps;
}

// Tries the named keys and F-keys, then the character table, then falls back to the number, so a
// code in neither, such as 200, still shows as "Key 200".
QString HotkeyChord::keyName(std::uint32_t keyCode)
{
    static const std::map<std::uint32_t, QString> named = [] {
        std::map<std::uint32_t, QString> map {
            { 36, QStringLiteral("Return") },
            { 48, QStringLiteral("Tab") },
            { 49, QStringLiteral("Space") },
            { 50, QStringLiteral("`") },
            { 51, QStringLiteral("Delete") },
            { 53, QStringLiteral("Esc") },
            { soloKeyCode, soloKeyName },
            { 76, QStringLiteral("Enter") },
            { 117, QStringLiteral("Fwd Del") },
            { 123, QStringLiteral("Left") },
            { 124, QStringLiteral("Right") },
            { 125, QStringLiteral("Down") },
            { 126, QStringLiteral("Up") },
        };
        for (const auto& [code, name] : fKeys())
            map.emplace(code, name);
        return map;
    }();
    if (auto it = named.find(keyCode); it != named.end())
        return it->second;
    if (auto it = keyNameTable().find(keyCode); it != keyNameTable().end())
        return it->second;
    return QStringLiteral("Key ") + QString::number(keyCode);
}

const std::map<std::uint32_t, QString>& HotkeyChord::keyNameTable()
{
    static const std::map<std::uint32_t, QString> table = [] {
        std::map<std::uint32_t, QString> map;
        // Names consecutive codes starting at first, so position matters: in the run from 18, "4"
        // is 21, "6" is 22 and "5" is 23. Inserting a name shifts all those after it in its run.
        // Codes between runs, such as 10, get no entry here.
        auto add = [&map](std::uint32_t first, std::initializer_list<const char*> names) {
            std::uint32_t code = first;
            for (const char* name : names)
                map.emplace(code++, QString::fromUtf8(name));
        };
        add(0, { "A", "S", "D", "F", "H", "G", "Z", "X", "C", "V" });
        add(11, { "B", "Q", "W", "E", "R", "Y", "T" });
        add(18, { "1", "2", "3", "4", "6", "5", "=", "9", "7", "-", "8", "0" });
        add(30, { "]", "O", "U", "[", "I", "P" });
        add(37, { "L", "J", "'", "K", ";", "\\", ",", "/", "N", "M", "." });
        return map;
    }();
    return table;
}

// Only these four flags are carried over; any other flag on the event is dropped.
HotkeyChord HotkeyChord::fromEvent(const KeyEvent& event)
{
    std::uint32_t modifiers = 0;
    if (event.modifierFlags & EventFlags::command)
        modifiers |= CarbonModifiers::command;
    if (event.modifierFlags & EventFlags::shift)
        modifiers |= CarbonModifiers::shift;
    if (event.modifierFlags & EventFlags::option)
        modifiers |= CarbonModifiers::option;
    if (event.modifierFlags & EventFlags::control)
        modifiers |= CarbonModifiers::control;
    return { event.keyCode, modifiers };
}

HotkeyChord::RecordOutcome HotkeyChord::recordSessionChord(const KeyEvent& event,
    const std::function<std::optional<QString>(const HotkeyChord&)>& conflict,
    const std::function<bool(const HotkeyChord&)>& setChord)
{
    using Kind = RecordOutcome::Kind;
    constexpr std::uint32_t escape = 53, deleteKey = 51, forwardDelete = 117;
    // The keyboard sets the function flag on F-keys and arrows; it never belongs to the chord.
    const std::uint64_t flags = event.modifierFlags & EventFlags::deviceIndependent & ~EventFlags::function;
    // Without modifiers, Esc leaves the shortcut as it was and either delete key brings back the
    // solo key. With a modifier held they are ordinary candidates and go through the conflict
    // test.
    if (flags == 0) {
        if (event.keyCode == escape)
            return { Kind::unchanged };
        if (event.keyCode == deleteKey || event.keyCode == forwardDelete)
            return { Kind::defaultRestored, setChord(fnAlone()) };
    }
    HotkeyChord candidate;
    if (flags == 0 && event.keyCode == soloKeyCode) {
        candidate = fnAlone();
    } else {
        // The conflict test comes before setChord, so a refused candidate never reaches
        // registration and the caller gets the sentence to show.
        candidate = fromEvent(event);
        if (auto sentence = conflict(candidate))
            return { Kind::refused, false, *sentence };
    }
    // The kind is applied even when setChord answers false; the flag beside it tells whether the
    // chord was really taken.
    return { Kind::applied, setChord(candidate) };
}

QJsonObject HotkeyChord::toJson() const
{
    // Widened to qint64 because QJsonValue has no constructor for unsigned integers. The modifiers
    // are written unmasked, so reading them back gives the same bits.
    return QJsonObject { { QStringLiteral("keyCode"), qint64(keyCode) },
        { QStringLiteral("carbonModifiers"), qint64(carbonModifiers) } };
}

std::optional<HotkeyChord> HotkeyChord::fromJson(const QJsonObject& object)
{
    const auto code = readUInt32(object, QStringLiteral("keyCode"));
    const auto modifiers = readUInt32(object, QStringLiteral("carbonModifiers"));
    // Both numbers must be readable, or there is no chord. Only their form is checked: a chord
    // read here, such as a letter without modifiers, may still fail isValid.
    if (!code || !modifiers)
        return std::nullopt;
    return HotkeyChord { *code, *modifiers };
}

} // namespace tolvane
