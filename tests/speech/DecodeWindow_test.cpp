/*
 * Checks the two steps around a decoding pass: decodeWindow picks which part of the kept samples
 * to decode, and mergeConfirmedWords adds the words found to those already confirmed. Times are in
 * session seconds, while the buffer may begin later than the session, at the given offset. The
 * confirmed end links the two steps: merging moves it forward, and the next window starts 0.35 s
 * before it.
 */
#include "speech/DecodeWindow.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tolvane;

namespace {
constexpr double kRate = 16000;

std::vector<float> seconds(double s)
{
    return std::vector<float>(static_cast<size_t>(s * kRate), 0.0f);
}

// Index of the window's first sample within the buffer.
qsizetype firstIndex(const std::vector<float>& buffer, const DecodeWindow& window)
{
    // Subtracting the pointers works because the window refers to the buffer's own samples instead
    // of copying them, so the buffer must outlive the window. An empty window gives -1.
    return window.samples.empty() ? -1 : window.samples.data() - buffer.data();
}
} // namespace

TEST(DecodeWindow, FinalWindowStartsContextBeforeConfirmedEndAndRunsToTheEnd)
{
    const auto buffer = seconds(20);
    const auto window = decodeWindow(buffer, kRate, 45, true, 0, 10.0);
    // The start is 10.0 - 0.35 = 9.65 s, and 9.65 * 16000 = 154400.
    EXPECT_EQ(firstIndex(buffer, window), 154400);
    EXPECT_EQ(window.samples.size(), 320000u - 154400u);
    EXPECT_DOUBLE_EQ(window.start, 9.65);
}

TEST(DecodeWindow, StartsAtTheOffsetWhenNothingUsableIsConfirmed)
{
    const auto buffer = seconds(5);
    struct Case {
        double offset;
        double confirmedEnd;
    };
    // In the last two cases the context would start at 3.2 - 0.35 = 2.85 s, before the first
    // sample kept, so the window starts at the offset. An offset of 2.86 misses by just 0.01 s.
    for (const Case c : { Case { 0, 0.04 }, Case { 0, 0 }, Case { 3.0, 3.2 }, Case { 2.86, 3.2 } }) {
        const auto window = decodeWindow(buffer, kRate, 45, false, c.offset, c.confirmedEnd);
        EXPECT_EQ(window.samples.data(), buffer.data()) << c.offset << " " << c.confirmedEnd;
        EXPECT_EQ(window.samples.size(), buffer.size());
        EXPECT_DOUBLE_EQ(window.start, c.offset);
    }
    // An offset before the confirmed end minus 0.35 s: the window starts there instead.
    const auto context = decodeWindow(buffer, kRate, 45, false, 2.5, 3.0);
    // The window starts 0.15 s into the buffer, which leaves 4.85 of its 5 s. The tolerance is one
    // sample, since these times are not exact in binary.
    EXPECT_NEAR(context.start, 2.65, 1.0 / kRate);
    EXPECT_NEAR(static_cast<double>(context.samples.size()), 4.85 * kRate, 1.0);
}

TEST(DecodeWindow, LiveWindowIsCutToTheLongestWindowButFinalIsNot)
{
    const auto buffer = seconds(60);
    const auto live = decodeWindow(buffer, kRate, 45, false, 12.0, 0);
    EXPECT_EQ(live.samples.data(), buffer.data());
    // 45 s * 16000 = 720000 samples. The cut takes the end off: the window still begins at the
    // first sample, so the audio beyond it is left for a later pass.
    EXPECT_EQ(live.samples.size(), 720000u);
    EXPECT_DOUBLE_EQ(live.start, 12.0);

    const auto final = decodeWindow(buffer, kRate, 45, true, 12.0, 0);
    EXPECT_EQ(final.samples.size(), buffer.size());
}

TEST(DecodeWindow, KeptBufferWithLaterOffsetMapsSessionTimesToIndices)
{
    // Samples kept from session time 100 s; confirmed up to 110 s.
    const auto buffer = seconds(20);
    // The start is 109.65 s in the session but 9.65 s in the buffer, so the index is the same
    // 154400 as with offset 0 and confirmed end 10.
    const auto window = decodeWindow(buffer, kRate, 45, false, 100.0, 110.0);
    EXPECT_EQ(firstIndex(buffer, window), 154400);
    EXPECT_NEAR(window.start, 109.65, 1e-9);
}

TEST(DecodeWindow, EmptyOrDegenerateInputsGiveAnEmptyWindowAtTheOffset)
{
    const std::vector<float> none;
    auto window = decodeWindow(none, kRate, 45, true, 4.0, 10.0);
    EXPECT_TRUE(window.samples.empty());
    EXPECT_DOUBLE_EQ(window.start, 4.0);

    const auto buffer = seconds(1);
    // At half a sample per second the rate is too low to use, although the buffer has samples.
    window = decodeWindow(buffer, 0.5, 45, true, 4.0, 0);
    EXPECT_TRUE(window.samples.empty());
    EXPECT_DOUBLE_EQ(window.start, 4.0);

    // A confirmed end beyond the buffer's end leaves nothing to decode.
    window = decodeWindow(buffer, kRate, 45, true, 0, 30.0);
    EXPECT_TRUE(window.samples.empty());
    EXPECT_DOUBLE_EQ(window.start, 1.0);
}

namespace {
TimedWord w(const char* text, double start, double end)
{
    return { QString::fromUtf8(text), start, end };
}
} // namespace

TEST(MergeConfirmedWords, RepeatsWithinEightyMillisecondsAreOneWord)
{
    const QList<TimedWord> confirmed { w("one", 1.0, 1.5) };
    // The two starts are 0.05 s apart. The first word stays as it was, so the confirmed end is its
    // 2.30 and not the 2.35 of the repeat.
    auto merged = mergeConfirmedWords(confirmed, { w("two", 2.00, 2.30), w("two", 2.05, 2.35) }, 2.0);
    EXPECT_EQ(merged.words, (QList<TimedWord> { w("one", 1.0, 1.5), w("two", 2.00, 2.30) }));
    EXPECT_DOUBLE_EQ(merged.confirmedEnd, 2.30);

    // At 0.10 s apart the same text counts as spoken twice.
    merged = mergeConfirmedWords(confirmed, { w("two", 2.00, 2.30), w("two", 2.10, 2.40) }, 2.0);
    EXPECT_EQ(merged.words.size(), 3);
    EXPECT_DOUBLE_EQ(merged.confirmedEnd, 2.40);

    // Only the same text counts as a repeat.
    merged = mergeConfirmedWords({}, { w("two", 2.00, 2.30), w("too", 2.05, 2.35) }, 2.0);
    EXPECT_EQ(merged.words.size(), 2);
}

TEST(MergeConfirmedWords, DropsWordsBeforeTheConfirmedEndAndWordsWithoutDuration)
{
    // Words may start slightly before the confirmed end of 2.0: 0.02 s is accepted, 0.05 s is not,
    // even though "early" ends after it. "flat" and "backwards" end at or before their start.
    const auto merged = mergeConfirmedWords({},
        { w("early", 1.95, 2.2), w("slack", 1.98, 2.3), w("flat", 2.5, 2.5), w("backwards", 2.6, 2.55),
            w("late", 2.7, 3.0) },
        2.0);
    EXPECT_EQ(merged.words, (QList<TimedWord> { w("slack", 1.98, 2.3), w("late", 2.7, 3.0) }));
    EXPECT_DOUBLE_EQ(merged.confirmedEnd, 3.0);
}

TEST(MergeConfirmedWords, ConfirmedEndNeverMovesBack)
{
    auto merged = mergeConfirmedWords({}, {}, 4.0);
    EXPECT_TRUE(merged.words.isEmpty());
    EXPECT_DOUBLE_EQ(merged.confirmedEnd, 4.0);

    // The last confirmed word ends before E (E came from a window, not a word).
    merged = mergeConfirmedWords({ w("a", 1.0, 1.2) }, {}, 4.0);
    EXPECT_DOUBLE_EQ(merged.confirmedEnd, 4.0);
}
