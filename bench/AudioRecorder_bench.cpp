// The capture queue's work for one second of a 48 kHz stereo microphone: convert each 1,024-frame
// buffer to 16 kHz mono, measure its level and update the meter's goals from the latest window.
#include "input/AudioRecorder.h"
#include "input/LevelMeter.h"
#include "platform/linux/LinuxAudioProcessing.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>

using namespace tolvane;

namespace {

// Yields 47 buffers: 46 full ones of 1,024 frames cover 47,104 frames, and the last holds the
// remaining 896.
std::vector<AudioBuffer> oneSecondOfStereo()
{
    const AudioFormat format { 48000, 2, AudioFormat::SampleType::Float32 };
    std::vector<AudioBuffer> buffers;
    for (int start = 0; start < 48000; start += 1024) {
        const int frames = std::min(1024, 48000 - start);
        std::vector<float> samples(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            // Time runs on from the buffer's start, so both sines continue across buffer edges
            // without a jump in phase.
            const double t = double(start + i) / 48000;
            const float v = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1800 * t));
            samples[size_t(i) * 2] = v;
            samples[size_t(i) * 2 + 1] = v;
        }
        // The QByteArray constructor copies the bytes, so samples may go out of scope. Its size is
        // in bytes, four per float: 1,024 stereo frames make 8,192.
        buffers.push_back({ format, QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4)) });
    }
    return buffers;
}

void BM_ConvertAndMeterOneSecond48kStereo(benchmark::State& state)
{
    LinuxAudioProcessing processing;
    const auto buffers = oneSecondOfStereo();
    for (auto _ : state) {
        // Made anew in each iteration, so no converter state carries over from the previous
        // second; its construction is part of the measured time.
        auto converter = processing.makeSpeechConverter(buffers.front().format);
        std::vector<float> window;
        std::vector<double> target = LevelMeter::idleHump(LevelMeter::kBandCount);
        double quietFor = 0;
        size_t converted = 0;
        for (const auto& buffer : buffers) {
            const auto samples = converter->convert(buffer);
            converted += samples.size();
            benchmark::DoNotOptimize(speechLevel(samples.data(), samples.size()));
            window.insert(window.end(), samples.begin(), samples.end());
            // At 16 kHz a full buffer adds about 341 samples. Past 3,072 only the newest 1,024
            // stay, so the window is not trimmed on every buffer, and the size test guarantees
            // that end() - 1024 is valid.
            if (window.size() > 3072)
                window.erase(window.begin(), window.end() - 1024);
            const bool silent = LevelMeter::spectrumIsSilent(window);
            const auto heights = silent ? LevelMeter::idleHump(LevelMeter::kBandCount)
                                        : LevelMeter::bandLevels(window, LevelMeter::kBandCount, &processing);
            // The step is the length of a full buffer, 1024 / 48000 or about 21.3 ms, and is used
            // for the shorter last buffer too.
            target = LevelMeter::easeTarget(target, heights, silent, quietFor, 1024.0 / 48000);
        }
        benchmark::DoNotOptimize(target);
        state.counters["samples16k"] = double(converted);
    }
}
BENCHMARK(BM_ConvertAndMeterOneSecond48kStereo)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
