#pragma once

#include "app/SettingsEnums.h"
#include "clipboard/ClipboardItem.h"

#include <QList>

namespace tolvane {

// The orders of the clipboard history. Every sort is stable: items the order does not separate
// keep their places.
enum class ClipboardItemOrder {
    stored, // pinned first, then the latest copy first: how the store keeps its list
    prune, // the latest copy first, pins ignored: which unpinned items pruning keeps
};

void sortClipboardItems(QList<ClipboardItem>& items, ClipboardItemOrder order);
// Brings a list in stored order but for its first item (one just added) into stored order as
// sortClipboardItems would, moving only that item: a copy into a large history must not sort it
// whole on the GUI thread. False, and nothing moved, when the rest is not in stored order.
bool placeFirstInStoredOrder(QList<ClipboardItem>& items);
// The panel's order: pinned items at the top or the bottom, then by the sort mode, newest or
// most copied first.
void sortForPanel(QList<ClipboardItem>& items, bool pinnedFirst, ClipboardSortMode mode);
bool comesFirstInPanel(const ClipboardItem& a, const ClipboardItem& b, bool pinnedFirst, ClipboardSortMode mode);

// Whether the title, text, application name or pin title contains the (already lower-cased)
// search text. Of a long text only the first ClipboardItem::searchedTextLength characters are read.
bool clipboardItemMatches(const ClipboardItem& item, const QString& loweredSearch);
QList<ClipboardItem> filterClipboardItems(const QList<ClipboardItem>& items, const QString& loweredSearch);

// The search text as the panel applies it: trimmed and lower-cased.
QString normalizedClipboardSearch(const QString& search);

// A dictation transcript and its screenshot stored as two items, joined at load.
struct ClipboardMerge {
    QList<ClipboardItem> items;
    qint64 removed = 0;
};
// Joins each transcript to the nearest unused screenshot copied within 1.5 s of it; the joined
// item keeps the transcript's id and takes over the screenshot's picture file.
ClipboardMerge mergeTranscriptScreenshots(const QList<ClipboardItem>& items);
// Ascending indices of transcript texts without a picture, and of screenshot pictures.
QList<qsizetype> transcriptTextIndices(const QList<ClipboardItem>& items);
QList<qsizetype> screenshotImageIndices(const QList<ClipboardItem>& items);

} // namespace tolvane
