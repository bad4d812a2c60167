#pragma once

#include <functional>

namespace tolvane {

// Runs fn on the GUI thread's event loop (queued, also when called from the GUI thread).
void runOnMain(std::function<void()> fn);
// Runs fn on the GUI thread after ms milliseconds.
void runOnMainAfter(int ms, std::function<void()> fn);
bool isMainThread();

} // namespace tolvane
