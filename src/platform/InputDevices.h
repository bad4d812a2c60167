#pragma once

namespace tolvane {

// The operating-system service behind InputDevices; the issue that needs it gives it its operations.
class InputDevices {
public:
    virtual ~InputDevices() = default;
};

} // namespace tolvane
