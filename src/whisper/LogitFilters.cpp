#include "whisper/LogitFilters.h"

#include "whisper/WhisperTokenizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::whisper {

namespace {

constexpr float kMasked = -std::numeric_limits<float>::infinity();

void mask(std::span<float> logits, int from, int to)
{
    from = std::clamp(from, 0, int(logits.size()));
    to = std::clamp(to, from, int(logits.size()));
    std::fill(logits.begin() + from, logits.begin() + to, kMasked);
}

void maskEach(std::span<float> logits, const std::vector<int>& ids)
{
    for (int id : ids)
        if (id >= 0 && size_t(id) < logits.size())
            logits[size_t(id)] = kMasked;
}

// log(sum(exp(x))) over a range, safe for masked entries.
double logSumExp(std::span<const float> x)
{
    float top = kMasked;
    for (float v : x)
        top = std::max(top, v);
    if (std::isinf(top))
        return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (float v : x)
        sum += std::exp(double(v) - double(top));
    return double(top) + std::log(sum);
}

} // namespace

LogitFilterRules LogitFilterRules::from(const WhisperTokenizer& tokenizer, const std::vector<int>& suppress,
                                        bool suppressBlank, bool timestamps, int maxInitialTimestampIndex)
{
    LogitFilterRules rules;
    rules.suppress = suppress;
    // The task, start and previous-text tokens are never something to sample.
    for (std::optional<int> id : { tokenizer.transcribeToken(), tokenizer.translateToken() })
        if (id)
            rules.suppress.push_back(*id);
    rules.suppress.push_back(tokenizer.startOfTranscript());
    rules.suppress.push_back(tokenizer.startOfPrevious());
    rules.suppress.push_back(tokenizer.noSpeech());
    rules.suppress.push_back(tokenizer.noTimestamps());
    if (suppressBlank)
        rules.beginSuppress = tokenizer.beginSuppressTokens();
    rules.timestamps = timestamps;
    rules.maxInitialTimestampIndex = maxInitialTimestampIndex;
    return rules;
}

void applyLogitFilters(std::span<float> logits, const std::vector<int>& sampled, const LogitFilterRules& rules,
                       int endOfText, int noTimestamps, int timestampBegin)
{
    if (sampled.empty())
        maskEach(logits, rules.beginSuppress);
    maskEach(logits, rules.suppress);
    const int vocabulary = int(logits.size());
    if (!rules.timestamps) {
        mask(logits, timestampBegin, vocabulary);
        return;
    }

    if (noTimestamps >= 0 && noTimestamps < vocabulary)
        logits[size_t(noTimestamps)] = kMasked;

    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= timestampBegin;
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= timestampBegin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            mask(logits, timestampBegin, vocabulary); // a pair is complete: text or the end comes next
        else
            mask(logits, 0, endOfText); // close the pair (or end)
    }

    // Timestamps never go back; after a closed pair the next one starts later still.
    int lastTimestamp = -1;
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it)
        if (*it >= timestampBegin) {
            lastTimestamp = *it;
            break;
        }
    if (lastTimestamp >= 0) {
        const int floor = lastWasTimestamp && !penultimateWasTimestamp ? lastTimestamp : lastTimestamp + 1;
        mask(logits, timestampBegin, floor);
    }

    if (n == 0) {
        // A window opens with a timestamp, and not a late one.
        mask(logits, 0, timestampBegin);
        if (rules.maxInitialTimestampIndex >= 0)
            mask(logits, timestampBegin + rules.maxInitialTimestampIndex + 1, vocabulary);
    }

    // When timestamps together are likelier than the best text token, sample a timestamp.
    const double timestampMass = logSumExp(logits.subspan(size_t(std::min(timestampBegin, vocabulary))));
    float bestText = kMasked;
    for (int i = 0; i < std::min(timestampBegin, vocabulary); ++i)
        bestText = std::max(bestText, logits[size_t(i)]);
    if (timestampMass > double(bestText))
        mask(logits, 0, timestampBegin);
}

} // namespace tolvane::whisper
