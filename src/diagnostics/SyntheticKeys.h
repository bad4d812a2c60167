#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

class QObject;

namespace tolvane {

// Key presses the perf and navigation runs make without a person. They go into Qt's own queue,
// posted to a receiver (a window's focus widget), so application event filters see them as they
// see typed keys; no X event is made. Nothing is posted to a null receiver. GUI thread only.
namespace SyntheticKeys {

// The text as a user types it: one piece per user-perceived character (extended grapheme
// cluster), so a flag or an accented letter made of several code points stays one key.
QStringList characters(const QString& text);

void postKey(QObject* receiver, int key, Qt::KeyboardModifiers modifiers, const QString& text);
// One character of characters(): its key when it has one, its text in any case.
void postCharacter(QObject* receiver, const QString& character);
void postBackspace(QObject* receiver);
void postDown(QObject* receiver);

} // namespace SyntheticKeys

} // namespace tolvane
