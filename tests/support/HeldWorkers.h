#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <memory>

namespace tolvane::test {

// Keeps every worker of a pool busy until let go (at the latest when this goes): work started
// meanwhile waits in the pool's queue, so a test can judge what the GUI thread does before any
// worker has run, however fast the workers are.
class HeldWorkers {
public:
    explicit HeldWorkers(QThreadPool& pool = *QThreadPool::globalInstance()) : m_count(pool.maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i)
            pool.start([state = m_state] {
                state->holding.release();
                state->held.acquire();
            });
        m_state->holding.acquire(m_count);
    }
    ~HeldWorkers() { letGo(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void letGo()
    {
        m_state->held.release(m_count);
        m_count = 0;
    }

private:
    // Shared with the held workers, which may wake after this has gone.
    struct State {
        QSemaphore holding;
        QSemaphore held;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    int m_count;
};

} // namespace tolvane::test
