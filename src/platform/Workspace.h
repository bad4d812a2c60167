#pragma once

namespace tolvane {

// The desktop around the app: opening things and starting the app anew.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Starts a new instance of this program, detached, with the same arguments; true when it
    // started. The new instance knows which process it replaces.
    virtual bool relaunch() = 0;
    // In an instance that relaunch() started: waits until the instance it replaces has exited
    // (at most timeoutMs), so that the hot keys it held are free. Returns at once otherwise.
    virtual void waitForRelaunchedPredecessor(int timeoutMs = 5000) = 0;
};

} // namespace tolvane
