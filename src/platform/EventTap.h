#pragma once

namespace tolvane {

// The operating-system service behind EventTap; the issue that needs it gives it its operations.
class EventTap {
public:
    virtual ~EventTap() = default;
};

} // namespace tolvane
