// The clipboard history's index.json as the store reads it at launch (written by this or another
// version, or damaged), then what the panel does with the items: titles, search, its orders.
#include "app/DecodingError.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/ClipboardOrder.h"
#include "fuzz/FuzzTarget.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tolvane;

TOLVANE_FUZZ_TARGET(ClipboardIndex)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    ClipboardHistoryStore::IndexRead read = ClipboardHistoryStore::readIndex(bytes);
    for (const ClipboardItem& item : read.items) {
        FUZZ_CHECK(!item.imageFileName || isBareFileName(*item.imageFileName));
        item.displayTitle();
        item.isTallImage();
        item.isLongText();
        // What was read is written back as it was read.
        FUZZ_CHECK(ClipboardItem::fromJson(item.toJson()) == item);
    }
    filterClipboardItems(read.items, normalizedClipboardSearch(QStringLiteral(" A ")));
    for (const bool pinnedFirst : { true, false })
        for (const ClipboardSortMode mode : allCases<ClipboardSortMode>())
            sortForPanel(read.items, pinnedFirst, mode);
    return 0;
}
