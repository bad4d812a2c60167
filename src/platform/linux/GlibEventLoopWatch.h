#pragma once

#include "platform/EventLoopWatch.h"

#include <QMetaObject>

namespace tolvane {

// The watch over Qt's GLib event loop: the GUI thread's main context polls through a poll
// function of ours, which reads the sleep and wake points around the real poll. Under Qt's other
// event loop it follows the dispatcher's own signals, which that loop sends at the same points.
class GlibEventLoopWatch final : public EventLoopWatch {
public:
    ~GlibEventLoopWatch() override;
    void start(std::function<void()> sleeping, std::function<void()> woke) override;
    void stop() override;

private:
    bool m_started = false;
    QMetaObject::Connection m_aboutToBlock;
    QMetaObject::Connection m_awake;
};

} // namespace tolvane
