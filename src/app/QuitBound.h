#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvane {

// Ends the process when its quit takes longer than the bound. As the application object goes Qt
// waits for every worker of its pool without limit, and from then on it no longer reads the
// termination signals: one worker stuck in a call that never returns would keep the process
// running for good, SIGTERM ignored.
class QuitBound {
public:
    explicit QuitBound(std::chrono::milliseconds bound);
    ~QuitBound(); // the quit ended in time
    QuitBound(const QuitBound&) = delete;
    QuitBound& operator=(const QuitBound&) = delete;

    // The quit starts now; a later call does nothing.
    void arm();

    // The bound of the app's quit; several times longer in a sanitized build.
    static std::chrono::milliseconds standard();

private:
    void watch();

    const std::chrono::milliseconds m_bound;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_watch;
};

} // namespace tolvane
