#include "clipboard/ClipboardHistoryController.h"

#include "clipboard/ClipboardHistoryStore.h"
#include "platform/Platform.h"

namespace tolvane {

ClipboardHistoryController& ClipboardHistoryController::shared()
{
    static ClipboardHistoryController controller;
    return controller;
}

ClipboardHistoryStore& ClipboardHistoryController::store() { return ClipboardHistoryStore::shared(); }

void ClipboardHistoryController::start()
{
    if (isAutomatedTestRun())
        return;
    m_running = true;
}

void ClipboardHistoryController::stop() { m_running = false; }

} // namespace tolvane
