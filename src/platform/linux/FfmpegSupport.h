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
