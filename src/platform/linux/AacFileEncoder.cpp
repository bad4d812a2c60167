/*
 * Turns PCM into an AAC file through a chain of stages: write converts the input to planar float,
 * a sample queue gathers it into encoder-sized frames, encodeAvailable cuts those frames, and
 * sendFrame passes them to the encoder and the resulting packets to the muxer. The constructor
 * builds the chain and writes the header, or throws. Later errors don't throw: the first is kept
 * in m_failure and stops further encoding. finish empties the stages in the same order before it
 * writes the trailer, and the destructor runs it ahead of release.
 */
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

// Only for the constructor, where a throw is the way to report an error; once the object exists,
// errors go through fail instead.
[[noreturn]] void refuse(const QString& path, const QString& what, int code)
{
    throw std::runtime_error(QStringLiteral("Couldn't create the audio file %1: %2 (%3)")
                                 .arg(QFileInfo(path).fileName(), what, ffmpegErrorText(code))
                                 .toStdString());
}

} // namespace

AacFileEncoder::AacFileEncoder(const QString& path, const AudioFileSettings& settings)
    : m_path(path), m_settings(settings)
{
    // The destructor does not run for a constructor that throws: free what was made so far.
    struct Undo {
        AacFileEncoder* encoder;
        ~Undo()
        {
            if (encoder)
                encoder->release();
        }
    } undo { this };

    quietenFfmpeg();
    const QByteArray file = path.toUtf8();
    // The container is first chosen from the file name's extension; an extension FFmpeg can't
    // place falls back to mp4.
    int rc = avformat_alloc_output_context2(&m_format, nullptr, nullptr, file.constData());
    if (rc < 0 || !m_format)
        rc = avformat_alloc_output_context2(&m_format, nullptr, "mp4", file.constData());
    if (rc < 0 || !m_format)
        refuse(path, "no container", rc);

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        refuse(path, "no AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    m_codec = avcodec_alloc_context3(codec);
    if (!m_codec)
        refuse(path, "no encoder", AVERROR(ENOMEM));
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->sample_rate = settings.sampleRate;
    av_channel_layout_default(&m_codec->ch_layout, settings.channels);
    m_codec->bit_rate = settings.bitRate;
    // One tick per sample, so timestamps are plain sample counts.
    m_codec->time_base = AVRational { 1, settings.sampleRate };
    // Such a container keeps the codec's setup data in its header instead of in the packets. The
    // flag has to be set before the encoder opens.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(m_codec, codec, nullptr)) < 0)
        refuse(path, "the encoder did not open", rc);

    m_stream = avformat_new_stream(m_format, nullptr);
    if (!m_stream)
        refuse(path, "no stream", AVERROR(ENOMEM));
    m_stream->time_base = m_codec->time_base;
    if ((rc = avcodec_parameters_from_context(m_stream->codecpar, m_codec)) < 0)
        refuse(path, "bad parameters", rc);
    if ((rc = avio_open(&m_format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
        refuse(path, "the file could not be opened", rc);

    // An empty index up front, then a fragment with its own index per second; each fragment
    // goes to the file as soon as it is complete.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", kFragmentMicroseconds, 0);
    m_format->flush_packets = 1;
    rc = avformat_write_header(m_format, &options);
    av_dict_free(&options);
    if (rc < 0)
        refuse(path, "the header could not be written", rc);
    // Writes are buffered, so an error such as a full disk may show only after a flush, in the
    // context's error field.
    avio_flush(m_format->pb);
    if (m_format->pb->error < 0)
        refuse(path, "the header could not be written", m_format->pb->error);
    // From here a trailer is owed; finish does nothing while this is false.
    m_headerWritten = true;

    // 4096 samples is only the initial size; the queue grows when a write needs more.
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, 4096);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_fifo || !m_frame || !m_packet)
        refuse(path, "out of memory", AVERROR(ENOMEM));
    // Everything was made, so disarm the guard; from now on the destructor does the freeing.
    undo.encoder = nullptr;
}

AacFileEncoder::~AacFileEncoder()
{
    // finish still needs the codec, queue and muxer, so it must come before release.
    finish();
    release();
}

// Works on a half-built object as well, since each member is either null or owned. Pointers are
// nulled once freed, so a second call does nothing.
void AacFileEncoder::release()
{
    swr_free(&m_resampler);
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    // Freeing the format context doesn't close its file, so that is done first; after a completed
    // finish pb is already null. The stream belongs to the context and goes with it, which is why
    // m_stream is only cleared.
    if (m_format) {
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    m_stream = nullptr;
}

void AacFileEncoder::fail(const QString& what, int code)
{
    // The first failure is the cause; those that follow from it must not overwrite it.
    if (m_failure)
        return;
    m_failure = QStringLiteral("Couldn't write the audio file %1: %2 (%3)")
                    .arg(QFileInfo(m_path).fileName(), what, ffmpegErrorText(code));
}

bool AacFileEncoder::prepareResampler(const AudioFormat& format)
{
    // Keeping the resampler across calls with the same format preserves its filter state, so
    // consecutive buffers join without a break.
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
    // The mix has to be set between allocating the resampler and swr_init, which fixes its
    // settings.
    if (rc >= 0 && m_settings.channels == 1)
        averageIntoMono(m_resampler, format.channels);
    if (rc < 0 || swr_init(m_resampler) < 0) {
        // Freeing also nulls the pointer, so a resampler that failed to open is never taken for a
        // usable one by the next call.
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerInput = format;
    return true;
}

void AacFileEncoder::write(const AudioFormat& format, const char* data, qsizetype bytes)
{
    if (m_finished || m_failure || !format.isValid() || bytes <= 0)
        return;
    if (!prepareResampler(format)) {
        fail(QStringLiteral("the audio could not be converted"), AVERROR(EINVAL));
        return;
    }
    // Only whole frames are converted: with 4-byte frames, 4098 bytes give 1024 and the last 2
    // bytes are dropped.
    const int frames = int(bytes / format.bytesPerFrame());
    // An upper bound that includes samples still buffered in the resampler, so the output planes
    // can hold whatever the call returns.
    const int capacity = swr_get_out_samples(m_resampler, frames);
    if (capacity <= 0)
        return;
    uint8_t** planes = nullptr;
    int rc = av_samples_alloc_array_and_samples(&planes, nullptr, m_settings.channels, capacity, AV_SAMPLE_FMT_FLTP, 0);
    if (rc < 0) {
        fail(QStringLiteral("out of memory"), rc);
        return;
    }
    const auto* input = reinterpret_cast<const uint8_t*>(data);
    const int converted = swr_convert(m_resampler, planes, capacity, &input, frames);
    if (converted < 0)
        fail(QStringLiteral("the audio could not be converted"), converted);
    else if (converted > 0 && (rc = av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), converted)) < converted)
        fail(QStringLiteral("out of memory"), rc < 0 ? rc : AVERROR(ENOMEM));
    // The samples of all planes share one allocation, held by planes[0]; the array of pointers is
    // a second one.
    av_freep(&planes[0]);
    av_freep(&planes);
    encodeAvailable(false);
}

// A null frame tells the encoder that no more input comes, and makes it hand out the packets it
// still holds.
void AacFileEncoder::sendFrame(AVFrame* frame)
{
    int rc = avcodec_send_frame(m_codec, frame);
    if (rc < 0 && rc != AVERROR_EOF) {
        fail(QStringLiteral("the encoder failed"), rc);
        return;
    }
    // One frame may yield no packet or several, so read until the encoder wants more input
    // (EAGAIN) or is drained (EOF). Both are normal ends; other codes are failures.
    while ((rc = avcodec_receive_packet(m_codec, m_packet)) == 0) {
        // The muxer may have replaced the stream's time base while writing the header, so
        // timestamps are converted rather than passed on.
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        // Takes the packet over, and reports the file's write errors too.
        rc = av_interleaved_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (rc < 0) {
            fail(QStringLiteral("the audio could not be written"), rc);
            return;
        }
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
        fail(QStringLiteral("the encoder failed"), rc);
}

// Without flush, a remainder shorter than a frame stays queued for the next write. With
// 1024-sample frames, 2500 queued samples give two frames and leave 452; a flush then sends a
// third with those 452 and 572 samples of silence.
void AacFileEncoder::encodeAvailable(bool flush)
{
    const int frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
    while (!m_failure && (av_audio_fifo_size(m_fifo) >= frameSize || (flush && av_audio_fifo_size(m_fifo) > 0))) {
        const int available = std::min(av_audio_fifo_size(m_fifo), frameSize);
        // The encoder may still hold a reference to the previous buffer, so each round drops ours
        // and allocates a new one. Unref also resets the fields, hence setting them again.
        av_frame_unref(m_frame);
        m_frame->nb_samples = frameSize;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_settings.sampleRate;
        av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
        if (const int rc = av_frame_get_buffer(m_frame, 0); rc < 0) {
            fail(QStringLiteral("out of memory"), rc);
            return;
        }
        // The last frame is padded with silence to a whole frame.
        av_samples_set_silence(m_frame->data, 0, frameSize, m_settings.channels, AV_SAMPLE_FMT_FLTP);
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), available);
        // Counts samples sent, padding included: 0, 1024, 2048 and so on for 1024-sample frames.
        m_frame->pts = m_nextPts;
        m_nextPts += frameSize;
        sendFrame(m_frame);
    }
}

void AacFileEncoder::finish()
{
    if (m_finished || !m_headerWritten)
        return;
    // Set first, so that write ignores audio arriving after this point and a second call returns
    // early.
    m_finished = true;
    if (m_resampler && !m_failure) {
        // What the resampler still holds.
        const int capacity = swr_get_out_samples(m_resampler, 0);
        if (capacity > 0) {
            uint8_t** planes = nullptr;
            if (av_samples_alloc_array_and_samples(&planes, nullptr, m_settings.channels, capacity, AV_SAMPLE_FMT_FLTP, 0) >= 0) {
                // Null input asks the resampler for its remaining delayed samples.
                const int converted = swr_convert(m_resampler, planes, capacity, nullptr, 0);
                if (converted > 0)
                    av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), converted);
                av_freep(&planes[0]);
                av_freep(&planes);
            }
        }
    }
    if (!m_failure) {
        // The short last frame must reach the encoder before the null frame, after which it takes
        // no more input.
        encodeAvailable(true);
        if (!m_failure)
            sendFrame(nullptr);
    }
    // The trailer also frees the muxer's state, so it is written after a failure too.
    if (const int rc = av_write_trailer(m_format); rc < 0)
        fail(QStringLiteral("the end of the file could not be written"), rc);
    avio_flush(m_format->pb);
    if (m_format->pb->error < 0)
        fail(QStringLiteral("the end of the file could not be written"), m_format->pb->error);
    // Closing nulls pb, so release won't close the file again.
    if (const int rc = avio_closep(&m_format->pb); rc < 0)
        fail(QStringLiteral("the file could not be closed"), rc);
}

} // namespace tolvane
