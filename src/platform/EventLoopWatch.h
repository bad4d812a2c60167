#pragma once

#include <functional>

namespace tolvane {

// The GUI thread's event loop seen at its own sleep and wake points: told right before it waits
// for events and right after the wait ends, so the spans between are the time it was held busy.
// Costs a clock read or two per turn while started, and no timer. GUI thread only.
class EventLoopWatch {
public:
    virtual ~EventLoopWatch() = default;
    // From now until stop(): `sleeping` before each wait, `woke` after it. The handlers must not
    // start or stop the watch.
    virtual void start(std::function<void()> sleeping, std::function<void()> woke) = 0;
    virtual void stop() = 0;
};

} // namespace tolvane
