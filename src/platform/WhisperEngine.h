#pragma once

namespace tolvane {

// The operating-system service behind WhisperEngine; the issue that needs it gives it its operations.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;
};

} // namespace tolvane
