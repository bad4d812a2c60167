#pragma once

namespace tolvane {

// The operating-system service behind Pasteboard; the issue that needs it gives it its operations.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
};

} // namespace tolvane
