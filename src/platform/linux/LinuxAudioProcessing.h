#pragma once

#include "platform/AudioProcessing.h"

namespace tolvane {

// Sample-rate conversion with libswresample, the transform with FFTW and file decoding with
// libavformat/libavcodec.
class LinuxAudioProcessing final : public AudioProcessing {
public:
    LinuxAudioProcessing();

    std::unique_ptr<SpeechConverter> makeSpeechConverter(const AudioFormat& from) override;
    std::optional<std::vector<float>> dftMagnitudes(const float* samples) override;
    std::unique_ptr<AudioFileReader> openAudioFile(const QString& path) override;
    std::optional<double> audioFileSeconds(const QString& path) override;
};

} // namespace tolvane
