/*
 * A single worker thread takes items from a mutex-guarded deque and runs them outside the lock, so
 * work may queue more; async wakes it, while sync and drain block other threads until it catches
 * up.
 */
#include "app/SerialQueue.h"

namespace tolvane {

// m_thread is declared last, so the members run() uses exist before it starts.
SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label)), m_thread([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(std::function<void()> work)
{
    // Waiting on the queue's own thread would deadlock, so work runs at once, ahead of queued
    // items.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        work();
        // Notifying under the lock stops the waiter from returning and destroying doneCv first.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::drain()
{
    if (std::this_thread::get_id() == m_thread.get_id())
        return;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_work.empty() && !m_busy; });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty()) {
                m_idle.notify_all();
                return; // stopping and drained
            }
            work = std::move(m_work.front());
            m_work.pop_front();
            // Set under the same lock as the pop, so drain cannot take a running last item for
            // idleness.
            m_busy = true;
        }
        work();
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
            if (m_work.empty())
                m_idle.notify_all();
        }
    }
}

} // namespace tolvane
