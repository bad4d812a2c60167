#pragma once

namespace tolvane {

class ClipboardHistoryStore;

// The one clipboard-history controller. The pasteboard watcher, the history hot key and the
// panel are not built yet: start and stop only track whether it runs.
class ClipboardHistoryController {
public:
    static ClipboardHistoryController& shared();

    ClipboardHistoryStore& store();
    // Nothing in an automated test run.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

private:
    bool m_running = false;
};

} // namespace tolvane
