// Word timing of one full 30 s window after its decode: the alignment heads' attention of every
// step normalised, filtered and warped against the 1,500 frames. Heads and tokens span a small
// model with a short text up to a large model with a window's full text.
#include "whisper/WordTimings.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace tolvane::whisper;

namespace {

void BM_WordTimingsOfAWindow(benchmark::State& state)
{
    const int heads = int(state.range(0));
    const int tokens = int(state.range(1));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    WordTimingInput input;
    input.heads = heads;
    for (int t = 0; t < tokens; ++t)
        input.tokens.push_back({ t, " word", 0.9f });
    for (int r = 0; r <= tokens; ++r) {
        std::vector<float> row(size_t(heads) * kAudioFrames);
        for (float& v : row)
            v = uniform(random) / kAudioFrames;
        input.alignment.push_back(std::move(row));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(alignWords(input));
}
BENCHMARK(BM_WordTimingsOfAWindow)->Args({ 8, 40 })->Args({ 8, 200 })->Args({ 20, 200 })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
