#pragma once

#include <QDateTime>

namespace tolvane {

// Wall time for names and written dates; monotonic time for every duration.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Seconds on a clock that never goes back; its origin is arbitrary.
    virtual double monotonicSeconds() const = 0;
    // Seconds since the system booted (what key events are stamped with).
    virtual double uptimeSeconds() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    double monotonicSeconds() const override;
    double uptimeSeconds() const override;
};

} // namespace tolvane
