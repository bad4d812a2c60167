#pragma once

#include "app/Scheduler.h"
#include "support/ManualClock.h"

#include <map>
#include <utility>

namespace tolvane::test {

// Scheduled work that runs only when the test moves a manual clock forward.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : m_clock(clock) { }

    Token after(double seconds, std::function<void()> work) override
    {
        const Token token = m_next++;
        m_work.emplace(std::make_pair(m_clock.monotonicSeconds() + std::max(0.0, seconds), token), std::move(work));
        return token;
    }

    void cancel(Token token) override
    {
        for (auto it = m_work.begin(); it != m_work.end(); ++it) {
            if (it->first.second == token) {
                m_work.erase(it);
                return;
            }
        }
    }

    // Moves the clock forward by seconds, running each piece of work at its time, in time order
    // (work scheduled while advancing runs too when it falls due).
    void advance(double seconds)
    {
        const double end = m_clock.monotonicSeconds() + seconds;
        while (!m_work.empty() && m_work.begin()->first.first <= end + 1e-9) {
            auto node = m_work.extract(m_work.begin());
            const double at = node.key().first;
            if (at > m_clock.monotonicSeconds())
                m_clock.advance(at - m_clock.monotonicSeconds());
            node.mapped()();
        }
        if (end > m_clock.monotonicSeconds())
            m_clock.advance(end - m_clock.monotonicSeconds());
    }

    std::size_t pending() const { return m_work.size(); }

private:
    ManualClock& m_clock;
    Token m_next = 1;
    std::map<std::pair<double, Token>, std::function<void()>> m_work;
};

} // namespace tolvane::test
