#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace tolvane {

enum class SettingsPage : std::uint8_t;

// How long the interface takes to show the result of one action (a page switch, the clipboard
// panel opening, an arrow move, a typed character). The view begins an interval under a key when
// the action starts and ends it once the change is on screen; every end is logged, and copied to
// standard error as "qxperf <key> <label> <ms>" while a perf run is on. GUI thread only.
namespace PerfProbe {

// A tab-cycle or panel run is configured, or the suite is measuring.
bool isEnabled();
// Opens the key's interval, replacing (never ending) one still open under that key.
void begin(const QString& key, const QString& label);
// Ends the key's interval now; nothing when none is open.
void endNow(const QString& key);
// Ends the key's interval when the event loop serves this request, after those queued before it.
void endOnMainQueue(const QString& key);
// Ends the key's interval just before the event loop next waits, once this turn has painted.
void endBeforeWaiting(const QString& key);

// The clipboard-panel timing run, when "QXPerfPanel" is above 0.
void startPanelPerf();
// Steps through the settings pages with the selector, once per process, when "QXPerfTabCycle" is
// above 0.
void startTabCycle(const std::function<void(SettingsPage)>& select);
// The tab cycle's pages: the exact page names of the comma-separated list, in its order; every
// page in sidebar order when none is left.
std::vector<SettingsPage> tabCyclePages(const QString& tabs);

// Drops open intervals; for tests.
void resetForTesting();

} // namespace PerfProbe

} // namespace tolvane
