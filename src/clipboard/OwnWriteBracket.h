#pragma once

#include <algorithm>
#include <functional>

namespace tolvane {

// Marks the app's own pasteboard writes so that the clipboard history does not record them.
// While suppressWatcher is above 0 the watcher takes any change as already seen; brackets nest,
// and onOwnWriteEnded runs once, when the outermost one ends.
struct OwnWriteBracket {
    int suppressWatcher = 0;
    std::function<void()> onOwnWriteEnded;

    void begin() { ++suppressWatcher; }
    void end()
    {
        const int before = suppressWatcher;
        suppressWatcher = std::max(before - 1, 0);
        if (before == 1 && onOwnWriteEnded)
            onOwnWriteEnded();
    }
};

} // namespace tolvane
