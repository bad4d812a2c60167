#pragma once

#include "platform/AudioInput.h"

#include <QString>
#include <memory>
#include <optional>

namespace tolvane {

// What a session's audio file is: AAC in an MPEG-4 container.
struct AudioFileSettings {
    int sampleRate = 48000;
    int channels = 1;
    int bitRate = 96000;
    int quality = 96; // encoder quality "high"
};

// One file being recorded from the default input.
class AudioFileRecording {
public:
    virtual ~AudioFileRecording() = default;

    // Starts capturing into the file; false when capture does not start. onFailure is told, on
    // the input's thread, when the input goes away while it records.
    virtual bool record(AudioInput::FailureHandler onFailure = {}) = 0;
    // Ends capture and finishes the file so that it plays. Harmless when called twice.
    virtual void stop() = 0;
    // Why the file lacks part of what was captured (a write failed, the disk is full…), with
    // the system's reason; none while it holds everything. Final once stop has returned.
    virtual std::optional<QString> failure() = 0;
    // The average power of channel 0 since the previous call, in dBFS (-160 for nothing heard).
    virtual float averagePower() = 0;
    // How many frames the input has delivered since record: it stops moving when the stream
    // stops delivering (an audio server that stops answering ends no stream). Any thread.
    virtual qint64 deliveredFrames() = 0;
};

// One file encoded from buffers the caller hands in (a session fed from a file instead of the
// microphone). Used from one thread at a time.
class AudioFileEncoding {
public:
    virtual ~AudioFileEncoding() = default;

    virtual void write(const AudioBuffer& buffer) = 0;
    // Finishes the file so that it plays. Harmless when called twice.
    virtual void finish() = 0;
    // As AudioFileRecording::failure.
    virtual std::optional<QString> failure() = 0;
};

// Records the default input into an audio file, beside and independent of AudioInput.
class AudioFileWriter {
public:
    virtual ~AudioFileWriter() = default;

    // Creates the file and its encoder. Throws std::runtime_error with the system's description
    // when the file or the encoder cannot be made.
    virtual std::unique_ptr<AudioFileRecording> create(const QString& path, const AudioFileSettings& settings) = 0;
    // The same file, encoded from buffers written to it; none where the writer cannot encode.
    // Throws as create does.
    virtual std::unique_ptr<AudioFileEncoding> encode(const QString& path, const AudioFileSettings& settings)
    {
        Q_UNUSED(path);
        Q_UNUSED(settings);
        return nullptr;
    }
};

} // namespace tolvane
