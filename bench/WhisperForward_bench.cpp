// Forward-pass timings of the native Whisper engine on random weights of the tiny.en, base.en and
// small.en shapes, at 2, 4 and 8 threads and at the automatic count ("auto", the cores free when
// the window starts): the encoder (mel included), one decoder token (the cross-attention keys and
// values are made once per window, so a token is matrix-vector work) with the weights in fp16 (the
// engine's form) and in fp32 (for comparison), and a whole 30 s window (encoder plus 100 tokens)
// with its real-time factor.
#include "whisper/WhisperModel.h"
#include "support/whisper/SyntheticModel.h"

#include <benchmark/benchmark.h>
#include <map>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

struct Shape {
    const char* name;
    test::SyntheticConfig config;
};

const Shape kShapes[] = {
    { "tiny.en", { 80, 384, 1536, 4, 4, 51864, { { 3, 0 } } } },
    { "base.en", { 80, 512, 2048, 6, 6, 51864, { { 5, 0 } } } },
    { "small.en", { 80, 768, 3072, 12, 12, 51864, { { 11, 0 } } } },
};

enum Precision { kHalf, kSingle };

// One model at a time: a small.en shape holds close to a gigabyte in fp32.
std::shared_ptr<const WhisperModel> model(int shape, int precision = kHalf)
{
    static std::pair<int, int> key { -1, -1 };
    static std::shared_ptr<const WhisperModel> cached;
    if (key != std::pair { shape, precision }) {
        cached.reset();
        cached = std::make_shared<const WhisperModel>(test::syntheticWhisperWeights(kShapes[shape].config),
                                                      precision == kHalf ? WhisperModel::Precision::half
                                                                         : WhisperModel::Precision::single);
        key = { shape, precision };
    }
    return cached;
}

std::vector<float> speechLikeSignal()
{
    std::vector<float> x(WhisperModel::kWindowSamples);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.1 * test::syntheticUniform(7, i));
    return x;
}

void setUp(benchmark::State& state)
{
    WhisperModel::setThreadCount(int(state.range(1)));
    std::string label = kShapes[state.range(0)].name;
    label += state.range(1) == 0 ? " auto" : " " + std::to_string(state.range(1)) + "t";
    if (state.range(2) == kSingle)
        label += " fp32";
    state.SetLabel(label);
}

void BM_Encoder(benchmark::State& state)
{
    setUp(state);
    const auto m = model(int(state.range(0)));
    const auto signal = speechLikeSignal();
    for (auto _ : state) {
        auto encoded = m->encode(m->melSpectrogram(signal.data(), signal.size()));
        benchmark::DoNotOptimize(encoded.data());
    }
}

void BM_DecoderToken(benchmark::State& state)
{
    setUp(state);
    const auto m = model(int(state.range(0)), int(state.range(2)));
    const std::vector<float> encoded(size_t(WhisperWeights::kAudioContext) * m->weights().width, 0.1f);
    WhisperDecoder decoder(m, encoded);
    decoder.feed({ 50257, 50362 });
    int token = 1000;
    for (auto _ : state) {
        if (decoder.length() >= 224)
            decoder.rewind(2);
        auto out = decoder.feed({ token++ % 50000 });
        benchmark::DoNotOptimize(out.logits.data());
    }
}

void BM_Window30s(benchmark::State& state)
{
    setUp(state);
    const auto m = model(int(state.range(0)));
    const auto signal = speechLikeSignal();
    for (auto _ : state) {
        const auto encoded = m->encode(m->melSpectrogram(signal.data(), signal.size()));
        WhisperDecoder decoder(m, encoded);
        decoder.feed({ 50257, 50362 });
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(decoder.feed({ 1000 + i }).logits.data());
    }
    // Seconds of compute per second of audio.
    state.counters["rtf"] = benchmark::Counter(30.0,
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: shape, threads (0: automatic), precision.
void shapesAndThreads(benchmark::internal::Benchmark* b)
{
    for (int shape = 0; shape < 3; ++shape)
        for (int threads : { 2, 4, 8, 0 })
            b->Args({ shape, threads, kHalf });
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void decoderCases(benchmark::internal::Benchmark* b)
{
    for (int shape = 0; shape < 3; ++shape)
        for (int precision : { kHalf, kSingle })
            for (int threads : { 2, 4, 8, 0 })
                b->Args({ shape, threads, precision });
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void windowCases(benchmark::internal::Benchmark* b)
{
    for (int shape = 0; shape < 3; ++shape)
        for (int threads : { 2, 8, 0 })
            b->Args({ shape, threads, kHalf });
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_Encoder)->Apply(shapesAndThreads);
BENCHMARK(BM_DecoderToken)->Apply(decoderCases);
BENCHMARK(BM_Window30s)->Apply(windowCases)->Iterations(2);

BENCHMARK_MAIN();
