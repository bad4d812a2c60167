#pragma once

namespace tolvane {

// The operating-system service behind HotKeyRegistry; the issue that needs it gives it its operations.
class HotKeyRegistry {
public:
    virtual ~HotKeyRegistry() = default;
};

} // namespace tolvane
