#include "app/QuitBound.h"

#include "app/AppLog.h"
#include "app/SerialQueue.h"

#include <future>
#include <memory>
#include <unistd.h>

namespace tolvane {

QuitBound::QuitBound(std::chrono::milliseconds bound) : m_bound(bound) { }

QuitBound::~QuitBound()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_ended.notify_all();
    if (m_watch.joinable())
        m_watch.join();
}

void QuitBound::arm()
{
    std::lock_guard lock(m_mutex);
    if (!m_watch.joinable() && !m_done)
        m_watch = std::thread([this] { watch(); });
}

std::chrono::milliseconds QuitBound::standard()
{
    // A quit takes well under a second, a few at most on a machine loaded several times over.
#ifdef __SANITIZE_ADDRESS__
    return std::chrono::seconds(40);
#else
    return std::chrono::seconds(10);
#endif
}

void QuitBound::watch()
{
    {
        std::unique_lock lock(m_mutex);
        if (m_ended.wait_for(lock, m_bound, [this] { return m_done; }))
            return;
    }
    AppLog::error(QStringLiteral("The quit did not end within %1 s: a worker still runs, and the process ends without it.")
                      .arg(double(m_bound.count()) / 1000.0));
    // The line is written on the log's own queue; it gets a moment, not a wait without end.
    auto written = std::make_shared<std::promise<void>>();
    AppLog::queue().async([written] { written->set_value(); });
    written->get_future().wait_for(std::chrono::seconds(1));
    ::_exit(1);
}

} // namespace tolvane
