#pragma once

#include "platform/AudioFileWriter.h"
#include "platform/AudioInput.h"

#include <QString>
#include <optional>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace tolvane {

// Encodes interleaved PCM of any rate and channel count into AAC in an MPEG-4 container
// (FFmpeg's native "aac" encoder), converting to the file's rate and channels as it goes. The
// container is fragmented: every second of audio goes to the file with its own index, so a
// process that dies mid-recording leaves a file that plays up to its last whole second.
class AacFileEncoder {
public:
    static constexpr int kFragmentMicroseconds = 1'000'000;

    // Throws std::runtime_error when the file or the encoder cannot be made, or the file's
    // header cannot be written (a full disk).
    AacFileEncoder(const QString& path, const AudioFileSettings& settings);
    ~AacFileEncoder(); // finishes
    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    void write(const AudioFormat& format, const char* data, qsizetype bytes);
    // Flushes the encoder and writes the trailer, so the file plays. Harmless when called twice.
    void finish();
    // Why the file lacks audio it was given (the first failed step, with the system's reason);
    // none while everything written reached the file. Once set, later audio is dropped.
    const std::optional<QString>& failure() const { return m_failure; }

private:
    void release();
    void fail(const QString& what, int code);
    bool prepareResampler(const AudioFormat& format);
    void encodeAvailable(bool flush);
    void sendFrame(AVFrame* frame);

    QString m_path;
    AudioFileSettings m_settings;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_resampler = nullptr;
    AudioFormat m_resamplerInput;
    qint64 m_nextPts = 0;
    bool m_headerWritten = false;
    bool m_finished = false;
    std::optional<QString> m_failure;
};

} // namespace tolvane
