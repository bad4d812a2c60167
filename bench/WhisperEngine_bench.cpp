// The whole local engine on a 30 s recording, at 2 and 8 threads: a tiny.en variant folder (the
// published programs with synthetic weights) loaded through the engine, and a full decode with the
// engine's default settings, timestamps and word timings included. Random weights seldom end a
// window early, so every window runs its full token budget and its temperature fallback: an
// upper bound of what a real model of the same size costs.
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxWhisperEngine.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"
#include "support/whisper/SyntheticVariant.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

constexpr double kSeconds = 30.0;

std::shared_ptr<WhisperPipeline> tinyEnPipeline()
{
    static QTemporaryDir models;
    static std::shared_ptr<WhisperPipeline> pipeline;
    if (pipeline)
        return pipeline;
    const QString folder = models.path() + "/openai_whisper-tiny.en";
    if (!test::writeSyntheticVariant("openai_whisper-tiny.en", folder))
        return nullptr;
    test::writeFileBytes(WhisperTokenizer::tokenizerPath(models.path(), "openai/whisper-tiny.en"), test::wideTokenizerJson());
    LinuxWhisperEngine engine(std::make_shared<LinuxAudioProcessing>());
    WhisperEngineConfiguration configuration;
    configuration.variant = "tiny.en";
    configuration.modelFolder = folder;
    configuration.tokenizerFolder = models.path();
    configuration.downloadBase = models.path();
    pipeline = engine.create(configuration);
    return pipeline;
}

// Tones that come and go over a little noise, like speech with pauses.
std::vector<float> recording()
{
    std::vector<float> x(size_t(kSeconds * WhisperModel::kSampleRate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / WhisperModel::kSampleRate;
        const double envelope = std::fmod(t, 3.0) < 2.2 ? 1.0 : 0.05;
        x[i] = float(envelope * (0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1330 * t))
                     + 0.01 * test::syntheticUniform(11, i));
    }
    return x;
}

void BM_EngineTranscribe30s(benchmark::State& state)
{
    const auto pipeline = tinyEnPipeline();
    if (!pipeline) {
        state.SkipWithError("published model folders not found");
        return;
    }
    WhisperModel::setThreadCount(int(state.range(0)));
    const auto signal = recording();
    WhisperDecodingSettings settings;
    settings.language = QStringLiteral("en");
    for (auto _ : state) {
        auto results = pipeline->transcribe(signal, settings, {});
        benchmark::DoNotOptimize(results.data());
    }
    state.SetLabel("tiny.en");
    // Seconds of compute per second of audio.
    state.counters["rtf"] = benchmark::Counter(kSeconds,
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_EngineTranscribe30s)->Arg(2)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
