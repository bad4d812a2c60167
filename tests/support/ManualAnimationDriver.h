#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

namespace tolvane::test {

// Drives every Qt animation of the process by hand while it lives: time stands still until the
// test advances it, so a fade is checked at exact moments without sleeping.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }

    void advanceBy(qint64 milliseconds)
    {
        // A started animation joins the timer through two posted calls, one posting the other.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
        m_elapsed += milliseconds;
        advance();
    }
    qint64 elapsed() const override { return m_elapsed; }

protected:
    // The timer counts from where the driver starts: each run of the driver begins at 0.
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

} // namespace tolvane::test
