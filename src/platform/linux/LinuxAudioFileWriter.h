#pragma once

#include "platform/AudioFileWriter.h"

namespace tolvane {

// Records the default PulseAudio source on a capture stream of its own into an AAC .m4a file.
class LinuxAudioFileWriter final : public AudioFileWriter {
public:
    std::unique_ptr<AudioFileRecording> create(const QString& path, const AudioFileSettings& settings) override;
    std::unique_ptr<AudioFileEncoding> encode(const QString& path, const AudioFileSettings& settings) override;
};

} // namespace tolvane
