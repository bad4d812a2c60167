#pragma once

#include "clipboard/ClipboardItem.h"

#include <QLocale>
#include <QString>

namespace tolvane {

// What a row of the history panel shows, without widgets.
namespace HistoryRows {

inline constexpr qreal rowHeight = 22;
inline constexpr qreal transcriptRowHeight = 44;
// The list's inset; rows keep hPad + 4 at their sides.
inline constexpr qreal hPad = 5;
// Rows from this index on carry no hint.
inline constexpr int hintedRows = 9;
// Longest one-line title, in user-perceived characters.
inline constexpr int titleLength = 48;
// Characters of a transcript row's two-line text.
inline constexpr int transcriptTextLength = 160;

// Points: 44 for a transcript with a picture, the image height + 4 (at least 22) for a picture,
// else 22.
qreal heightForItem(const ClipboardItem& item, qreal imageHeight);

// The display title on one line: over 48 characters, the first 23, "…" and the last 24. Only
// the ends of a long text are read, so a very large item costs what a short one does. A text an
// earlier version stored cut shows its first 16 characters and "…" (its end is not the copy's);
// its row follows that with keptTextNote.
QString middleTruncatedTitle(const ClipboardItem& item);
// "(100,000 of 45,000,002 characters kept)" for a text an earlier version stored cut, whatever
// its title; empty for any other item. A row shows it whole, after its title cut to the room left.
QString keptTextNote(const ClipboardItem& item, const QLocale& locale = QLocale());
// The first characters of the display title, read from the start of the text only.
QString leadingTitle(const ClipboardItem& item, int characters);
// What the row says, for accessibility: its title, then the note when there is one.
QString rowText(const ClipboardItem& item);

// "⌥" and the pin key, or "⌃" and the row's number, for the first nine rows; empty below.
// A row whose pin key is P gets its number: Alt+P pins the selection, so ⌥P could never pick it.
QString shortcutHint(const ClipboardItem& item, int rowIndex);

} // namespace HistoryRows

} // namespace tolvane
