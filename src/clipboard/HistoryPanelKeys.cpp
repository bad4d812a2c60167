/*
 * Maps one key press to a command, testing Ctrl without Alt first, then Alt, then the bare keys.
 * It changes nothing itself except through pickByPinKey, which does the picking while the key is
 * still being decided.
 */
#include "clipboard/HistoryPanelKeys.h"

#include <QTextBoundaryFinder>

namespace tolvane {

namespace {

bool printable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// The character the key types, with Shift's effect but without Control's or Alt's.
QString characterOf(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // With Control held the text is often a control character, such as U+000E for Ctrl+N; it is
    // rejected here and the letter comes from the key code.
    if (printable(text))
        return text;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter(char16_t(u'a' + (key - Qt::Key_A)));
        return modifiers.testFlag(Qt::ShiftModifier) ? QString(letter.toUpper()) : QString(letter);
    }
    // Qt's key codes in this range equal ASCII, so Key_Comma gives ",". Shift has no effect here.
    if (key > 0x20 && key < 0x7F)
        return QString(QChar(char16_t(key))).toLower();
    return {};
}

bool singleGrapheme(const QString& text)
{
    if (text.isEmpty())
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Counts what the user sees as one character: "e" with a combining accent passes although its
    // size is 2.
    return finder.toNextBoundary() == text.size();
}

bool isDeleteKey(int key) { return key == Qt::Key_Backspace || key == Qt::Key_Delete; }

HistoryKeyAction plainKey(int key, bool alt)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return { HistoryKeyCommand::pick, 0, !alt };
    case Qt::Key_Escape:
        return { HistoryKeyCommand::escape };
    case Qt::Key_Down:
        return { HistoryKeyCommand::move, +1 };
    case Qt::Key_Up:
        return { HistoryKeyCommand::move, -1 };
    default:
        return {};
    }
}

} // namespace

HistoryKeyAction historyKeyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text,
    const std::function<bool(const QString&)>& pickByPinKey)
{
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const QString c = characterOf(key, modifiers, text);
    const QString lower = c.toLower();

    if (ctrl && !alt) {
        // Tested before Shift, so Ctrl+Shift+N and Ctrl+Shift+P move as well.
        if (lower == u"n")
            return { HistoryKeyCommand::move, +1 };
        if (lower == u"p")
            return { HistoryKeyCommand::move, -1 };
        // Shift ends the Ctrl chords here: Ctrl+Shift+Q does not quit, and clearing needs Shift.
        if (shift)
            return isDeleteKey(key) ? HistoryKeyAction { HistoryKeyCommand::clear } : plainKey(key, alt);
        if (c == u",")
            return { HistoryKeyCommand::preferences };
        if (lower == u"q")
            return { HistoryKeyCommand::quit };
        if (c.size() == 1 && c[0] >= u'1' && c[0] <= u'9')
            return { HistoryKeyCommand::digit, c[0].unicode() - u'0' };
        return plainKey(key, alt);
    }
    if (alt) {
        // Ctrl+Alt with a delete key deletes, as Alt does; it never clears.
        if (isDeleteKey(key))
            return { HistoryKeyCommand::deleteSelection };
        // Keeps Ctrl+Alt away from the pin toggle and the pin keys below.
        if (ctrl)
            return plainKey(key, alt);
        if (lower == u"p")
            return { HistoryKeyCommand::togglePin };
        // The callback comes last because calling it already picks the item. Return and the arrows
        // yield an empty character and so never reach it.
        if (singleGrapheme(c) && pickByPinKey && pickByPinKey(c))
            return { HistoryKeyCommand::pinKeyPicked };
    }
    return plainKey(key, alt);
}

} // namespace tolvane
