#pragma once

namespace tolvane {

// Whether the application is about to quit: long reads on workers end at their next step, since
// the exit waits for the workers. watchForTheQuit() on the GUI thread once an application object
// exists (later calls do nothing); applicationQuitting() from any thread.
void watchForTheQuit();
bool applicationQuitting();

} // namespace tolvane
