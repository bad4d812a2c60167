#include "input/ModifierFlags.h"
#include "input/PasteModifierGate.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Runs the gate against a manual clock; the modifiers in `flags` are held until `releaseAt`.
// Answers the time (seconds after start) the action ran, or -1.
double gateTime(std::uint64_t flags, double releaseAt, double timeout = 0.25)
{
    test::ManualClock clock;
    test::ManualScheduler scheduler(clock);
    const double start = clock.monotonicSeconds();
    double ranAt = -1;
    int runs = 0;
    waitForModifierRelease([&] { return clock.monotonicSeconds() - start < releaseAt - 1e-9 ? flags : 0; },
        [&] { return clock.monotonicSeconds(); }, start, timeout,
        [&](double seconds, std::function<void()> step) { scheduler.after(seconds, std::move(step)); },
        [&] {
            ranAt = clock.monotonicSeconds() - start;
            ++runs;
        });
    scheduler.advance(2.0);
    EXPECT_LE(runs, 1);
    return ranAt;
}

} // namespace

TEST(PasteModifierGate, Timeline)
{
    struct Case {
        std::uint64_t flags;
        double releaseAt;
        double expected;
    } const cases[] = {
        { 0, 0, 0 }, // nothing held: at once
        { EventFlags::shift | EventFlags::capsLock, 1.0, 0 }, // Shift and Caps Lock do not count
        { EventFlags::command, 0.1, 0.1 }, // the poll that finds the keys up
        { EventFlags::option, 0.055, 0.06 },
        { EventFlags::control | EventFlags::shift, 1.0, 0.25 }, // still held: at the timeout
        { EventFlags::command, 100.0, 0.25 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(gateTime(c.flags, c.releaseAt), c.expected, 0.0051) << c.flags << " until " << c.releaseAt;
}
