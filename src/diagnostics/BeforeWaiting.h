#pragma once

#include <functional>

namespace tolvane {

// Runs fn once, just before the GUI thread's event loop next goes to sleep after the work of this
// turn: the point where what was just changed has been painted. Qt's GLib dispatcher announces a
// wait at the start of each loop turn, before that turn's posted paints, so fn runs at the second
// announcement after this call. GUI thread only; without an event dispatcher fn never runs.
void runBeforeWaiting(std::function<void()> fn);

} // namespace tolvane
