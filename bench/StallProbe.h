#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <ctime>

namespace tolvane::bench {

// Records the longest gap between two firings of a 1 ms timer on the GUI thread: the longest the
// thread went without getting back to its event loop.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            const qint64 cpu = threadCpuNs();
            m_busiest = std::max(m_busiest, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_longest = 0;
        m_busiest = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_timer.start(1);
    }
    // In milliseconds.
    double stop()
    {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }
    // The most processor time the thread spent between two turns of its loop, in milliseconds:
    // its own work, where the longest stall also counts the time a loaded machine kept it waiting
    // for a core.
    double busiest() const { return double(m_busiest) / 1e6; }

    // The longest stall while the loop serves events for the time and has nothing else to do:
    // what the machine itself costs the loop, beside a figure.
    static double idle(int milliseconds)
    {
        StallProbe probe;
        probe.start();
        QElapsedTimer served;
        served.start();
        while (served.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return probe.stop();
    }

private:
    static qint64 threadCpuNs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_busiest = 0;
};

} // namespace tolvane::bench
