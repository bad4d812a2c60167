/*
 * Runs an action once no holding modifier is down or the timeout has run out. run() binds the gate
 * to the platform's keyboard state, its clock and the main scheduler; waitForModifierRelease()
 * then tests them and reschedules itself until it may call the action. Start time and clock must
 * share one time base.
 */
#include "input/PasteModifierGate.h"

#include "app/Scheduler.h"
#include "platform/Clock.h"
#include "platform/KeyPoster.h"
#include "platform/Platform.h"

namespace tolvane {

void waitForModifierRelease(PasteModifierGate::FlagsSource flags, PasteModifierGate::ClockSource clock, double startTime,
    double timeout, PasteModifierGate::DelayedRunner scheduler, std::function<void()> action)
{
    // The margin keeps the sum of 10 ms steps from needing one more poll to reach the timeout.
    if ((flags() & PasteModifierGate::holdingMask) != 0 && clock() - startTime < timeout - 1e-6) {
        scheduler(PasteModifierGate::pollInterval,
            [flags, clock, startTime, timeout, scheduler, action = std::move(action)]() mutable {
                waitForModifierRelease(flags, clock, startTime, timeout, scheduler, std::move(action));
            });
        // The action has been moved into the scheduled step, so falling through would call a
        // moved-from function.
        return;
    }
    action();
}

namespace PasteModifierGate {

std::uint64_t currentFlags()
{
    if (!Platform::isInstalled() || !Platform::current().keyPoster)
        return 0;
    return Platform::current().keyPoster->currentModifierFlags();
}

double mediaTime()
{
    return Platform::current().clock->monotonicSeconds();
}

void mainQueueAfter(double seconds, std::function<void()> step)
{
    Scheduler::main().after(seconds, std::move(step));
}

void run(std::function<void()> action, double timeout)
{
    waitForModifierRelease(currentFlags, mediaTime, mediaTime(), timeout, mainQueueAfter, std::move(action));
}

} // namespace PasteModifierGate

} // namespace tolvane
