// The clean-up of a transcript an engine stuck on one token made: runs of openers without a
// closer, and openers nested around one tag, as words and as text. Linear in the run's length:
// the fitted complexity reads N.
#include "speech/TranscriptCleanup.h"

#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

QList<TimedWord> wordsOf(const QStringList& texts)
{
    QList<TimedWord> words;
    for (const QString& text : texts)
        words.append({ text, double(words.size()), double(words.size()) + 0.5 });
    return words;
}

void BM_UnclosedOpenerWords(benchmark::State& state)
{
    const QList<TimedWord> words = wordsOf(QStringList(qsizetype(state.range(0)), QStringLiteral("[")));
    for (auto _ : state)
        benchmark::DoNotOptimize(cleanTimedWords(words));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnclosedOpenerWords)->RangeMultiplier(4)->Range(10'000, 640'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_NestedTagWords(benchmark::State& state)
{
    const qsizetype n = state.range(0) / 2;
    const QList<TimedWord> words = wordsOf(QStringList(n, QStringLiteral("[")) + QStringList { QStringLiteral("music") }
        + QStringList(n, QStringLiteral("]")));
    for (auto _ : state)
        benchmark::DoNotOptimize(cleanTimedWords(words));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NestedTagWords)->RangeMultiplier(4)->Range(10'000, 640'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_OpenerText(benchmark::State& state)
{
    const QString text = QString(state.range(0), u'[') + QStringLiteral("music]");
    for (auto _ : state)
        benchmark::DoNotOptimize(cleanTranscriptText(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenerText)->RangeMultiplier(4)->Range(10'000, 640'000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
