#pragma once

#include "platform/AudioProcessing.h"

namespace tolvane::test {

// The signal work of the recorder done in memory, for logic tests that must not load the system's
// media libraries: a linear resampler to 16 kHz mono (channels averaged; same rate passes the
// samples through unchanged), a plain radix-2 transform, and a reader of PCM and float WAV files.
class MemoryAudioProcessing final : public AudioProcessing {
public:
    std::unique_ptr<SpeechConverter> makeSpeechConverter(const AudioFormat& from) override;
    std::optional<std::vector<float>> dftMagnitudes(const float* samples) override;
    // Throws std::runtime_error ("Couldn't read the audio file <name>: <reason>") for a missing
    // file or one that is not a WAV file of 16-, 24- or 32-bit PCM or 32-bit float.
    std::unique_ptr<AudioFileReader> openAudioFile(const QString& path) override;
    // Of a WAV file as openAudioFile reads it; none for anything else.
    std::optional<double> audioFileSeconds(const QString& path) override;
};

// The frames as floats in -1…1, interleaved as they came.
std::vector<float> samplesAsFloat(const AudioFormat& format, const char* data, qsizetype bytes);

} // namespace tolvane::test
