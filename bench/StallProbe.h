#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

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
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start(1);
    }
    // In milliseconds.
    double stop()
    {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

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
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace tolvane::bench
