#pragma once

namespace tolvane {

// The operating-system service behind ScreenCapture; the issue that needs it gives it its operations.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
};

} // namespace tolvane
