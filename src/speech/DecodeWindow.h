#pragma once

#include "speech/TimedWord.h"

#include <QList>
#include <span>

namespace tolvane {

// A contiguous run of a sample buffer and the session time of its first sample. The samples
// point into the caller's buffer.
struct DecodeWindow {
    std::span<const float> samples;
    double start = 0;
};

// The part of a buffer (whose first sample lies at `offset` seconds) that a decode looks at.
// Once words are confirmed the window begins 0.35 s before the confirmed end, so that audio
// is decoded again as context; a decode that is not final is cut to `longestWindow` seconds.
DecodeWindow decodeWindow(std::span<const float> samples, double sampleRate, double longestWindow,
    bool final, double offset, double confirmedEnd);

struct MergedWords {
    QList<TimedWord> words;
    double confirmedEnd = 0;
};

// Appends the new words after the confirmed ones, dropping those that start before the confirmed
// end (with 0.03 s of slack), have no duration, or repeat the last word within 0.08 s.
MergedWords mergeConfirmedWords(const QList<TimedWord>& confirmed, const QList<TimedWord>& fresh,
    double confirmedEnd);

} // namespace tolvane
