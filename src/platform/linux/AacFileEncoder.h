#pragma once

#include "platform/AudioFileWriter.h"
#include "platform/AudioInput.h"

#include <QString>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace tolvane {

// Encodes interleaved PCM of any rate and channel count into AAC in an MPEG-4 container
// (FFmpeg's native "aac" encoder), converting to the file's rate and channels as it goes.
class AacFileEncoder {
public:
    // Throws std::runtime_error when the file or the encoder cannot be made.
    AacFileEncoder(const QString& path, const AudioFileSettings& settings);
    ~AacFileEncoder(); // finishes
    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    void write(const AudioFormat& format, const char* data, qsizetype bytes);
    // Flushes the encoder and writes the trailer, so the file plays. Harmless when called twice.
    void finish();

private:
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
};

} // namespace tolvane
