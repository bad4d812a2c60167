#pragma once

#include "diagnostics/PanelPerfTarget.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <vector>

namespace tolvane::PerfSuite {

// Waits 15 s, then measures the CPU load and footprint over that many seconds, writes the idle
// line and finishes the run.
QCoro::Task<> measureIdle(int seconds);

// The clipboard panel's typing and scrolling step; calls completion once when done.
void runPanelTypeAndScroll(std::function<void()> completion);

// A scroll step goes 40 points further down, and back to the top when that would pass the end.
inline constexpr double scrollStep = 40;
double nextScrollOffset(const PanelScrollPosition& position);

// The scroll summary line of the steps' times in milliseconds; empty for no samples.
QString scrollSummary(std::vector<double> samples, const ScrollRailFigures& rail);

} // namespace tolvane::PerfSuite
