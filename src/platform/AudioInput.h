#pragma once

namespace tolvane {

// The operating-system service behind AudioInput; the issue that needs it gives it its operations.
class AudioInput {
public:
    virtual ~AudioInput() = default;
};

} // namespace tolvane
