#pragma once

#include <QCoroTask>
#include <functional>

namespace tolvane::PerfSuite {

// Waits 15 s, then measures the CPU load and footprint over that many seconds, writes the idle
// line and finishes the run.
QCoro::Task<> measureIdle(int seconds);

// The clipboard panel's typing and scrolling step; calls completion once when done.
void runPanelTypeAndScroll(std::function<void()> completion);

} // namespace tolvane::PerfSuite
