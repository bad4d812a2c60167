#pragma once

namespace tolvane {

// The operating-system service behind AudioFileWriter; the issue that needs it gives it its operations.
class AudioFileWriter {
public:
    virtual ~AudioFileWriter() = default;
};

} // namespace tolvane
