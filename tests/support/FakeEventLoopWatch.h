#pragma once

#include "platform/EventLoopWatch.h"

namespace tolvane::test {

// An event loop that sleeps and wakes when the test says so; counts starts and stops.
class FakeEventLoopWatch final : public EventLoopWatch {
public:
    int starts = 0;
    int stops = 0;
    bool running() const { return m_running; }

    void start(std::function<void()> sleeping, std::function<void()> woke) override
    {
        ++starts;
        m_running = true;
        m_sleeping = std::move(sleeping);
        m_woke = std::move(woke);
    }
    void stop() override
    {
        ++stops;
        m_running = false;
        m_sleeping = nullptr;
        m_woke = nullptr;
    }

    // The loop waits for events, then one arrives.
    void sleep()
    {
        if (m_sleeping)
            m_sleeping();
    }
    void wake()
    {
        if (m_woke)
            m_woke();
    }

private:
    bool m_running = false;
    std::function<void()> m_sleeping;
    std::function<void()> m_woke;
};

} // namespace tolvane::test
