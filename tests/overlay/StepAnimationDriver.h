#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>
#include <algorithm>

namespace tolvane::test {

// Drives every Qt animation of the process by hand: a test installs it before the animations
// start and steps time forward, so fades run without sleeping.
class StepAnimationDriver final : public QAnimationDriver {
public:
    StepAnimationDriver() { install(); }
    ~StepAnimationDriver() override { uninstall(); }

    void step(int ms)
    {
        // In frames of at most 16 ms, as the display would show them.
        // Animations start on the next turn of the event loop.
        QCoreApplication::processEvents();
        while (ms > 0) {
            const int frame = std::min(ms, 16);
            m_time += frame;
            ms -= frame;
            advance();
            QCoreApplication::processEvents();
        }
    }
    // Since the driver started, as Qt's own driver counts.
    qint64 elapsed() const override { return m_time; }

protected:
    void start() override
    {
        m_time = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_time = 0;
};

} // namespace tolvane::test
