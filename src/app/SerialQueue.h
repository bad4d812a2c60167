#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {

// Runs submitted work one item at a time, in order, on a thread of its own.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue(); // drains, then stops

    const QString& label() const { return m_label; }
    void async(std::function<void()> work);
    // Runs work on the queue and waits for it (and for everything queued before it).
    void sync(std::function<void()> work);
    // Waits until everything queued so far has run.
    void drain();

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tolvane
