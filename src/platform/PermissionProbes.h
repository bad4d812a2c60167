#pragma once

namespace tolvane {

// The operating-system service behind PermissionProbes; the issue that needs it gives it its operations.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;
};

} // namespace tolvane
