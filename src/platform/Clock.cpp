/*
 * Wall time comes from Qt, durations from kernel clocks read as seconds; on Linux CLOCK_BOOTTIME
 * also counts time spent suspended, which CLOCK_MONOTONIC leaves out.
 */
#include "platform/Clock.h"

#include <time.h>

namespace tolvane {

namespace {
double readClock(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
} // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }
double SystemClock::monotonicSeconds() const { return readClock(CLOCK_MONOTONIC); }
double SystemClock::uptimeSeconds() const { return readClock(CLOCK_BOOTTIME); }

} // namespace tolvane
