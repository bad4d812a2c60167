#pragma once

#include "platform/Clock.h"

#include <mutex>

namespace tolvane::test {

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    ManualClock() : m_wall(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))) { }

    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_wall.addMSecs(qint64(m_elapsed * 1000.0));
    }
    double monotonicSeconds() const override
    {
        std::lock_guard lock(m_mutex);
        return 1000.0 + m_elapsed;
    }
    double uptimeSeconds() const override
    {
        std::lock_guard lock(m_mutex);
        return 500.0 + m_elapsed;
    }

    void advance(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_elapsed += seconds;
    }
    // Moves wall time only (a clock set back or forward); monotonic time is unaffected.
    void setWall(const QDateTime& wall)
    {
        std::lock_guard lock(m_mutex);
        m_wall = wall.addMSecs(-qint64(m_elapsed * 1000.0));
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_wall;
    double m_elapsed = 0;
};

} // namespace tolvane::test
