/*
 * Checks the path from audio samples to the heights of a level display: a silence gate, a
 * magnitude spectrum, log-spaced band peaks, a decibel curve, smoothing across neighbours and
 * easing over time. Input that is quiet or cannot be transformed gives a resting hump instead. The
 * easing functions keep no state of their own, so the caller carries the goals and the length of
 * the silence from step to step.
 */
#include "input/LevelMeter.h"
#include "support/MemoryAudioProcessing.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>
#include <random>

using namespace tolvane;
using namespace tolvane::LevelMeter;

namespace {

// Samples are spaced for 16,000 Hz. At 1000 Hz, 1,024 samples hold exactly 64 cycles, so the tone
// sits on bin 64.
std::vector<float> sine(double hz, int count, double amplitude = 1.0)
{
    std::vector<float> s(count);
    for (int i = 0; i < count; ++i)
        s[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / 16000.0));
    return s;
}

// Rebuilds the heights before smoothing, so the test can check the smoothing separately. -72 dB
// maps to 0.08 and -26 dB to 1.0; halfway, -49 dB gives 0.08 + 0.92 * 0.5^0.85, about 0.59. The
// 1e-8 floor keeps the logarithm finite for an empty band.
std::vector<double> rawBandLevels(const std::vector<float>& magnitudes)
{
    std::vector<double> heights(kBandCount);
    for (int i = 0; i < kBandCount; ++i) {
        const double db = 20 * std::log10(std::max(1e-8, bandPeak(magnitudes, i, kBandCount)));
        heights[i] = std::min(0.08 + 0.92 * std::pow(std::min(std::max(0.0, (db + 72) / 46), 1.0), 0.85), 1.0);
    }
    return heights;
}

} // namespace

TEST(LevelMeter, IdleHumpIsLowAtTheEdgesAndHighestInTheMiddle)
{
    EXPECT_EQ(idleHump(1), std::vector<double>({ 0.08 }));
    EXPECT_EQ(idleHump(2), std::vector<double>({ 0.08, 0.08 }));
    const auto hump = idleHump(64);
    ASSERT_EQ(hump.size(), 64u);
    EXPECT_DOUBLE_EQ(hump[0], 0.08);
    EXPECT_DOUBLE_EQ(hump[63], 0.08);
    EXPECT_NEAR(hump[31], 0.1292, 1e-4);
    // An even count has no single middle band, so the two central ones share the peak.
    EXPECT_DOUBLE_EQ(hump[31], hump[32]);
    for (int i = 0; i < 64; ++i) {
        EXPECT_DOUBLE_EQ(hump[i], hump[63 - i]);
        EXPECT_LE(hump[i], hump[31]);
    }
}

TEST(LevelMeter, SilenceGateNeedsEnoughSamplesAboveTheFloor)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> loud(200);
    for (auto& s : loud)
        s = noise(rng);
    // 127 samples count as silent however loud they are; 128 are enough to be judged.
    EXPECT_TRUE(spectrumIsSilent(std::vector<float>(loud.begin(), loud.begin() + 127)));
    EXPECT_FALSE(spectrumIsSilent(std::vector<float>(loud.begin(), loud.begin() + 128)));
    // At a constant level the peak and the RMS are equal, so these two lines place the threshold
    // between 7e-4 and 9e-4 without saying which measure is used.
    EXPECT_TRUE(spectrumIsSilent(std::vector<float>(1024, 7e-4f)));
    EXPECT_FALSE(spectrumIsSilent(std::vector<float>(1024, 9e-4f)));
    // Only the latest 1,024 samples count: loud history before a quiet window is silent.
    std::vector<float> history(4096, 0.5f);
    std::fill(history.end() - 1024, history.end(), 0.0f);
    EXPECT_TRUE(spectrumIsSilent(history));
}

TEST(LevelMeter, BandsCoverLogSpacedBinsFrom100HzTo4080Hz)
{
    // Lights a single bin and lists the bands that see it. Neighbouring bands may share a bin, as
    // 40 and 41 do with bin 64.
    auto bandsSeeing = [](int bin) {
        std::vector<float> magnitudes(kBinCount, 0.0f);
        magnitudes[bin] = 1.0f;
        std::vector<int> bands;
        for (int i = 0; i < kBandCount; ++i)
            if (bandPeak(magnitudes, i, kBandCount) > 0)
                bands.push_back(i);
        return bands;
    };
    // A bin is 16000 / 1024 = 15.625 Hz wide, so bin 5 is at about 78 Hz, below the lowest band.
    // The upper limit of 4080 Hz falls between bins 261 and 262, and the top band still takes in
    // 262.
    EXPECT_EQ(bandsSeeing(5), std::vector<int>());
    EXPECT_EQ(bandsSeeing(64), std::vector<int>({ 40, 41 }));
    EXPECT_EQ(bandsSeeing(262), std::vector<int>({ 63 }));
    EXPECT_EQ(bandsSeeing(263), std::vector<int>());
}

TEST(LevelMeter, FullScaleSineRaisesItsTwoBandsAndSmoothingSpreadsTheirNeighbours)
{
    test::MemoryAudioProcessing processing;
    const auto samples = sine(1000, 1024);
    const auto magnitudes = magnitudeSpectrum(samples, &processing);
    ASSERT_EQ(magnitudes.size(), 512u);
    // A full-scale sine windowed by the normalised Hann window reads about 0.8165 (-1.8 dB).
    EXPECT_NEAR(magnitudes[64], 0.8165, 0.01);

    const auto raw = rawBandLevels(magnitudes);
    // -1.8 dB is far above the -26 dB at which the curve is full, so both bands are clamped to
    // 1.0.
    EXPECT_DOUBLE_EQ(raw[40], 1.0);
    EXPECT_DOUBLE_EQ(raw[41], 1.0);
    EXPECT_LT(raw[0], 0.1);
    EXPECT_LT(raw[63], 0.1);

    const auto heights = bandLevels(samples, kBandCount, &processing);
    ASSERT_EQ(heights.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        // The weights add up to 1, so a flat row keeps its height. At the ends the missing
        // neighbour is replaced by the band itself: band 0 gets 0.78 of its own value and 0.22 of
        // band 1.
        const double expected = 0.22 * raw[std::max(i - 1, 0)] + 0.56 * raw[i] + 0.22 * raw[std::min(i + 1, 63)];
        EXPECT_NEAR(heights[i], expected, 1e-9) << "band " << i;
    }
    EXPECT_GE(heights[39], 0.22 + 0.56 * raw[39]);
    EXPECT_GE(heights[42], 0.22 + 0.56 * raw[42]);
}

TEST(LevelMeter, QuietOrUntransformableInputGivesTheIdleHump)
{
    test::MemoryAudioProcessing processing;
    EXPECT_EQ(bandLevels(std::vector<float>(1024, 0.0f), 64, &processing), idleHump(64));
    // Without a processing object there is no transform, so even a loud tone gives the hump.
    EXPECT_EQ(bandLevels(sine(1000, 1024), 64, nullptr), idleHump(64));
    EXPECT_TRUE(bandLevels(sine(1000, 1024), 0, &processing).empty());
}

TEST(LevelMeter, GoalsHoldThroughShortSilenceThenReturnToTheHump)
{
    const std::vector<double> raised(64, 0.9);
    // Passed by reference and increased by the step on each silent call: 0.05, 0.10, then 0.15.
    // The goals still hold at 0.10 and start to fall on the third call.
    double quietFor = 0;
    auto target = easeTarget(raised, idleHump(64), true, quietFor, 0.05);
    target = easeTarget(target, idleHump(64), true, quietFor, 0.05);
    EXPECT_EQ(target, raised) << "0.1 s of silence leaves the goals";
    target = easeTarget(target, idleHump(64), true, quietFor, 0.05);
    EXPECT_NEAR(quietFor, 0.15, 1e-12);
    // The fall uses the full 0.05 s step with a time constant of 0.08 s: the factor is about
    // 0.465, which takes 0.9 down to about 0.519.
    const double fall = 1 - std::exp(-0.05 / 0.08);
    EXPECT_NEAR(target[0], 0.9 + fall * (0.08 - 0.9), 1e-12);

    // Sound again: the silence count restarts and the goals rise with the voiced constant.
    const std::vector<double> loud(64, 1.0);
    target = easeTarget(target, loud, false, quietFor, 0.02);
    EXPECT_EQ(quietFor, 0);
    EXPECT_GT(target[0], 0.9 + fall * (0.08 - 0.9));
    // A negative step moves nothing.
    EXPECT_EQ(easeTarget(raised, loud, false, quietFor, -1.0), raised);
}

TEST(LevelMeter, EaseBandsRisesAndFallsAtTheirOwnRatesAndFillsMissingValues)
{
    // The count sets the size of the result, not the shorter input. With a rise of 0.5 and a fall
    // of 0.25, band 0 climbs from 0 to 0.5 and band 1 drops from 1 to 0.75.
    const auto out = easeBands(3, { 0.0, 1.0 }, { 1.0, 0.0, 0.5 }, 0.5, 0.25);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_DOUBLE_EQ(out[0], 0.5);
    EXPECT_DOUBLE_EQ(out[1], 0.75);
    EXPECT_DOUBLE_EQ(out[2], 0.1 + 0.5 * 0.4); // a missing current value counts as 0.1
}
