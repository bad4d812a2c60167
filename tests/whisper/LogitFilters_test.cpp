#include "whisper/LogitFilters.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane::whisper;

namespace {

// A tiny vocabulary: text 0-4, end 5, specials 6-8 (8: no timestamps), timestamps 9-15.
constexpr int kEnd = 5, kNoTimestamps = 8, kTs = 9, kVocabulary = 16;

// Which tokens stay open after filtering flat logits (or the given ones).
std::vector<int> allowed(const std::vector<int>& sampled, const LogitFilterRules& rules,
                         std::vector<float> logits = std::vector<float>(kVocabulary, 0.0f))
{
    applyLogitFilters(logits, sampled, rules, kEnd, kNoTimestamps, kTs);
    std::vector<int> open;
    for (int i = 0; i < kVocabulary; ++i)
        if (!std::isinf(logits[size_t(i)]))
            open.push_back(i);
    return open;
}

LogitFilterRules plain()
{
    LogitFilterRules r;
    r.timestamps = false;
    return r;
}

} // namespace

TEST(LogitFilters, SuppressedAndBeginSuppressedTokens)
{
    LogitFilterRules r = plain();
    r.suppress = { 1, 7 };
    r.beginSuppress = { 0, kEnd };
    // Blank and end are barred only at the first step; the suppressed list always; timestamps are
    // closed while they are off.
    EXPECT_EQ(allowed({}, r), (std::vector<int> { 2, 3, 4, 6, 8 }));
    EXPECT_EQ(allowed({ 2 }, r), (std::vector<int> { 0, 2, 3, 4, kEnd, 6, 8 }));
}

TEST(LogitFilters, TimestampRules)
{
    LogitFilterRules r;
    r.maxInitialTimestampIndex = 2;
    const int t0 = kTs, t1 = kTs + 1, t2 = kTs + 2, t3 = kTs + 3;
    // Timestamps unlikely enough that the probability rule stays out of the way.
    std::vector<float> logits(kVocabulary, 0.0f);
    for (int i = kTs; i < kVocabulary; ++i)
        logits[size_t(i)] = -5.0f;
    struct Case {
        const char* what;
        std::vector<int> sampled;
        std::vector<int> open;
    } cases[] = {
        { "a window opens with a timestamp no later than the limit", {}, { t0, t1, t2 } },
        { "after the opening timestamp comes text", { t1 }, { 0, 1, 2, 3, 4, kEnd, 6, 7 } },
        { "after text and a timestamp the pair closes no earlier, or the text ends", { t0, 2, t2 },
          { kEnd, 6, 7, t2, t3, 13, 14, 15 } },
        { "after a complete pair no timestamp follows", { t0, 2, t2, t2 }, { 0, 1, 2, 3, 4, kEnd, 6, 7 } },
        { "timestamps never go back", { t0, 2, t3, t3, 4 }, { 0, 1, 2, 3, 4, kEnd, 6, 7, 13, 14, 15 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(allowed(c.sampled, r, logits), c.open) << c.what;
}

TEST(LogitFilters, TimestampsWinWhenTogetherLikelierThanTheBestText)
{
    LogitFilterRules r;
    std::vector<float> logits(kVocabulary, -10.0f);
    logits[2] = 1.0f;                 // best text
    for (int i = kTs; i < kVocabulary; ++i)
        logits[size_t(i)] = 0.0f;     // each below it, seven together above it
    const std::vector<int> sampled { kTs, 3 };
    std::vector<int> open = allowed(sampled, r, logits);
    EXPECT_EQ(open.front(), kTs + 1) << "only timestamps after the last one stay open";

    logits[2] = 3.0f; // now the text token beats the seven timestamps together (log 7 < 3)
    open = allowed(sampled, r, logits);
    EXPECT_EQ(open.front(), 0);
}
