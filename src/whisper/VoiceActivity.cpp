#include "whisper/VoiceActivity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::whisper {

namespace {

constexpr size_t kFrame = 320; // 20 ms
constexpr size_t kStretchFrames = 10; // a pause is at least 0.2 s
// Below this RMS (about -60 dBFS) a frame is quiet whatever the speech level.
constexpr float kSilenceFloor = 0.001f;
// A frame is quiet below this share of the span's loud level.
constexpr float kQuietShare = 0.1f;

std::vector<float> frameLevels(std::span<const float> samples)
{
    std::vector<float> levels((samples.size() + kFrame - 1) / kFrame);
    for (size_t f = 0; f < levels.size(); ++f) {
        const size_t begin = f * kFrame, end = std::min(samples.size(), begin + kFrame);
        double sum = 0;
        for (size_t i = begin; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        levels[f] = float(std::sqrt(sum / double(end - begin)));
    }
    return levels;
}

// The frame at which a chunk spanning the frames [first, last) ends.
size_t cutFrame(const std::vector<float>& levels, size_t first, size_t last)
{
    // The loud level of the span: its 90th percentile, so a few clicks do not set it.
    std::vector<float> span(levels.begin() + ptrdiff_t(first), levels.begin() + ptrdiff_t(last));
    const auto at = span.begin() + ptrdiff_t(span.size() * 9 / 10);
    std::nth_element(span.begin(), at, span.end());
    const float threshold = std::max(kSilenceFloor, kQuietShare * *at);

    const size_t searchFrom = last - (last - first) / 3;
    if (last - searchFrom < kStretchFrames)
        return last;
    double quietest = std::numeric_limits<double>::infinity();
    size_t best = last;
    double sum = 0;
    for (size_t f = searchFrom; f < searchFrom + kStretchFrames; ++f)
        sum += levels[f];
    for (size_t p = searchFrom;; ++p) {
        // The latest of equally quiet stretches, for the longest chunk.
        if (sum <= quietest) {
            quietest = sum;
            best = p;
        }
        if (p + kStretchFrames >= last)
            break;
        sum += levels[p + kStretchFrames] - levels[p];
    }
    if (quietest / kStretchFrames >= threshold)
        return last;

    // Cut in the middle of the pause around that stretch, leaving each side a margin of it.
    size_t low = best, high = best + kStretchFrames;
    while (low > searchFrom && levels[low - 1] < threshold)
        --low;
    while (high < last && levels[high] < threshold)
        ++high;
    return (low + high) / 2;
}

} // namespace

std::vector<AudioChunk> voiceActivityChunks(std::span<const float> samples, size_t longest)
{
    std::vector<AudioChunk> chunks;
    // Cuts fall on frame boundaries.
    longest = std::max(kFrame * kStretchFrames * 3, longest / kFrame * kFrame);
    const std::vector<float> levels = frameLevels(samples);
    size_t start = 0;
    while (samples.size() - start > longest) {
        const size_t end = cutFrame(levels, start / kFrame, (start + longest) / kFrame) * kFrame;
        chunks.push_back({ start, end - start });
        start = end;
    }
    if (start < samples.size())
        chunks.push_back({ start, samples.size() - start });
    return chunks;
}

} // namespace tolvane::whisper
