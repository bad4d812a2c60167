#pragma once

#include "platform/Workspace.h"

namespace tolvane::test {

// Counts relaunches instead of starting anything.
class FakeWorkspace final : public Workspace {
public:
    bool relaunchSucceeds = true;
    int relaunches = 0;
    int waits = 0;

    bool relaunch() override
    {
        ++relaunches;
        return relaunchSucceeds;
    }
    void waitForRelaunchedPredecessor(int) override { ++waits; }
};

} // namespace tolvane::test
