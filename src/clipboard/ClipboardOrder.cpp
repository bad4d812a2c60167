/*
 * Orders, searches and joins lists of clipboard items, keeping no state between calls. The store
 * and panel orders rest on comparisons that answer false for a tie, so the stable sorts leave tied
 * items where they were. Search expects text already lower-cased, as normalizedClipboardSearch
 * returns it, and lower-cases only the item's side. The join collects the indices of transcripts
 * and screenshots, pairs them by first copy time, writes each pair into the transcript's place and
 * drops the paired screenshots at the end.
 */
#include "clipboard/ClipboardOrder.h"

#include "clipboard/ClipboardFingerprint.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>
#include <set>

namespace tolvane {

namespace {

bool comesFirstInStore(const ClipboardItem& a, const ClipboardItem& b)
{
    // Pins outrank dates: a pinned item copied last week stands before an unpinned one copied a
    // second ago.
    if (a.pinned != b.pinned)
        return a.pinned;
    return a.lastCopiedAt > b.lastCopiedAt;
}

} // namespace

void sortClipboardItems(QList<ClipboardItem>& items, ClipboardItemOrder order)
{
    if (order == ClipboardItemOrder::prune) {
        std::stable_sort(items.begin(), items.end(),
            [](const ClipboardItem& a, const ClipboardItem& b) { return a.lastCopiedAt > b.lastCopiedAt; });
        return;
    }
    std::stable_sort(items.begin(), items.end(), comesFirstInStore);
}

bool placeFirstInStoredOrder(QList<ClipboardItem>& items)
{
    if (items.size() < 2)
        return true;
    const QList<ClipboardItem>& list = items; // reads must not detach
    // The binary search below needs a sorted range, so this linear check comes first; it reads
    // neighbours and moves nothing.
    if (!std::is_sorted(list.begin() + 1, list.end(), comesFirstInStore))
        return false;
    // A stable sort keeps the first item ahead of every item it ties with.
    const qsizetype place = std::lower_bound(list.begin() + 1, list.end(), list.front(), comesFirstInStore) - list.begin();
    // Unpinned items with last copies at 5, 9, 7, 3 give place 3, and the rotation makes them 9,
    // 7, 5, 3. A place of 1 means the first item already belongs in front, and the list does not
    // detach.
    if (place > 1)
        std::rotate(items.begin(), items.begin() + 1, items.begin() + place);
    return true;
}

bool comesFirstInPanel(const ClipboardItem& a, const ClipboardItem& b, bool pinnedFirst, ClipboardSortMode mode)
{
    // With pinnedFirst false, b.pinned is true exactly when a is the unpinned one, so unpinned
    // items go first.
    if (a.pinned != b.pinned)
        return pinnedFirst ? a.pinned : b.pinned;
    switch (mode) {
    case ClipboardSortMode::lastCopy: return a.lastCopiedAt > b.lastCopiedAt;
    case ClipboardSortMode::firstCopy: return a.firstCopiedAt > b.firstCopiedAt;
    case ClipboardSortMode::copyCount: return a.copyCount > b.copyCount;
    }
    return false;
}

void sortForPanel(QList<ClipboardItem>& items, bool pinnedFirst, ClipboardSortMode mode)
{
    // Positions are sorted rather than records: the list is often in this order already (stored
    // order is the default panel order), and then it is left as it is, shared data and all.
    const QList<ClipboardItem>& list = items;
    std::vector<qsizetype> order(size_t(list.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return comesFirstInPanel(list.at(a), list.at(b), pinnedFirst, mode);
    });
    // The positions are distinct, so ascending means 0, 1, 2 and so on: no item has to move.
    if (std::is_sorted(order.begin(), order.end()))
        return;
    QList<ClipboardItem> sorted;
    sorted.reserve(list.size());
    for (const qsizetype i : order)
        sorted.append(list.at(i));
    // Replaced only now, because the comparison and the loop above read through list, which is a
    // reference to items.
    items = std::move(sorted);
}

bool clipboardItemMatches(const ClipboardItem& item, const QString& loweredSearch)
{
    // An empty search matches here at once, as each string contains the empty one.
    if (item.searchedTitle().toLower().contains(loweredSearch))
        return true;
    if (item.text && ClipboardItem::searchedPart(*item.text).toString().toLower().contains(loweredSearch))
        return true;
    if (item.applicationName && item.applicationName->toLower().contains(loweredSearch))
        return true;
    return item.pinTitle && item.pinTitle->toLower().contains(loweredSearch);
}

QList<ClipboardItem> filterClipboardItems(const QList<ClipboardItem>& items, const QString& loweredSearch)
{
    QList<ClipboardItem> kept;
    for (const ClipboardItem& item : items)
        if (clipboardItemMatches(item, loweredSearch))
            kept.append(item);
    return kept;
}

QString normalizedClipboardSearch(const QString& search)
{
    // Only the ends are trimmed: "  Foo Bar " becomes "foo bar", and the inner space must match
    // too.
    return search.trimmed().toLower();
}

QList<qsizetype> transcriptTextIndices(const QList<ClipboardItem>& items)
{
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ClipboardItem& item = items.at(i);
        // A transcript that already has a picture is passed over, so one joined at an earlier load
        // is not joined again.
        if (item.kind == ClipboardPayloadKind::text && item.source == ClipboardItemSource::transcript && !item.imageFileName)
            indices.append(i);
    }
    return indices;
}

QList<qsizetype> screenshotImageIndices(const QList<ClipboardItem>& items)
{
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ClipboardItem& item = items.at(i);
        if (item.kind == ClipboardPayloadKind::image && item.source == ClipboardItemSource::screenshot && item.imageFileName)
            indices.append(i);
    }
    return indices;
}

namespace {

// Starts as a copy of the transcript x and takes the picture fields from y. A pin on either item
// survives, and x's key and title win where both have one. The dates span both items, while the
// counts are not added: 3 and 2 give 3.
ClipboardItem joined(const ClipboardItem& x, const ClipboardItem& y)
{
    ClipboardItem merged = x;
    merged.imageFileName = y.imageFileName;
    merged.imageWidth = y.imageWidth;
    merged.imageHeight = y.imageHeight;
    merged.fingerprint = linkedFingerprint(x.fingerprint, y.fingerprint).value_or(x.fingerprint);
    merged.pinned = x.pinned || y.pinned;
    merged.pinKey = x.pinKey ? x.pinKey : y.pinKey;
    merged.pinTitle = x.pinTitle ? x.pinTitle : y.pinTitle;
    merged.createdAt = std::max(x.createdAt, y.createdAt);
    merged.firstCopiedAt = std::min(x.firstCopiedAt, y.firstCopiedAt);
    merged.lastCopiedAt = std::max(x.lastCopiedAt, y.lastCopiedAt);
    merged.copyCount = std::max(x.copyCount, y.copyCount);
    return merged;
}

} // namespace

ClipboardMerge mergeTranscriptScreenshots(const QList<ClipboardItem>& items)
{
    const QList<qsizetype> transcripts = transcriptTextIndices(items);
    QList<qsizetype> screenshots = screenshotImageIndices(items);
    if (transcripts.isEmpty() || screenshots.isEmpty())
        return { items, 0 };

    QList<ClipboardItem> list = items;
    std::set<qsizetype> removed;
    for (const qsizetype t : transcripts) {
        const ClipboardItem x = list.at(t); // a copy: the list is written below
        qsizetype chosen = -1; // position in screenshots
        qint64 best = 0;
        for (qsizetype k = 0; k < screenshots.size(); ++k) {
            const qint64 distance = std::llabs(x.firstCopiedAt.msecsTo(list.at(screenshots.at(k)).firstCopiedAt));
            // Exactly 1500 ms still counts. Screenshots 800 ms before and 1000 ms after the
            // transcript give the first; at equal distances the one earlier in the list wins.
            if (distance <= 1500 && (chosen < 0 || distance < best)) {
                chosen = k;
                best = distance;
            }
        }
        if (chosen < 0)
            continue;
        const qsizetype s = screenshots.at(chosen);
        const ClipboardItem y = list.at(s);
        // One item can hold only one pin key, so two different keys leave both items as they are.
        // The screenshot stays available to later transcripts; this transcript does not try its
        // next nearest.
        if (x.pinKey && y.pinKey && *x.pinKey != *y.pinKey)
            continue;
        if (!x.fingerprint.startsWith(QLatin1String("text:")) || !y.fingerprint.startsWith(QLatin1String("image:")))
            continue;
        list[t] = joined(x, y);
        screenshots.removeAt(chosen);
        // The item is only marked here: taking it out of the list now would shift the indices
        // still held in transcripts and screenshots.
        removed.insert(s);
    }
    if (removed.empty())
        return { items, 0 };

    QList<ClipboardItem> kept;
    kept.reserve(list.size() - qsizetype(removed.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!removed.contains(i))
            kept.append(list.at(i));
    return { kept, qint64(removed.size()) };
}

} // namespace tolvane
