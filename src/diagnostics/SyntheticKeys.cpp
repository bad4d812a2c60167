/*
 * Splits text into typed units and queues key presses, the other post functions all going through
 * postKey(). Delivery waits for the receiver's event loop, so a caller sees no effect on return.
 */
#include "diagnostics/SyntheticKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextBoundaryFinder>

namespace tolvane {

QStringList SyntheticKeys::characters(const QString& text)
{
    QStringList pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary() gives -1 when no boundary is left, which ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end > start; end = finder.toNextBoundary()) {
        pieces << text.mid(start, end - start);
        start = end;
    }
    return pieces;
}

void SyntheticKeys::postKey(QObject* receiver, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (!receiver)
        return;
    // The event queue takes ownership of the event and deletes it.
    QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
}

void SyntheticKeys::postCharacter(QObject* receiver, const QString& character)
{
    // Qt's key codes for printable ASCII are the upper-case characters; anything else types its
    // text alone.
    int key = Qt::Key_unknown;
    // Both "a" and "A" give 0x41 (Key_A) without a Shift modifier; the case travels in the text.
    if (character.size() == 1 && character[0].unicode() >= 0x20 && character[0].unicode() < 0x7F)
        key = character[0].toUpper().unicode();
    postKey(receiver, key, Qt::NoModifier, character);
}

void SyntheticKeys::postBackspace(QObject* receiver)
{
    postKey(receiver, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
}

void SyntheticKeys::postDown(QObject* receiver) { postKey(receiver, Qt::Key_Down, Qt::NoModifier, {}); }

} // namespace tolvane
