#pragma once

namespace tolvane {

// The operating-system service behind AudioOutput; the issue that needs it gives it its operations.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
};

} // namespace tolvane
