#pragma once

namespace tolvane {

// The operating-system service behind LoginItem; the issue that needs it gives it its operations.
class LoginItem {
public:
    virtual ~LoginItem() = default;
};

} // namespace tolvane
