#pragma once

#include "platform/AudioInput.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

// Turns buffers of one input format into 16 kHz mono float samples. One converter serves a whole
// stream, so the resampler's state carries from buffer to buffer.
class SpeechConverter {
public:
    virtual ~SpeechConverter() = default;
    // The samples this buffer yields (may be none while the resampler fills).
    virtual std::vector<float> convert(const AudioBuffer& buffer) = 0;
};

// A decoded audio file read in buffers of its own rate and channel count (float samples).
class AudioFileReader {
public:
    virtual ~AudioFileReader() = default;
    virtual AudioFormat format() const = 0;
    // Up to `frames` frames from the current position; empty at the end.
    virtual AudioBuffer read(int frames) = 0;
    virtual bool atEnd() const = 0;
};

// The signal work the recorder asks of the system's libraries: sample-rate conversion, the
// meter's Fourier transform and reading audio files.
class AudioProcessing {
public:
    static constexpr int kSpectrumSize = 1024;

    virtual ~AudioProcessing() = default;

    // Null when no converter from this format can be made.
    virtual std::unique_ptr<SpeechConverter> makeSpeechConverter(const AudioFormat& from) = 0;
    // |X[k]| for k = 0 … 511 of the forward DFT of 1,024 real samples (unscaled); none when the
    // transform cannot be set up.
    virtual std::optional<std::vector<float>> dftMagnitudes(const float* samples) = 0;
    // Opens and decodes an audio file. Throws std::runtime_error with the system's description.
    virtual std::unique_ptr<AudioFileReader> openAudioFile(const QString& path) = 0;
    // How long the audio file plays, in seconds, from its header where it says (nothing is
    // decoded for it); none when the file cannot be read or does not say.
    virtual std::optional<double> audioFileSeconds(const QString& path) = 0;
};

} // namespace tolvane
