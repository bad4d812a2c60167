/*
 * Checks the conversion of Qt key presses into the stored key codes and modifier flags, first
 * directly and then through the chord recorder. The table test builds a QKeyEvent per row and
 * compares both halves of keyEventFromQt's answer. The recorder test passes the same conversion on
 * to HotkeyChord::recordSessionChord and looks at which chord, if any, is handed back.
 */
#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"
#include "input/QtKeyEvents.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(QtKeyEvents, KeysAndModifiersBecomeStoredCodes)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeVirtualKey;
        std::uint32_t keyCode;
        std::optional<std::uint64_t> flags; // none: Qt decides the flags of a modifier key itself
    };
    // Qt's Meta becomes command, Alt option and Control control. The native virtual key settles
    // what Qt's own key leaves open: Key_Equal without modifiers is 81 when the native key is
    // 0xffbd but 24 when it is 0x3d. A key with no stored code gets 0x10000 plus the low 16 bits
    // of Qt's value, which keeps it clear of the other codes in the table.
    const Case cases[] = {
        { "letter", Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier, 0, 40, EventFlags::command | EventFlags::shift },
        { "digit", Qt::Key_5, Qt::AltModifier, 0, 23, EventFlags::option },
        { "shifted digit", Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, 0, 18,
            EventFlags::shift | EventFlags::control },
        { "punctuation", Qt::Key_Comma, Qt::ControlModifier, 0, 43, EventFlags::control },
        { "back quote", Qt::Key_QuoteLeft, Qt::ControlModifier, 0, 50, EventFlags::control },
        { "space", Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, 0, 49,
            EventFlags::control | EventFlags::option },
        { "function key", Qt::Key_F6, Qt::NoModifier, 0, 97, 0 },
        { "escape", Qt::Key_Escape, Qt::NoModifier, 0, 53, 0 },
        { "backspace is Delete", Qt::Key_Backspace, Qt::NoModifier, 0, 51, 0 },
        { "delete is Fwd Del", Qt::Key_Delete, Qt::NoModifier, 0, 117, 0 },
        { "keypad enter", Qt::Key_Enter, Qt::KeypadModifier, 0, 76, EventFlags::numericPad },
        // The pad's keys are the pad's, with Num Lock on or off, never the main row's.
        { "keypad 5", Qt::Key_5, Qt::KeypadModifier | Qt::ControlModifier | Qt::AltModifier, 0xffb5, 87,
            EventFlags::numericPad | EventFlags::control | EventFlags::option },
        { "keypad 5 without num lock", Qt::Key_Clear, Qt::KeypadModifier | Qt::ControlModifier, 0xff9d, 87,
            EventFlags::numericPad | EventFlags::control },
        { "keypad 7", Qt::Key_7, Qt::KeypadModifier, 0xffb7, 89, EventFlags::numericPad },
        { "keypad 7 without num lock", Qt::Key_Home, Qt::KeypadModifier, 0xff95, 89, EventFlags::numericPad },
        { "keypad 8 skips a code", Qt::Key_8, Qt::KeypadModifier, 0xffb8, 91, EventFlags::numericPad },
        { "keypad 0 without num lock", Qt::Key_Insert, Qt::KeypadModifier, 0xff9e, 82, EventFlags::numericPad },
        { "keypad decimal without num lock", Qt::Key_Delete, Qt::KeypadModifier, 0xff9f, 65, EventFlags::numericPad },
        { "keypad plus", Qt::Key_Plus, Qt::KeypadModifier, 0xffab, 69, EventFlags::numericPad },
        { "main-row plus", Qt::Key_Plus, Qt::ShiftModifier, 0x2b, 24, EventFlags::shift },
        { "keypad equals, which Qt does not mark", Qt::Key_Equal, Qt::NoModifier, 0xffbd, 81, 0 },
        { "main-row equals", Qt::Key_Equal, Qt::NoModifier, 0x3d, 24, 0 },
        { "main-row home", Qt::Key_Home, Qt::NoModifier, 0xff50, 115, 0 },
        { "right ctrl alone is the solo key", Qt::Key_Control, Qt::ControlModifier, 0xffe4, 63, 0 },
        { "left ctrl is not", Qt::Key_Control, Qt::NoModifier, 0xffe3, 59, std::nullopt },
        { "unknown key", Qt::Key_MediaPlay, Qt::NoModifier, 0, 0x10000 + (Qt::Key_MediaPlay & 0xffff), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scan code and native modifiers are passed as 0, so the result can rest only on the Qt
        // key, its modifiers and the native virtual key.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, 0, c.nativeVirtualKey, 0);
        const KeyEvent converted = keyEventFromQt(event);
        EXPECT_EQ(converted.keyCode, c.keyCode);
        if (c.flags) {
            EXPECT_EQ(converted.modifierFlags, *c.flags);
        }
    }
}

TEST(QtKeyEvents, RecorderTakesTheSoloKeyAndChordsFromQtPresses)
{
    // Sends one press through the recorder and returns the chord its last callback received. An
    // empty result means that callback never ran, so the press was not accepted as a chord.
    auto record = [](int key, Qt::KeyboardModifiers modifiers, quint32 nativeVirtualKey = 0) {
        std::optional<HotkeyChord> recorded;
        const QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, nativeVirtualKey, 0);
        HotkeyChord::recordSessionChord(keyEventFromQt(event),
            [](const HotkeyChord& chord) { return chord.conflictMessage(SessionModifier::shift, SessionModifier::option); },
            [&](const HotkeyChord& chord) {
                recorded = chord;
                return true;
            });
        return recorded;
    };
    // The ControlModifier that comes with right Ctrl's own press must not turn it into a Control
    // chord.
    EXPECT_EQ(record(Qt::Key_Control, Qt::ControlModifier, 0xffe4), HotkeyChord::fnAlone());
    EXPECT_EQ(record(Qt::Key_D, Qt::MetaModifier | Qt::ControlModifier), (HotkeyChord { 2, 0x1100 }));
    const auto keypad = record(Qt::Key_5, Qt::KeypadModifier | Qt::ControlModifier | Qt::MetaModifier);
    ASSERT_TRUE(keypad.has_value());
    // The converted event also carries the numericPad flag, but the stored modifiers are the same
    // 0x1100 as for D above: only the code 87 tells the pad key apart.
    EXPECT_EQ(*keypad, (HotkeyChord { 87, 0x1100 }));
    EXPECT_EQ(keypad->displayString(), QStringLiteral("\u2303\u2318Key 87"));
    // Plain Backspace is accepted and yields the solo key, whereas Escape and Meta with Space
    // never reach the accepting callback.
    EXPECT_EQ(record(Qt::Key_Backspace, Qt::NoModifier), HotkeyChord::fnAlone());
    EXPECT_FALSE(record(Qt::Key_Escape, Qt::NoModifier).has_value());
    EXPECT_FALSE(record(Qt::Key_Space, Qt::MetaModifier).has_value());
}
