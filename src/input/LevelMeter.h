#pragma once

#include <vector>

namespace tolvane {

class AudioProcessing;

// The 64-bar meter of the recording HUD: a log-spaced spectrum of the latest 1,024 speech
// samples (16 kHz) sets goal heights; goals and displayed bars ease toward each other at
// different speeds, and silence settles into a low hump that is highest in the middle.
namespace LevelMeter {

inline constexpr int kBandCount = 64;
inline constexpr int kFftSize = 1024;
inline constexpr int kBinCount = 512;
inline constexpr double kBinHz = 16000.0 / 1024.0;
inline constexpr double kFloor = 0.08;

std::vector<double> idleHump(int count);
bool spectrumIsSilent(const std::vector<float>& samples);
// 512 magnitudes 2|X[k]|/1024 of the Hann-windowed last 1,024 samples; empty when there is no
// transform.
std::vector<float> magnitudeSpectrum(const std::vector<float>& samples, AudioProcessing* processing);
double bandPeak(const std::vector<float>& magnitudes, int band, int bandCount);
std::vector<double> bandLevels(const std::vector<float>& samples, int bandCount, AudioProcessing* processing);
std::vector<double> smoothBands(const std::vector<double>& heights);
// One goal update; quietFor carries the seconds of silence between calls.
std::vector<double> easeTarget(const std::vector<double>& target, const std::vector<double>& heights, bool silent,
    double& quietFor, double step);
// Moves each of `count` values a factor of the way to its goal: `rise` when below, `fall` otherwise.
std::vector<double> easeBands(int count, const std::vector<double>& current, const std::vector<double>& goal,
    double rise, double fall);

} // namespace LevelMeter
} // namespace tolvane
