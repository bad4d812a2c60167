#pragma once

#include <cstdint>
#include <functional>

namespace tolvane {

// Delayed work on the GUI thread that can be cancelled. Behind an interface so that timelines
// (paste follow-ups, polls) run in tests against a manual clock.
class Scheduler {
public:
    using Token = std::uint64_t;

    virtual ~Scheduler() = default;
    virtual Token after(double seconds, std::function<void()> work) = 0;
    // Cancelling work that already ran, or an unknown token, does nothing.
    virtual void cancel(Token token) = 0;

    // Timers on the GUI thread's event loop.
    static Scheduler& main();
};

} // namespace tolvane
