#pragma once

#include <span>
#include <vector>

namespace tolvane::whisper {

class WhisperTokenizer;

// What the filters of one decoding step need to know.
struct LogitFilterRules {
    std::vector<int> suppress;      // never sampled
    std::vector<int> beginSuppress; // not sampled as the first token of a window (blank, end)
    bool timestamps = true;         // the timestamp rules apply
    int maxInitialTimestampIndex = -1; // the first timestamp's largest index; < 0: no limit

    // The rules a tokenizer gives for these settings.
    static LogitFilterRules from(const WhisperTokenizer& tokenizer, const std::vector<int>& suppress,
                                 bool suppressBlank, bool timestamps, int maxInitialTimestampIndex);
};

// Masks (to -infinity) the logits of tokens that must not come next, given the tokens sampled so
// far in this window (after the prompt). Text tokens are those below endOfText, timestamps those
// from timestampBegin on.
void applyLogitFilters(std::span<float> logits, const std::vector<int>& sampled, const LogitFilterRules& rules,
                       int endOfText, int noTimestamps, int timestampBegin);

} // namespace tolvane::whisper
