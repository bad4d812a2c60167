#include "whisper/VoiceActivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tolvane::whisper;

namespace {

constexpr size_t kRate = 16000;

// Noise shaped like speech: syllables at 4 Hz whose level dips to a third between them but never
// to a pause; the given [from, to) seconds are near-silent room noise instead.
std::vector<float> speech(double seconds, std::vector<std::pair<double, double>> pauses = {})
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> samples(size_t(seconds * kRate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        bool paused = false;
        for (auto [from, to] : pauses)
            paused = paused || (t >= from && t < to);
        const double level = paused ? 0.0002 : 0.2 * (0.66 + 0.34 * std::sin(2 * M_PI * 4 * t));
        samples[i] = float(level) * noise(random);
    }
    return samples;
}

void expectContiguousAndShort(const std::vector<AudioChunk>& chunks, size_t total)
{
    size_t next = 0;
    for (const AudioChunk& c : chunks) {
        EXPECT_EQ(c.start, next);
        EXPECT_GT(c.count, 0u);
        EXPECT_LE(c.count, 30 * kRate);
        next = c.start + c.count;
    }
    EXPECT_EQ(next, total);
}

} // namespace

// Pauses near the end of each 30 s span are where chunks end; an early pause is passed over so
// that chunks stay long.
TEST(VoiceActivityTest, CutsAtThePausesNearTheEndOfEachSpan)
{
    const auto samples = speech(70, { { 5.0, 6.0 }, { 24.0, 25.0 }, { 49.0, 50.5 } });
    const auto chunks = voiceActivityChunks(samples);
    expectContiguousAndShort(chunks, samples.size());
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_NEAR(chunks[1].startSeconds(), 24.5, 0.03);
    EXPECT_NEAR(chunks[2].startSeconds(), 49.75, 0.03);
}

TEST(VoiceActivityTest, SpeechWithoutPausesIsCutAtThirtySeconds)
{
    const auto samples = speech(70);
    const auto chunks = voiceActivityChunks(samples);
    expectContiguousAndShort(chunks, samples.size());
    EXPECT_EQ(chunks, (std::vector<AudioChunk> { { 0, 30 * kRate }, { 30 * kRate, 30 * kRate }, { 60 * kRate, 10 * kRate } }));
}

TEST(VoiceActivityTest, ShortAudioIsOneChunkAndSilenceStillCovered)
{
    EXPECT_TRUE(voiceActivityChunks({}).empty());
    const auto short_ = speech(30);
    EXPECT_EQ(voiceActivityChunks(short_), (std::vector<AudioChunk> { { 0, short_.size() } }));
    const std::vector<float> silence(65 * kRate + 123, 0.0f);
    expectContiguousAndShort(voiceActivityChunks(silence), silence.size());
}
