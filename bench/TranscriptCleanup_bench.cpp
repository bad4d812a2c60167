// The clean-up of a transcript an engine stuck on one token made: runs of openers without a
// closer, and openers nested around one tag, as words and as text. The time grows with the run's
// length, not its square (walking to a closer from every opener took 32 s for 40,000 words); the
// fit to N and its RMS are printed, and on a loaded machine the largest runs' page faults weigh in.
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
BENCHMARK(BM_UnclosedOpenerWords)->RangeMultiplier(4)->Range(10'000, 640'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_NestedTagWords(benchmark::State& state)
{
    const qsizetype n = state.range(0) / 2;
    const QList<TimedWord> words = wordsOf(QStringList(n, QStringLiteral("[")) + QStringList { QStringLiteral("music") }
        + QStringList(n, QStringLiteral("]")));
    for (auto _ : state)
        benchmark::DoNotOptimize(cleanTimedWords(words));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NestedTagWords)->RangeMultiplier(4)->Range(10'000, 640'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_OpenerText(benchmark::State& state)
{
    const QString text = QString(state.range(0), u'[') + QStringLiteral("music]");
    for (auto _ : state)
        benchmark::DoNotOptimize(cleanTranscriptText(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenerText)->RangeMultiplier(4)->Range(10'000, 640'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
