#pragma once

#include <QCoroTask>

namespace tolvane {

class ClipboardHistoryStore;

namespace PerfSuite {

// Fills the store up to "QXPerfSeedClipboard" items with generated ones, only when the store is
// the one in the "QXClipboardRoot" folder, and writes "seeded clipboard <count>". A store that
// already holds that many is left alone.
void seedClipboard();
void seedClipboard(ClipboardHistoryStore& store);

// "QXPerfClipIngest" runs: how long the clipboard watcher takes to take in a 3456 × 2234 picture
// and an 80,000-character text, into a store of its own in a private temporary folder that is
// removed at the end. Ends with the finish step.
QCoro::Task<> runClipIngest(int runs);

} // namespace PerfSuite

} // namespace tolvane
