/*
 * Chooses the stretch of audio a decode reads and folds the words it yields into the confirmed
 * ones. Neither function keeps state: both work in session seconds and take the confirmed end as
 * an argument, and the merge hands back the new one.
 */
#include "speech/DecodeWindow.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {
// Re-decoded before the confirmed end, as context for the words that follow it.
constexpr double kContextSeconds = 0.35;
constexpr double kConfirmedEndEpsilon = 0.05;
constexpr double kMergeSlack = 0.03;
constexpr double kRepeatWindow = 0.08;

qint64 floorIndex(double seconds, double rate)
{
    const double value = std::floor(seconds * rate);
    // Times are finite for the passes' inputs; anything else pins to the buffer's start.
    if (!std::isfinite(value))
        return 0;
    return static_cast<qint64>(value);
}
} // namespace

DecodeWindow decodeWindow(std::span<const float> samples, double sampleRate, double longestWindow,
    bool final, double offset, double confirmedEnd)
{
    if (samples.empty() || !(sampleRate >= 1))
        return { {}, offset };

    double start = offset;
    // With offset 0 and a confirmed end of 5 s, start becomes 4.65; at 0.2 s it would be -0.15,
    // before the buffer, so it stays at offset.
    if (confirmedEnd > kConfirmedEndEpsilon && offset <= confirmedEnd - kContextSeconds)
        start = confirmedEnd - kContextSeconds;

    const auto length = static_cast<qint64>(samples.size());
    double end = offset + static_cast<double>(length) / sampleRate;
    if (!final && end - start > longestWindow)
        end = start + longestWindow;

    qint64 first = std::clamp<qint64>(floorIndex(start - offset, sampleRate), 0, length);
    // Using first as the lower bound keeps the length from going negative: one second of audio
    // with a confirmed end of 3 s gives an empty span.
    qint64 last = std::clamp<qint64>(floorIndex(end - offset, sampleRate), first, length);

    if (first == 0 && last == length)
        return { samples, offset };
    return { samples.subspan(static_cast<size_t>(first), static_cast<size_t>(last - first)),
        offset + static_cast<double>(first) / sampleRate };
}

MergedWords mergeConfirmedWords(const QList<TimedWord>& confirmed, const QList<TimedWord>& fresh,
    double confirmedEnd)
{
    QList<TimedWord> merged = confirmed;
    for (const TimedWord& word : fresh) {
        if (!(word.end > word.start) || word.start < confirmedEnd - kMergeSlack)
            continue;
        // The last merged word may come from this same pass, so the same text at 2.00 and 2.05 s
        // is kept once.
        if (!merged.isEmpty() && merged.last().text == word.text
            && std::abs(merged.last().start - word.start) < kRepeatWindow)
            continue;
        merged.append(word);
    }
    const double end = merged.isEmpty() ? confirmedEnd : std::max(confirmedEnd, merged.last().end);
    return { std::move(merged), end };
}

} // namespace tolvane
