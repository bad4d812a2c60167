#pragma once

namespace tolvane {

// The operating-system service behind FocusedElementProbe; the issue that needs it gives it its operations.
class FocusedElementProbe {
public:
    virtual ~FocusedElementProbe() = default;
};

} // namespace tolvane
