/*
 * Turns audio samples into bar heights and eases them over time. bandLevels returns a resting hump
 * for silence or a missing spectrum; otherwise it takes each band's spectral peak, maps its
 * decibels to a height and smooths neighbours. easeTarget moves a goal toward such heights, or
 * back to the hump once silence has lasted. The caller keeps the goal and quietFor between calls;
 * only the window table persists here.
 */
#include "input/LevelMeter.h"

#include "platform/AudioProcessing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::LevelMeter {

namespace {

// The factor 0.8165 gives the window a mean square of 1: 1 - cos has a mean square of 1.5, and
// 0.8165² × 1.5 is 1.
const std::vector<float>& hannWindow()
{
    static const std::vector<float> window = [] {
        std::vector<float> w(kFftSize);
        for (int n = 0; n < kFftSize; ++n)
            w[n] = float(0.8165 * (1.0 - std::cos(2.0 * std::numbers::pi * n / kFftSize)));
        return w;
    }();
    return window;
}

// count must be from 1 to samples.size(): 0 would divide by zero, and a larger count would wrap
// the unsigned start index.
float rmsOfLast(const std::vector<float>& samples, size_t count)
{
    float sum = 0;
    for (size_t i = samples.size() - count; i < samples.size(); ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / float(count));
}

} // namespace

std::vector<double> idleHump(int count)
{
    std::vector<double> heights(std::max(count, 0));
    // A single bar would make count - 1 zero and i / d not a number. Five bars give 0.08, 0.105,
    // 0.13, 0.105, 0.08.
    const double d = count < 3 ? 1.0 : double(count - 1);
    for (int i = 0; i < count; ++i)
        heights[i] = kFloor + 0.05 * std::max(0.0, 1.0 - 2.0 * std::abs(i / d - 0.5));
    return heights;
}

bool spectrumIsSilent(const std::vector<float>& samples)
{
    const size_t count = std::min<size_t>(samples.size(), kFftSize);
    if (count < 128)
        return true;
    return rmsOfLast(samples, count) <= 8e-4f;
}

std::vector<float> magnitudeSpectrum(const std::vector<float>& samples, AudioProcessing* processing)
{
    if (!processing)
        return {};
    const size_t count = std::min<size_t>(samples.size(), kFftSize);
    std::vector<float> buffer(kFftSize, 0.0f);
    std::copy(samples.end() - std::ptrdiff_t(count), samples.end(), buffer.begin());
    const auto& window = hannWindow();
    for (int n = 0; n < kFftSize; ++n)
        buffer[n] *= window[n];
    auto dft = processing->dftMagnitudes(buffer.data());
    if (!dft || dft->size() < size_t(kBinCount))
        return {};
    std::vector<float> magnitudes(kBinCount);
    for (int k = 0; k < kBinCount; ++k)
        magnitudes[k] = 2.0f * (*dft)[k] / float(kFftSize);
    return magnitudes;
}

double bandPeak(const std::vector<float>& magnitudes, int band, int bandCount)
{
    const double d = std::max(bandCount - 1, 1);
    const double low = 100.0 * std::pow(34.0, band / d);
    // With 64 bands, band 0 spans 100 to about 105.8 Hz, which is bins 6.4 to 6.8 and so reads
    // bins 6 and 7. Low bands are narrower than a bin, so neighbours share bins. The last band has
    // no next edge and ends at 1.2 times its start, 4,080 Hz.
    const double high = band + 1 == bandCount ? 1.2 * low : 100.0 * std::pow(34.0, (band + 1) / d);
    int lowBin = std::max(1, int(std::floor(low / kBinHz)));
    int highBin = int(std::ceil(high / kBinHz));
    highBin = std::max(std::min(highBin, kBinCount - 1), lowBin);
    lowBin = std::min(lowBin, kBinCount - 1);
    double peak = 0;
    for (int k = lowBin; k <= highBin && k < int(magnitudes.size()); ++k)
        peak = std::max(peak, double(magnitudes[k]));
    return peak;
}

std::vector<double> bandLevels(const std::vector<float>& samples, int bandCount, AudioProcessing* processing)
{
    if (bandCount < 1)
        return {};
    if (spectrumIsSilent(samples))
        return idleHump(bandCount);
    const auto magnitudes = magnitudeSpectrum(samples, processing);
    if (magnitudes.empty())
        return idleHump(bandCount);
    std::vector<double> heights(bandCount);
    for (int i = 0; i < bandCount; ++i) {
        const double db = 20.0 * std::log10(std::max(1e-8, bandPeak(magnitudes, i, bandCount)));
        // -72 dB maps to 0 and -26 dB to 1; -49 dB is halfway, 0.5^0.85 ≈ 0.555, for a height of
        // about 0.59.
        const double v = std::pow(std::min(std::max(0.0, (db + 72.0) / 46.0), 1.0), 0.85);
        heights[i] = std::min(kFloor + 0.92 * v, 1.0);
    }
    return bandCount > 2 ? smoothBands(heights) : heights;
}

std::vector<double> smoothBands(const std::vector<double>& h)
{
    const int n = int(h.size());
    std::vector<double> out(n);
    // The weights add up to 1, and an end bar stands in for its absent neighbour, so a flat row
    // stays flat.
    for (int i = 0; i < n; ++i)
        out[i] = 0.22 * h[std::max(i - 1, 0)] + 0.56 * h[i] + 0.22 * h[std::min(i + 1, n - 1)];
    return out;
}

std::vector<double> easeTarget(const std::vector<double>& target, const std::vector<double>& heights, bool silent,
    double& quietFor, double step)
{
    step = std::max(step, 0.0);
    const int count = int(std::max(target.size(), heights.size()));
    if (!silent) {
        quietFor = 0;
        return easeBands(count, target, heights, 1.0 - std::exp(-step / 0.04), 1.0 - std::exp(-step / 0.07));
    }
    quietFor += step;
    // The goal holds still for the first 0.12 s of silence, so short gaps between words do not
    // drop the bars.
    if (quietFor < 0.12)
        return target;
    return easeBands(count, target, idleHump(count), 1.0 - std::exp(-step / 0.05), 1.0 - std::exp(-step / 0.08));
}

std::vector<double> easeBands(int count, const std::vector<double>& current, const std::vector<double>& goal,
    double rise, double fall)
{
    std::vector<double> out(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        const double c = size_t(i) < current.size() ? current[i] : 0.1;
        const double g = size_t(i) < goal.size() ? goal[i] : 0.1;
        out[i] = c + (c < g ? rise : fall) * (g - c);
    }
    return out;
}

} // namespace tolvane::LevelMeter
