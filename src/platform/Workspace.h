#pragma once

namespace tolvane {

// The operating-system service behind Workspace; the issue that needs it gives it its operations.
class Workspace {
public:
    virtual ~Workspace() = default;
};

} // namespace tolvane
