/*
 * Runs the panel's key decision as a plain function call, with no widget, window or event. The
 * first test feeds historyKeyAction a table of chords and compares the command, argument and paste
 * flag it returns; a default-made action there means that the key is left to the search field. The
 * second looks at what the function passes to its pin-key predicate, by recording the offered
 * strings and refusing each one.
 */
#include "clipboard/HistoryPanelKeys.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

using C = HistoryKeyCommand;
constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr auto ctrl = Qt::ControlModifier;
constexpr auto alt = Qt::AltModifier;
constexpr auto shift = Qt::ShiftModifier;

struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    HistoryKeyAction expected;
};

} // namespace

TEST(HistoryPanelKeys, EachChordCallsItsCommandAndTheRestReachTheSearchField)
{
    // Only "K" is a pin key here.
    const auto pinKeyK = [](const QString& key) { return key.toUpper() == u"K"; };
    const QString noText;
    // The text column holds the character that comes with the key, which for a letter under Ctrl
    // is a control code: Ctrl+N carries 0x0e, 14 for the 14th letter. So the command has to come
    // from the key code there. Shift can change the key code itself: Ctrl+Shift+1 comes in as
    // Key_Exclam, so it matches no digit and its expected action stays {}. Fields a row leaves out
    // keep their defaults and are compared as well.
    const Case cases[] = {
        { "letter", Qt::Key_A, none, "a", {} },
        { "digit", Qt::Key_5, none, "5", {} },
        { "backspace", Qt::Key_Backspace, none, "\b", {} },
        { "forward delete", Qt::Key_Delete, none, "\x7f", {} },
        { "tab", Qt::Key_Tab, none, "\t", {} },
        { "left", Qt::Key_Left, none, noText, {} },
        { "ctrl+backspace edits the field", Qt::Key_Backspace, ctrl, noText, {} },
        { "ctrl+n", Qt::Key_N, ctrl, "\x0e", { C::move, +1 } },
        { "ctrl+shift+n", Qt::Key_N, ctrl | shift, "\x0e", { C::move, +1 } },
        { "ctrl+p", Qt::Key_P, ctrl, "\x10", { C::move, -1 } },
        { "ctrl+shift+p", Qt::Key_P, ctrl | shift, "\x10", { C::move, -1 } },
        { "ctrl+1", Qt::Key_1, ctrl, "1", { C::digit, 1 } },
        { "ctrl+9", Qt::Key_9, ctrl, "9", { C::digit, 9 } },
        { "ctrl+0", Qt::Key_0, ctrl, "0", {} },
        { "ctrl+shift+1", Qt::Key_Exclam, ctrl | shift, "!", {} },
        { "ctrl+comma", Qt::Key_Comma, ctrl, ",", { C::preferences } },
        { "ctrl+shift+comma", Qt::Key_Less, ctrl | shift, "<", {} },
        { "ctrl+q", Qt::Key_Q, ctrl, "\x11", { C::quit } },
        { "ctrl+shift+backspace clears", Qt::Key_Backspace, ctrl | shift, noText, { C::clear } },
        { "ctrl+shift+delete clears", Qt::Key_Delete, ctrl | shift, noText, { C::clear } },
        { "ctrl+alt+backspace deletes, never clears", Qt::Key_Backspace, ctrl | alt, noText, { C::deleteSelection } },
        { "ctrl+alt+delete deletes", Qt::Key_Delete, ctrl | alt, noText, { C::deleteSelection } },
        { "ctrl+alt+shift+backspace deletes", Qt::Key_Backspace, ctrl | alt | shift, noText, { C::deleteSelection } },
        { "alt+backspace", Qt::Key_Backspace, alt, noText, { C::deleteSelection } },
        { "alt+shift+delete", Qt::Key_Delete, alt | shift, noText, { C::deleteSelection } },
        { "alt+p pins", Qt::Key_P, alt, "p", { C::togglePin } },
        { "alt+shift+p pins", Qt::Key_P, alt | shift, "P", { C::togglePin } },
        { "ctrl+alt+p passes on", Qt::Key_P, ctrl | alt, "p", {} },
        { "alt+k picks the pin key", Qt::Key_K, alt, "k", { C::pinKeyPicked } },
        { "alt+j without such a pin key", Qt::Key_J, alt, "j", {} },
        { "alt+1 is a pin key, not a digit", Qt::Key_1, alt, "1", {} },
        { "return", Qt::Key_Return, none, "\r", { C::pick, 0, true } },
        { "enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", { C::pick, 0, true } },
        { "alt+return picks without paste", Qt::Key_Return, alt, "\r", { C::pick, 0, false } },
        { "ctrl+return", Qt::Key_Return, ctrl, "\r", { C::pick, 0, true } },
        { "ctrl+alt+return", Qt::Key_Return, ctrl | alt, "\r", { C::pick, 0, false } },
        { "escape", Qt::Key_Escape, none, "\x1b", { C::escape } },
        { "shift+escape", Qt::Key_Escape, shift, "\x1b", { C::escape } },
        { "down", Qt::Key_Down, none, noText, { C::move, +1 } },
        { "up", Qt::Key_Up, none, noText, { C::move, -1 } },
        { "ctrl+down", Qt::Key_Down, ctrl, noText, { C::move, +1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryKeyAction action = historyKeyAction(c.key, c.modifiers, c.text, pinKeyK);
        // As plain numbers, so that a mismatch prints readable values for the enum.
        EXPECT_EQ(int(action.command), int(c.expected.command));
        EXPECT_EQ(action.argument, c.expected.argument);
        EXPECT_EQ(action.paste, c.expected.paste);
    }
}

TEST(HistoryPanelKeys, AnAltChordOffersTheCharacterAsTypedAndOnlyOneCharacter)
{
    QStringList offered;
    // Refuses each key after noting it, so no chord ends as a pin key pick and the list keeps the
    // order of the calls.
    const auto record = [&](const QString& key) {
        offered << key;
        return false;
    };
    historyKeyAction(Qt::Key_1, alt, "1", record);
    // With Shift held the capital is offered as typed; matching regardless of case is left to the
    // predicate, as pinKeyK above does with toUpper().
    historyKeyAction(Qt::Key_K, alt | shift, "K", record);
    historyKeyAction(Qt::Key_Eacute, alt, "é", record);
    // Control characters are no pin key; the key's own letter stands in.
    historyKeyAction(Qt::Key_M, alt, "\r", record);
    // Same text as Alt+M just before, but Key_Return is a pick, so the predicate isn't asked: five
    // calls, four offered strings.
    historyKeyAction(Qt::Key_Return, alt, "\r", record);
    EXPECT_EQ(offered, QStringList({ "1", "K", "é", "m" }));
}
