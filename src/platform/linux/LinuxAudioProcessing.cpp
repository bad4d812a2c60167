/*
 * Prepares audio for analysis: it converts live buffers to mono speech samples, computes spectrum
 * magnitudes, and reads audio files. A speech converter keeps one resampler for a whole stream, so
 * it has to be fed that stream's buffers in order. A file reader does all its decoding in its
 * constructor and afterwards only hands out slices of memory. The spectrum code shares a single
 * FFTW plan between threads and gives each thread its own work arrays. Failures differ by method:
 * opening a file throws, while the others return null, an empty result or no value.
 */
#include "platform/linux/LinuxAudioProcessing.h"

#include "platform/linux/FfmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <fftw3.h>

#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tolvane {

namespace {

constexpr int kSpeechRate = 16000;

class SwrSpeechConverter final : public SpeechConverter {
public:
    static std::unique_ptr<SwrSpeechConverter> make(const AudioFormat& from)
    {
        if (!from.isValid())
            return nullptr;
        SwrContext* context = nullptr;
        AVChannelLayout inLayout, outLayout;
        av_channel_layout_default(&inLayout, from.channels);
        av_channel_layout_default(&outLayout, 1);
        const int rc = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_FLT, kSpeechRate, &inLayout,
            toAVSampleFormat(from.sampleType), int(from.sampleRate), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        // The mix matrix only takes effect if it is set between allocating the context and
        // swr_init().
        if (rc >= 0)
            averageIntoMono(context, from.channels);
        if (rc < 0 || swr_init(context) < 0) {
            swr_free(&context);
            return nullptr;
        }
        return std::unique_ptr<SwrSpeechConverter>(new SwrSpeechConverter(from, context));
    }
    ~SwrSpeechConverter() override { swr_free(&m_context); }

    // Returns mono float samples at kSpeechRate. An empty result is not always an error: the
    // resampler's filter can hold back the samples of a very short buffer until more input comes.
    // A buffer in another format than the one given to make() is dropped, because the context
    // would misread its bytes.
    std::vector<float> convert(const AudioBuffer& buffer) override
    {
        // One context for the whole stream: its filter state carries across buffers.
        if (!(buffer.format == m_from))
            return {};
        const int frames = buffer.frames();
        if (frames <= 0)
            return {};
        // The expected output, rounded up, plus room for samples held over from earlier calls: 480
        // frames at 48000 Hz give 160 + 64 = 224.
        const int capacity = int(std::ceil(frames * double(kSpeechRate) / m_from.sampleRate)) + 64;
        std::vector<float> out(static_cast<size_t>(capacity));
        auto* output = reinterpret_cast<uint8_t*>(out.data());
        const auto* input = reinterpret_cast<const uint8_t*>(buffer.data.constData());
        const int converted = swr_convert(m_context, &output, capacity, &input, frames);
        out.resize(converted > 0 ? size_t(converted) : 0);
        return out;
    }

private:
    SwrSpeechConverter(const AudioFormat& from, SwrContext* context) : m_from(from), m_context(context) { }
    AudioFormat m_from;
    SwrContext* m_context;
};

// Decodes the whole file at open into float frames at its own rate and channel count.
class FfmpegFileReader final : public AudioFileReader {
public:
    explicit FfmpegFileReader(const QString& path)
    {
        quietenFfmpeg();
        const QByteArray file = path.toUtf8();
        AVFormatContext* format = nullptr;
        int rc = avformat_open_input(&format, file.constData(), nullptr, nullptr);
        if (rc < 0)
            fail(path, rc);
        // Frees everything on each way out of the constructor, including the throws in fail(),
        // after which the reader's own destructor would not run. Pointers not set yet are null,
        // which these free functions accept. The failure above needs no cleanup, since
        // avformat_open_input() frees its context itself.
        struct Closer {
            AVFormatContext*& f;
            AVCodecContext* c = nullptr;
            SwrContext* s = nullptr;
            AVFrame* frame = av_frame_alloc();
            AVPacket* packet = av_packet_alloc();
            ~Closer()
            {
                av_frame_free(&frame);
                av_packet_free(&packet);
                swr_free(&s);
                avcodec_free_context(&c);
                avformat_close_input(&f);
            }
        } closer { format };
        if ((rc = avformat_find_stream_info(format, nullptr)) < 0)
            fail(path, rc);
        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec)
            fail(path, stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND);
        closer.c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(closer.c, format->streams[stream]->codecpar);
        if ((rc = avcodec_open2(closer.c, codec, nullptr)) < 0)
            fail(path, rc);
        const int channels = closer.c->ch_layout.nb_channels;
        m_format = { double(closer.c->sample_rate), channels, AudioFormat::SampleType::Float32 };
        if (!m_format.isValid())
            fail(path, AVERROR_INVALIDDATA);
        // Rate and layout are the same on both sides, so only the sample layout changes, such as
        // planar to interleaved float, and no frames are held back by a rate filter.
        rc = swr_alloc_set_opts2(&closer.s, &closer.c->ch_layout, AV_SAMPLE_FMT_FLT, closer.c->sample_rate,
            &closer.c->ch_layout, closer.c->sample_fmt, closer.c->sample_rate, 0, nullptr);
        if (rc < 0 || swr_init(closer.s) < 0)
            fail(path, rc < 0 ? rc : AVERROR(EINVAL));

        // Takes out the frames the decoder has ready and stops when it wants more input or is at
        // its end. The data grows by the frame's full size first, so that swr_convert() can write
        // straight into it, and is then cut to what was really converted; 1024 stereo frames take
        // 8192 bytes.
        auto drain = [&] {
            while (avcodec_receive_frame(closer.c, closer.frame) == 0) {
                const qsizetype before = m_data.size();
                m_data.resize(before + qsizetype(closer.frame->nb_samples) * m_format.bytesPerFrame());
                auto* out = reinterpret_cast<uint8_t*>(m_data.data() + before);
                const int n = swr_convert(closer.s, &out, closer.frame->nb_samples,
                    const_cast<const uint8_t**>(closer.frame->extended_data), closer.frame->nb_samples);
                m_data.resize(before + qsizetype(std::max(n, 0)) * m_format.bytesPerFrame());
                av_frame_unref(closer.frame);
            }
        };
        while (av_read_frame(format, closer.packet) >= 0) {
            // Packets of other streams, such as cover art, are skipped. One the decoder rejects is
            // passed over too, and reading goes on with the next.
            if (closer.packet->stream_index == stream && avcodec_send_packet(closer.c, closer.packet) >= 0)
                drain();
            av_packet_unref(closer.packet);
        }
        // A null packet tells the decoder that the input is over, so it gives out the frames it
        // still holds; without it the end of the file could be lost.
        avcodec_send_packet(closer.c, nullptr);
        drain();
    }

    AudioFormat format() const override { return m_format; }
    bool atEnd() const override { return m_position >= m_data.size(); }
    // Returns at most the given number of frames, fewer at the end of the file, and an empty
    // buffer once atEnd() is true.
    AudioBuffer read(int frames) override
    {
        const qsizetype bytes = std::min(qsizetype(frames) * m_format.bytesPerFrame(), m_data.size() - m_position);
        AudioBuffer buffer { m_format, bytes > 0 ? m_data.mid(m_position, bytes) : QByteArray() };
        m_position += std::max<qsizetype>(bytes, 0);
        return buffer;
    }

private:
    [[noreturn]] static void fail(const QString& path, int code)
    {
        throw std::runtime_error(QStringLiteral("Couldn't read the audio file %1: %2")
                                     .arg(QFileInfo(path).fileName(), ffmpegErrorText(code))
                                     .toStdString());
    }

    AudioFormat m_format;
    // The whole decoded file stays in memory: a minute of 48000 Hz stereo takes 48000 * 8 * 60
    // bytes, about 23 MB.
    QByteArray m_data;
    qsizetype m_position = 0;
};

// The one 1,024-point plan of the process, made on first use and kept.
fftwf_plan spectrumPlan()
{
    static std::once_flag once;
    static fftwf_plan plan = nullptr;
    std::call_once(once, [] {
        float* in = fftwf_alloc_real(AudioProcessing::kSpectrumSize);
        fftwf_complex* out = fftwf_alloc_complex(AudioProcessing::kSpectrumSize / 2 + 1);
        // The arrays serve only for planning and can be freed at once, as each execution names its
        // own. If an allocation fails, the plan stays null for the life of the process, because
        // call_once doesn't run again.
        if (in && out)
            plan = fftwf_plan_dft_r2c_1d(AudioProcessing::kSpectrumSize, in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
    });
    return plan;
}

} // namespace

LinuxAudioProcessing::LinuxAudioProcessing()
{
    // FFTW's planner is not thread-safe: plan here, while the platform is being made and no
    // engine plans on a worker thread yet, rather than on the capture queue mid-session.
    spectrumPlan();
}

std::unique_ptr<SpeechConverter> LinuxAudioProcessing::makeSpeechConverter(const AudioFormat& from)
{
    return SwrSpeechConverter::make(from);
}

// The caller must supply kSpectrumSize samples. No window is applied and the result isn't scaled:
// a constant input of 1.0 gives kSpectrumSize in bin 0. The transform yields one bin more than is
// returned; the last, at half the sample rate, is left out.
std::optional<std::vector<float>> LinuxAudioProcessing::dftMagnitudes(const float* samples)
{
    const fftwf_plan plan = spectrumPlan();
    if (!plan)
        return std::nullopt;
    // Executing a plan on other (equally aligned) arrays is thread-safe; planning is not.
    struct Buffers {
        float* in = fftwf_alloc_real(kSpectrumSize);
        fftwf_complex* out = fftwf_alloc_complex(kSpectrumSize / 2 + 1);
        ~Buffers()
        {
            fftwf_free(in);
            fftwf_free(out);
        }
    };
    // Kept for the thread's lifetime, so repeated calls don't allocate work arrays and threads
    // can't overwrite each other's.
    thread_local Buffers buffers;
    std::memcpy(buffers.in, samples, sizeof(float) * kSpectrumSize);
    fftwf_execute_dft_r2c(plan, buffers.in, buffers.out);
    std::vector<float> magnitudes(kSpectrumSize / 2);
    for (int k = 0; k < kSpectrumSize / 2; ++k)
        magnitudes[k] = std::hypot(buffers.out[k][0], buffers.out[k][1]);
    return magnitudes;
}

std::unique_ptr<AudioFileReader> LinuxAudioProcessing::openAudioFile(const QString& path)
{
    return std::make_unique<FfmpegFileReader>(path);
}

// Reads the length without decoding the audio; there is no value if the file can't be opened or
// its length stays unknown.
std::optional<double> LinuxAudioProcessing::audioFileSeconds(const QString& path)
{
    quietenFfmpeg();
    const QByteArray file = path.toUtf8();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<double> seconds;
    // An MP4 says its length in its header; a stream without one is looked into briefly.
    if (format->duration <= 0)
        avformat_find_stream_info(format, nullptr);
    // The duration is in units of 1/AV_TIME_BASE second, so 2500000 becomes 2.5. An unknown length
    // is a negative marker, which both tests treat like zero.
    if (format->duration > 0)
        seconds = double(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}

} // namespace tolvane
