#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace tolvane::CapturePerf {

// The developer switch "QXCapturePerf" (a Boolean user default, or the launch argument
// "-QXCapturePerf YES"), read once on first use: intervals are written only while it is on.
bool isOn();

// One timed stage of a capture, written to the "CapturePerf" log as a begin line and an end
// line with its id and milliseconds. Ends at the latest when destroyed, so a stage that throws
// ends too. Any thread.
class Interval {
public:
    explicit Interval(const char* name);
    ~Interval() { end(); }
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;

    // Ends the interval now; later calls do nothing.
    void end();

private:
    const char* m_name;
    quint64 m_id = 0;
    bool m_open = false;
    QElapsedTimer m_timer;
};

} // namespace tolvane::CapturePerf
