#pragma once

#include "platform/Workspace.h"

namespace tolvane::test {

// Counts relaunches instead of starting anything; the test says which application is in front.
class FakeWorkspace final : public Workspace {
public:
    bool relaunchSucceeds = true;
    int relaunches = 0;
    int waits = 0;
    std::optional<FrontApplication> front;

    bool relaunch() override
    {
        ++relaunches;
        return relaunchSucceeds;
    }
    void waitForRelaunchedPredecessor(int) override { ++waits; }
    std::optional<FrontApplication> frontApplication() const override { return front; }

    // Another application comes to the front (none: no application is known).
    void activate(std::optional<FrontApplication> app)
    {
        front = std::move(app);
        Q_EMIT frontApplicationChanged();
    }
};

} // namespace tolvane::test
