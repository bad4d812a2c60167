/*
 * Small helpers for code that calls FFmpeg: error codes as text, our sample types as FFmpeg's, one
 * process-wide log level, and a mono downmix for a resampler.
 */
#include "platform/linux/FfmpegSupport.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace tolvane {

QString ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

AVSampleFormat toAVSampleFormat(AudioFormat::SampleType type)
{
    switch (type) {
    case AudioFormat::SampleType::Int16: return AV_SAMPLE_FMT_S16;
    case AudioFormat::SampleType::Int32: return AV_SAMPLE_FMT_S32;
    case AudioFormat::SampleType::Float32: return AV_SAMPLE_FMT_FLT;
    }
    return AV_SAMPLE_FMT_FLT;
}

void quietenFfmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace tolvane

extern "C" {
#include <libswresample/swresample.h>
}
#include <vector>

namespace tolvane {

void averageIntoMono(SwrContext* resampler, int inputChannels)
{
    if (inputChannels <= 1)
        return;
    // The matrix is one output row with a weight per input channel: stereo gets 0.5 and 0.5, so
    // two equal samples of 0.8 stay 0.8.
    const std::vector<double> matrix(size_t(inputChannels), 1.0 / inputChannels);
    swr_set_matrix(resampler, matrix.data(), inputChannels);
}

} // namespace tolvane
