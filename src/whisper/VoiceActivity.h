#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tolvane::whisper {

// A run of samples decoded on its own; `start` counts samples from the start of the audio.
struct AudioChunk {
    size_t start = 0;
    size_t count = 0;

    double startSeconds() const { return double(start) / 16000.0; }
    bool operator==(const AudioChunk&) const = default;
};

// Splits 16 kHz samples into chunks of at most `longest` samples (30 s by default) that cover
// the audio without gaps or overlap. A chunk ends in the quietest pause of the last third of its
// span, so that no word is cut in two; when that stretch holds no pause, it ends at the full
// length. Empty audio gives no chunks.
std::vector<AudioChunk> voiceActivityChunks(std::span<const float> samples, size_t longest = 480000);

} // namespace tolvane::whisper
