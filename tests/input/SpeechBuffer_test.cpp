#include "input/AudioRecorder.h"
#include "input/SpeechBuffer.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace tolvane;

namespace {

// Sample i of the session reads i, so any read shows exactly which samples it holds.
std::vector<float> counting(size_t from, size_t count)
{
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), float(from));
    return samples;
}

void appendCounting(SpeechBuffer& buffer, size_t& written, size_t count, size_t step)
{
    for (size_t left = count; left > 0;) {
        const size_t n = std::min(step, left);
        const auto chunk = counting(written, n);
        buffer.append(chunk.data(), n);
        written += n;
        left -= n;
    }
}

// The oldest samples go once more than cap + slack are kept, exactly cap stay, the count of
// dropped ones follows, and every read holds the samples it spanned, in order, whatever the
// buffer does afterwards.
TEST(SpeechBuffer, KeepsTheLastCapSamplesOnceSlackMoreArriveAndEarlierReadsStayWhole)
{
    const struct {
        const char* name;
        size_t cap;
        size_t slack;
        size_t step; // samples per append
    } cases[] = {
        { "blocks and appends of uneven size", 40'000, 8'000, 341 },
        { "appends larger than a block", 40'000, 8'000, 37'000 },
        { "the front cut inside the first block", 17'000, 500, 1024 },
        { "everything within one block", 1'000, 100, 64 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechBuffer buffer;
        size_t written = 0;
        appendCounting(buffer, written, c.cap + c.slack, c.step);
        buffer.trim(c.cap, c.slack);
        EXPECT_EQ(buffer.size(), c.cap + c.slack) << "exactly cap + slack trims nothing";
        EXPECT_EQ(buffer.dropped(), 0);
        const SpeechSamples before = buffer.samples();

        for (int round = 0; round < 3; ++round) {
            appendCounting(buffer, written, c.slack + 1 + size_t(round) * 777, c.step);
            buffer.trim(c.cap, c.slack);
            ASSERT_EQ(buffer.size(), c.cap);
            ASSERT_EQ(buffer.dropped(), qint64(written - c.cap));
            const SpeechSamples read = buffer.samples();
            EXPECT_EQ(read.dropped, buffer.dropped());
            EXPECT_EQ(read.toVector(), counting(written - c.cap, c.cap));
        }
        EXPECT_EQ(before.dropped, 0);
        EXPECT_EQ(before.toVector(), counting(0, c.cap + c.slack)) << "a read keeps what it spanned";

        buffer.clear();
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_EQ(buffer.dropped(), 0);
        EXPECT_TRUE(buffer.samples().empty());
    }
}

// The recorder's own figures: 605 s are kept whole, one sample more leaves the last 600 s.
TEST(SpeechBuffer, TheRecordersCapKeepsTheLast600SecondsOnceFiveMoreArrive)
{
    SpeechBuffer buffer;
    size_t written = 0;
    appendCounting(buffer, written, 9'680'000, 16'000);
    buffer.trim(AudioRecorder::kSampleCap, AudioRecorder::kTrimSlack);
    EXPECT_EQ(buffer.size(), 9'680'000u);
    const float last = 2.0f;
    buffer.append(&last, 1);
    buffer.trim(AudioRecorder::kSampleCap, AudioRecorder::kTrimSlack);
    EXPECT_EQ(buffer.size(), 9'600'000u);
    EXPECT_EQ(buffer.dropped(), 80'001);
    const std::vector<float> kept = buffer.samples().toVector();
    EXPECT_EQ(kept.back(), 2.0f);
    EXPECT_EQ(kept[kept.size() - 2], float(9'679'999));
}

} // namespace
