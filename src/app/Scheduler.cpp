/*
 * Runs delayed work on single-shot timers, kept in a map by token until they fire or are
 * cancelled. The map has no lock, so calls belong on the GUI thread.
 */
#include "app/Scheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>
#include <map>

namespace tolvane {

namespace {

class TimerScheduler final : public Scheduler {
public:
    Token after(double seconds, std::function<void()> work) override
    {
        const Token token = m_next++;
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        m_timers[token] = timer;
        QObject::connect(timer, &QTimer::timeout, timer, [this, token, timer, work = std::move(work)] {
            // Forgotten before the work runs, so a cancel from inside it finds nothing. Deletion
            // waits because this running closure belongs to the timer's connection.
            m_timers.erase(token);
            timer->deleteLater();
            work();
        });
        // Negative delays count as 0; 0.2506 seconds round to 251 ms.
        timer->start(int(std::lround(std::max(0.0, seconds) * 1000.0)));
        return token;
    }

    void cancel(Token token) override
    {
        const auto it = m_timers.find(token);
        if (it == m_timers.end())
            return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

private:
    Token m_next = 1;
    std::map<Token, QTimer*> m_timers;
};

} // namespace

Scheduler& Scheduler::main()
{
    static TimerScheduler scheduler;
    return scheduler;
}

} // namespace tolvane
