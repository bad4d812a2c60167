#pragma once

#include "platform/AudioInput.h"

#include <QString>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace tolvane {

QString ffmpegErrorText(int code);
// The packed FFmpeg sample format of our interleaved samples.
AVSampleFormat toAVSampleFormat(AudioFormat::SampleType type);
void quietenFfmpeg();

} // namespace tolvane

struct SwrContext;

namespace tolvane {

// Mixes several channels down to mono as their average (an unset resampler would sum them at
// -3 dB each, which makes a correlated stereo microphone louder than it is). Call before swr_init.
void averageIntoMono(SwrContext* resampler, int inputChannels);

} // namespace tolvane
