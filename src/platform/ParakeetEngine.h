#pragma once

namespace tolvane {

// The operating-system service behind ParakeetEngine; the issue that needs it gives it its operations.
class ParakeetEngine {
public:
    virtual ~ParakeetEngine() = default;
};

} // namespace tolvane
