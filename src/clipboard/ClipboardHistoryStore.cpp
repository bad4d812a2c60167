#include "clipboard/ClipboardHistoryStore.h"

namespace tolvane {

ClipboardHistoryStore& ClipboardHistoryStore::shared()
{
    // Lives as long as the process; its queue thread ends with it.
    static ClipboardHistoryStore* const store = new ClipboardHistoryStore;
    return *store;
}

void ClipboardHistoryStore::clear(bool /*keepPinned*/)
{
    // No items are kept yet; the empty index write still goes through the writer's queue.
    m_persistQueue.async([] { });
}

} // namespace tolvane
