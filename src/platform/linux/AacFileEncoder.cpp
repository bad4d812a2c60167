#include "platform/linux/AacFileEncoder.h"

#include "platform/linux/FfmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QFileInfo>
#include <stdexcept>

namespace tolvane {

namespace {

[[noreturn]] void fail(const QString& path, const QString& what, int code)
{
    throw std::runtime_error(QStringLiteral("Couldn't create the audio file %1: %2 (%3)")
                                 .arg(QFileInfo(path).fileName(), what, ffmpegErrorText(code))
                                 .toStdString());
}

} // namespace

AacFileEncoder::AacFileEncoder(const QString& path, const AudioFileSettings& settings)
    : m_path(path), m_settings(settings)
{
    quietenFfmpeg();
    const QByteArray file = path.toUtf8();
    int rc = avformat_alloc_output_context2(&m_format, nullptr, nullptr, file.constData());
    if (rc < 0 || !m_format)
        rc = avformat_alloc_output_context2(&m_format, nullptr, "mp4", file.constData());
    if (rc < 0 || !m_format)
        fail(path, "no container", rc);

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        fail(path, "no AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    m_codec = avcodec_alloc_context3(codec);
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->sample_rate = settings.sampleRate;
    av_channel_layout_default(&m_codec->ch_layout, settings.channels);
    m_codec->bit_rate = settings.bitRate;
    m_codec->time_base = AVRational { 1, settings.sampleRate };
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(m_codec, codec, nullptr)) < 0)
        fail(path, "the encoder did not open", rc);

    m_stream = avformat_new_stream(m_format, nullptr);
    if (!m_stream)
        fail(path, "no stream", AVERROR(ENOMEM));
    m_stream->time_base = m_codec->time_base;
    if ((rc = avcodec_parameters_from_context(m_stream->codecpar, m_codec)) < 0)
        fail(path, "bad parameters", rc);
    if ((rc = avio_open(&m_format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
        fail(path, "the file could not be opened", rc);
    if ((rc = avformat_write_header(m_format, nullptr)) < 0)
        fail(path, "the header could not be written", rc);
    m_headerWritten = true;

    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, 4096);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
}

AacFileEncoder::~AacFileEncoder()
{
    finish();
    swr_free(&m_resampler);
    av_audio_fifo_free(m_fifo);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    if (m_format) {
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
    }
}

bool AacFileEncoder::prepareResampler(const AudioFormat& format)
{
    if (m_resampler && m_resamplerInput == format)
        return true;
    if (m_resampler) {
        // A new input format: let the old one give up what it holds first.
        encodeAvailable(false);
        swr_free(&m_resampler);
    }
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, format.channels);
    int rc = swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, m_settings.sampleRate,
        &inLayout, toAVSampleFormat(format.sampleType), int(format.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc >= 0 && m_settings.channels == 1)
        averageIntoMono(m_resampler, format.channels);
    if (rc < 0 || swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerInput = format;
    return true;
}

void AacFileEncoder::write(const AudioFormat& format, const char* data, qsizetype bytes)
{
    if (m_finished || !format.isValid() || bytes <= 0 || !prepareResampler(format))
        return;
    const int frames = int(bytes / format.bytesPerFrame());
    const int capacity = swr_get_out_samples(m_resampler, frames);
    if (capacity <= 0)
        return;
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, m_settings.channels, capacity, AV_SAMPLE_FMT_FLTP, 0) < 0)
        return;
    const auto* input = reinterpret_cast<const uint8_t*>(data);
    const int converted = swr_convert(m_resampler, planes, capacity, &input, frames);
    if (converted > 0)
        av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), converted);
    av_freep(&planes[0]);
    av_freep(&planes);
    encodeAvailable(false);
}

void AacFileEncoder::sendFrame(AVFrame* frame)
{
    if (avcodec_send_frame(m_codec, frame) < 0)
        return;
    while (avcodec_receive_packet(m_codec, m_packet) == 0) {
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        av_interleaved_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
    }
}

void AacFileEncoder::encodeAvailable(bool flush)
{
    const int frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo) >= frameSize || (flush && av_audio_fifo_size(m_fifo) > 0)) {
        const int available = std::min(av_audio_fifo_size(m_fifo), frameSize);
        av_frame_unref(m_frame);
        m_frame->nb_samples = frameSize;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_settings.sampleRate;
        av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
        if (av_frame_get_buffer(m_frame, 0) < 0)
            return;
        // The last frame is padded with silence to a whole frame.
        av_samples_set_silence(m_frame->data, 0, frameSize, m_settings.channels, AV_SAMPLE_FMT_FLTP);
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), available);
        m_frame->pts = m_nextPts;
        m_nextPts += frameSize;
        sendFrame(m_frame);
    }
}

void AacFileEncoder::finish()
{
    if (m_finished || !m_headerWritten)
        return;
    m_finished = true;
    if (m_resampler) {
        // What the resampler still holds.
        const int capacity = swr_get_out_samples(m_resampler, 0);
        if (capacity > 0) {
            uint8_t** planes = nullptr;
            if (av_samples_alloc_array_and_samples(&planes, nullptr, m_settings.channels, capacity, AV_SAMPLE_FMT_FLTP, 0) >= 0) {
                const int converted = swr_convert(m_resampler, planes, capacity, nullptr, 0);
                if (converted > 0)
                    av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), converted);
                av_freep(&planes[0]);
                av_freep(&planes);
            }
        }
    }
    encodeAvailable(true);
    sendFrame(nullptr);
    av_write_trailer(m_format);
    avio_closep(&m_format->pb);
}

} // namespace tolvane
