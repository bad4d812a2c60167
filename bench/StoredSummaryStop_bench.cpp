// How soon a quit can end the summary of a stored session of hours: a session.json of 43 MB,
// 150 long words (written as one run, or as words and spaces), summarised as the session list
// does, with a stop that is never answered yes but notes when it was asked. Reported: the longest
// stretch of the work without a look at the stop (what a quit then waits for, at most), the
// looks, and the whole summary. The JSON parse is one call and sets the floor.
#include "documents/SessionDocument.h"
#include "documents/SessionLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

// A folder holding the document; `spaced` words are phrases, the others one long run each.
QString writeSession(const QTemporaryDir& scratch, bool spaced)
{
    const QString folder = scratch.filePath(spaced ? "2025-03-01T10-00-00" : "2025-03-01T11-00-00");
    QDir().mkpath(folder);
    SessionDocument d;
    d.startedAt = "2025-03-01T09:00:00Z";
    d.endedAt = "2025-03-01T11:30:00Z";
    d.coordinateSpace = SessionDocument::displayPointsSpace;
    d.model = "tiny.en";
    const QString piece = spaced ? QStringLiteral("lorem ipsum dolor ") : QStringLiteral("loremipsumdolor");
    QString word;
    while (word.size() < 287'000)
        word += piece;
    for (int i = 0; i < 150; ++i)
        d.words.append({ word, i * 60.0, i * 60.0 + 59 });
    QFile file(folder + "/session.json");
    if (file.open(QIODevice::WriteOnly))
        file.write(d.encode());
    return folder;
}

void BM_SummaryOfALargeDocument(benchmark::State& state)
{
    QTemporaryDir scratch;
    const QString folder = writeSession(scratch, state.range(0) != 0);
    qint64 longestNs = 0;
    qint64 looks = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        const auto stop = [&] {
            const qint64 now = clock.nsecsElapsed();
            longestNs = std::max(longestNs, now - last);
            last = now;
            ++looks;
            return false;
        };
        const SessionSummary summary = SessionLibrary::loadSummary(folder, stop);
        longestNs = std::max(longestNs, clock.nsecsElapsed() - last);
        benchmark::DoNotOptimize(summary.transcript.size());
    }
    state.counters["longest_wait_ms"] = double(longestNs) / 1e6;
    state.counters["looks"] = benchmark::Counter(double(looks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SummaryOfALargeDocument)->Arg(0)->Arg(1)->ArgName("spaced")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
