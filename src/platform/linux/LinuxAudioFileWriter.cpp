/*
 * Writes audio to a file through AacFileEncoder, either from the default capture source or from
 * buffers the caller supplies. In a recording, the capture stream's callback feeds the encoder
 * and, in the same pass, a level meter and a frame counter. A mutex guards the encoder and the
 * meter, which the callback shares with the callers of stop(), failure() and averagePower(); the
 * counter is atomic and needs no lock.
 */
#include "platform/linux/LinuxAudioFileWriter.h"

#include "platform/linux/AacFileEncoder.h"
#include "platform/linux/CaptureStream.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tolvane {

namespace {

class LinuxFileRecording final : public AudioFileRecording {
public:
    LinuxFileRecording(const QString& path, const AudioFileSettings& settings)
        : m_settings(settings), m_encoder(std::make_unique<AacFileEncoder>(path, settings))
    {
    }
    ~LinuxFileRecording() override { stop(); }

    bool record(AudioInput::FailureHandler onFailure) override
    {
        const auto source = defaultCaptureSource();
        if (!source)
            return false;
        // The server converts to the file's own rate and channels where the source differs.
        AudioFormat format;
        format.sampleRate = m_settings.sampleRate;
        format.channels = m_settings.channels;
        format.sampleType = AudioFormat::SampleType::Float32;
        if (!format.isValid())
            return false;
        try {
            // The callback keeps its own copy of the format, as the local one is gone once
            // record() returns.
            m_stream.start(source->name, format,
                [this, format](const char* data, qsizetype bytes) { capture(format, data, bytes); }, std::move(onFailure));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    void stop() override
    {
        // The stream stops before the mutex is taken: capture() needs that mutex, so waiting here
        // for a running callback while holding it would deadlock. It also means that the encoder
        // is finished after the last data went in.
        m_stream.stop();
        std::lock_guard lock(m_mutex);
        if (m_encoder)
            m_encoder->finish();
    }

    std::optional<QString> failure() override
    {
        std::lock_guard lock(m_mutex);
        return m_encoder ? m_encoder->failure() : std::nullopt;
    }

    // Gives the mean power in dB since the previous call and then starts a new span, so two
    // pollers would take frames from each other. A steady 0.5 has a mean square of 0.25, and 10 *
    // log10(0.25) is about -6 dB. Pure silence has no logarithm and gives the floor of -160. If no
    // frame came in between, the last value is repeated.
    float averagePower() override
    {
        std::lock_guard lock(m_mutex);
        if (m_meterCount > 0) {
            const double mean = m_meterSum / double(m_meterCount);
            m_lastPower = mean > 0 ? float(std::max(-160.0, 10.0 * std::log10(mean))) : -160.0f;
            m_meterSum = 0;
            m_meterCount = 0;
        }
        return m_lastPower;
    }

    qint64 deliveredFrames() override { return m_delivered.load(); }

private:
    void capture(const AudioFormat& format, const char* data, qsizetype bytes)
    {
        std::lock_guard lock(m_mutex);
        m_encoder->write(format, data, bytes);
        // Channel 0 of the interleaved frames.
        const int frames = int(bytes / format.bytesPerFrame());
        for (int i = 0; i < frames; ++i) {
            const char* frame = data + qsizetype(i) * format.bytesPerFrame();
            double v = 0;
            switch (format.sampleType) {
            case AudioFormat::SampleType::Float32: {
                float f;
                // Copied out bytewise, since the data pointer carries no promise of being aligned
                // for the sample type.
                std::memcpy(&f, frame, sizeof f);
                v = f;
                break;
            }
            case AudioFormat::SampleType::Int16: {
                qint16 i16;
                std::memcpy(&i16, frame, sizeof i16);
                v = i16 / 32768.0;
                break;
            }
            case AudioFormat::SampleType::Int32: {
                qint32 i32;
                std::memcpy(&i32, frame, sizeof i32);
                v = i32 / 2147483648.0;
                break;
            }
            }
            m_meterSum += v * v;
        }
        m_meterCount += frames;
        // Counts what the stream delivered, at the file's sample rate, whether or not the encoder
        // has failed.
        m_delivered += frames;
    }

    AudioFileSettings m_settings;
    std::mutex m_mutex;
    std::unique_ptr<AacFileEncoder> m_encoder;
    double m_meterSum = 0;
    qint64 m_meterCount = 0;
    float m_lastPower = -160.0f;
    std::atomic<qint64> m_delivered = 0;
    CaptureStream m_stream; // last: stops before the encoder goes
};

// Has no lock, unlike the recording: no callback runs here, so the caller must not use one object
// from two threads at once.
class LinuxFileEncoding final : public AudioFileEncoding {
public:
    LinuxFileEncoding(const QString& path, const AudioFileSettings& settings) : m_encoder(path, settings) { }
    void write(const AudioBuffer& buffer) override { m_encoder.write(buffer.format, buffer.data.constData(), buffer.data.size()); }
    void finish() override { m_encoder.finish(); }
    std::optional<QString> failure() override { return m_encoder.failure(); }

private:
    AacFileEncoder m_encoder;
};

} // namespace

std::unique_ptr<AudioFileRecording> LinuxAudioFileWriter::create(const QString& path, const AudioFileSettings& settings)
{
    return std::make_unique<LinuxFileRecording>(path, settings);
}

std::unique_ptr<AudioFileEncoding> LinuxAudioFileWriter::encode(const QString& path, const AudioFileSettings& settings)
{
    return std::make_unique<LinuxFileEncoding>(path, settings);
}

} // namespace tolvane
