#pragma once

#include "input/KeyEvent.h"
#include "input/SessionModifier.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace tolvane {

// A global shortcut: a key code and a modifier mask (command 0x100, shift 0x200, option 0x800,
// control 0x1000; other bits are kept and compared but otherwise ignored).
//
// Key code 63 with no counted modifier is the solo key. It stands for a modifier pressed and
// released on its own; on Linux that is Right Ctrl, so it is shown as "Right Ctrl" and, while
// held, counts as holding Control.
struct HotkeyChord {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    static constexpr std::uint32_t soloKeyCode = 63;
    static constexpr std::uint32_t spaceKeyCode = 49;
    // Codes from here up stand for keys that have no stored code (keys outside the US key table:
    // ö, é, a dead key …). The stored codes name keys by what they type on a US layout, and the
    // desktop registers a code as the key that types that; a code given to such a key would
    // name, and register, another key. None of them can be in a shortcut.
    static constexpr std::uint32_t unstoredKeyBase = 0x10000;

    static HotkeyChord fnAlone() { return { soloKeyCode, 0 }; }
    // The twelve function-key codes, F1 to F12.
    static const std::set<std::uint32_t>& fKeyCodes();

    // The counted modifier bits (mask & 0x1B00).
    std::uint32_t countedModifiers() const;
    // The solo key on its own.
    bool isFnAlone() const;
    // F1 to F12 with no counted modifier.
    bool isBareFKey() const;
    // A chord that can report its release, so hold behaviours apply: the solo key or a bare F-key.
    bool isHoldCapable() const { return isFnAlone() || isBareFKey(); }

    // The modifier bits the user holds down while the chord is held: the counted bits, or Control
    // for the solo key. Every rule about hold keys and the chord's own modifiers reads this.
    std::uint32_t heldModifierBits() const;
    // The same as key-event flags (shift 0x20000, control 0x40000, option 0x80000, command 0x100000).
    std::uint64_t heldEventFlags() const;

    // May it be the start/stop or cancel chord at all.
    bool isValid() const;
    // May it be registered as a global hot key (the solo key is watched, never registered).
    bool isRegistrable() const;
    // Why its key cannot be in any shortcut; none when it can.
    std::optional<QString> keyRefusal() const;
    // Why it cannot be the start/stop chord with these hold keys; none when it can. Hold keys are
    // tested only when a screenshot key is given. A key that cannot be in a shortcut comes first.
    std::optional<QString> conflictMessage(std::optional<SessionModifier> screenshotKey,
        std::optional<SessionModifier> annotateKey) const;

    // One line, e.g. ⌃⌥Space.
    QString displayString() const;
    // One string per drawn keycap.
    QStringList keycaps() const;
    static QString keyName(std::uint32_t keyCode);
    // The ANSI letter, digit and punctuation keys (46 entries).
    static const std::map<std::uint32_t, QString>& keyNameTable();

    static HotkeyChord fromEvent(const KeyEvent& event);

    // What one recorded key did to the start/stop chord.
    struct RecordOutcome {
        enum class Kind {
            unchanged, // Escape alone
            defaultRestored, // Delete or Forward Delete alone: the solo key again
            refused, // a rule forbids the chord; `sentence` says which
            applied, // the chord from the key (or the solo key) was handed to setChord
        };
        Kind kind = Kind::unchanged;
        bool registered = false; // defaultRestored and applied: setChord's answer
        QString sentence; // refused: why; a chord taken: what the user is told of it, if anything
        // The sentence, none when empty.
        std::optional<QString> note() const { return sentence.isEmpty() ? std::nullopt : std::optional(sentence); }

        friend bool operator==(const RecordOutcome&, const RecordOutcome&) = default;
    };

    // The shortcut recorder's step for the start/stop chord: Escape keeps the chord, Delete or
    // Forward Delete picks the solo key, a chord with a conflict is refused with its sentence;
    // everything else goes to setChord (the settings store's operation, which may still refuse
    // it or fail to register it: its answer comes back as `registered`).
    // `conflict` says why a chord cannot be the start/stop chord (the settings store's
    // sessionChordConflict, which knows the hold keys it would have); none when it can.
    static RecordOutcome recordSessionChord(const KeyEvent& event,
        const std::function<std::optional<QString>(const HotkeyChord&)>& conflict,
        const std::function<bool(const HotkeyChord&)>& setChord);

    // Keyed form {"keyCode", "carbonModifiers"}; decoding needs both as unsigned 32-bit integers.
    QJsonObject toJson() const;
    static std::optional<HotkeyChord> fromJson(const QJsonObject& object);

    friend bool operator==(const HotkeyChord&, const HotkeyChord&) = default;
};

} // namespace tolvane
