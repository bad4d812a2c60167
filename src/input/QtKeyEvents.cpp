#include "input/QtKeyEvents.h"

#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"

#include <QKeyEvent>
#include <map>

namespace tolvane {

namespace {

// The keysyms X reports for Right Ctrl and the number pad's =, as Qt passes them on.
constexpr quint32 rightControlKeysym = 0xffe4;
constexpr quint32 keypadEqualKeysym = 0xffbd;
constexpr std::uint32_t keypadEqualCode = 81;

const std::map<int, std::uint32_t>& namedKeys()
{
    static const std::map<int, std::uint32_t> table {
        { Qt::Key_Return, 36 }, { Qt::Key_Enter, 76 }, { Qt::Key_Tab, 48 }, { Qt::Key_Backtab, 48 },
        { Qt::Key_Space, 49 }, { Qt::Key_Backspace, 51 }, { Qt::Key_Escape, 53 }, { Qt::Key_Delete, 117 },
        { Qt::Key_Left, 123 }, { Qt::Key_Right, 124 }, { Qt::Key_Down, 125 }, { Qt::Key_Up, 126 },
        { Qt::Key_Home, 115 }, { Qt::Key_End, 119 }, { Qt::Key_PageUp, 116 }, { Qt::Key_PageDown, 121 },
        { Qt::Key_Insert, 114 }, { Qt::Key_Shift, 56 }, { Qt::Key_Control, 59 }, { Qt::Key_Alt, 58 },
        { Qt::Key_Meta, 55 }, { Qt::Key_Super_L, 55 }, { Qt::Key_Super_R, 54 }, { Qt::Key_CapsLock, 57 },
        { Qt::Key_F1, 122 }, { Qt::Key_F2, 120 }, { Qt::Key_F3, 99 }, { Qt::Key_F4, 118 }, { Qt::Key_F5, 96 },
        { Qt::Key_F6, 97 }, { Qt::Key_F7, 98 }, { Qt::Key_F8, 100 }, { Qt::Key_F9, 101 }, { Qt::Key_F10, 109 },
        { Qt::Key_F11, 103 }, { Qt::Key_F12, 111 },
        // Shifted symbols of a US layout.
        { Qt::Key_Exclam, 18 }, { Qt::Key_At, 19 }, { Qt::Key_NumberSign, 20 }, { Qt::Key_Dollar, 21 },
        { Qt::Key_AsciiCircum, 22 }, { Qt::Key_Percent, 23 }, { Qt::Key_Plus, 24 }, { Qt::Key_ParenLeft, 25 },
        { Qt::Key_Ampersand, 26 }, { Qt::Key_Underscore, 27 }, { Qt::Key_Asterisk, 28 },
        { Qt::Key_ParenRight, 29 }, { Qt::Key_BraceRight, 30 }, { Qt::Key_BraceLeft, 33 },
        { Qt::Key_QuoteDbl, 39 }, { Qt::Key_Colon, 41 }, { Qt::Key_Bar, 42 }, { Qt::Key_Less, 43 },
        { Qt::Key_Question, 44 }, { Qt::Key_Greater, 47 }, { Qt::Key_AsciiTilde, 50 },
    };
    return table;
}

// The number pad's keys are keys of their own, with codes of their own: a chord recorded on the
// pad fires from the pad, never from the main row. Num Lock only changes what a key types, so
// both of its meanings name the same key.
const std::map<int, std::uint32_t>& keypadKeys()
{
    static const std::map<int, std::uint32_t> table {
        { Qt::Key_0, 82 }, { Qt::Key_1, 83 }, { Qt::Key_2, 84 }, { Qt::Key_3, 85 }, { Qt::Key_4, 86 },
        { Qt::Key_5, 87 }, { Qt::Key_6, 88 }, { Qt::Key_7, 89 }, { Qt::Key_8, 91 }, { Qt::Key_9, 92 },
        { Qt::Key_Insert, 82 }, { Qt::Key_End, 83 }, { Qt::Key_Down, 84 }, { Qt::Key_PageDown, 85 },
        { Qt::Key_Left, 86 }, { Qt::Key_Clear, 87 }, { Qt::Key_Right, 88 }, { Qt::Key_Home, 89 },
        { Qt::Key_Up, 91 }, { Qt::Key_PageUp, 92 },
        { Qt::Key_Period, 65 }, { Qt::Key_Comma, 65 }, { Qt::Key_Delete, 65 },
        { Qt::Key_Asterisk, 67 }, { Qt::Key_Plus, 69 }, { Qt::Key_Slash, 75 }, { Qt::Key_Enter, 76 },
        { Qt::Key_Minus, 78 }, { Qt::Key_Equal, keypadEqualCode },
    };
    return table;
}

std::uint32_t keyCodeFor(const QKeyEvent& event)
{
    const int key = event.key();
    if (key == Qt::Key_Control && event.nativeVirtualKey() == rightControlKeysym)
        return HotkeyChord::soloKeyCode;
    // Qt marks the pad's keys, except its =.
    if (event.nativeVirtualKey() == keypadEqualKeysym)
        return keypadEqualCode;
    if (event.modifiers() & Qt::KeypadModifier) {
        if (const auto it = keypadKeys().find(key); it != keypadKeys().end())
            return it->second;
    }
    if (const auto it = namedKeys().find(key); it != namedKeys().end())
        return it->second;
    if (key == Qt::Key_QuoteLeft)
        return 50;
    // Letters, digits and punctuation: Qt's key is the unshifted character (letters in capitals),
    // which is how the key-name table writes them.
    if (key > 0x20 && key < 0x7f) {
        const QString name = QChar(char16_t(key));
        for (const auto& [code, keyName] : HotkeyChord::keyNameTable()) {
            if (keyName == name)
                return code;
        }
    }
    return HotkeyChord::unstoredKeyBase + std::uint32_t(key & 0xffff);
}

} // namespace

KeyEvent keyEventFromQt(const QKeyEvent& event)
{
    KeyEvent result;
    result.keyCode = keyCodeFor(event);
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::MetaModifier)
        result.modifierFlags |= EventFlags::command;
    if (modifiers & Qt::ShiftModifier)
        result.modifierFlags |= EventFlags::shift;
    if (modifiers & Qt::AltModifier)
        result.modifierFlags |= EventFlags::option;
    if (modifiers & Qt::ControlModifier)
        result.modifierFlags |= EventFlags::control;
    if (modifiers & Qt::KeypadModifier)
        result.modifierFlags |= EventFlags::numericPad;
    // Right Ctrl pressed alone carries its own Control flag; alone it is the solo key.
    if (result.keyCode == HotkeyChord::soloKeyCode)
        result.modifierFlags &= ~EventFlags::control;
    result.isRepeat = event.isAutoRepeat();
    return result;
}

} // namespace tolvane
