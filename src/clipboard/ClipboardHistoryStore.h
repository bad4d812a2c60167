#pragma once

#include "app/SerialQueue.h"
#include "clipboard/OwnWriteBracket.h"

namespace tolvane {

// The one clipboard-history store. Its records, index file and pruning are not built yet; what
// exists is what the rest of the app touches: the own-write bracket and the "clipboard.persist"
// queue that writes the index, which termination drains.
class ClipboardHistoryStore {
public:
    static ClipboardHistoryStore& shared();

    // Removes every item, or only the unpinned ones, and saves the index.
    void clear(bool keepPinned);

    OwnWriteBracket& ownWrites() { return m_ownWrites; }
    SerialQueue& persistQueue() { return m_persistQueue; }

private:
    OwnWriteBracket m_ownWrites;
    SerialQueue m_persistQueue { QStringLiteral("clipboard.persist") };
};

} // namespace tolvane
