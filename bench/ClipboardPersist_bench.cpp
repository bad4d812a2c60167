// Copies into a large clipboard history as a user makes them, with the GUI thread's loop running:
// five copies 0.35 s apart. For each copy, the time until an index write that holds it is on
// disk (the store's own writer, timed around it); the time of one such write; the longest the GUI
// thread went without getting back to its loop meanwhile (and, beside it, with nothing to do, and
// the longest copy took on it). Two histories: 10,000 items of
// varied texts, and 10,000 longer ones that make a 40 MB index.
#include "app/AppSettings.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <mutex>

#include "StallProbe.h"

using namespace tolvane;
using tolvane::bench::StallProbe;

namespace {

constexpr int kItems = 10000;
constexpr int kCopies = 5;
constexpr int kCopyGapMs = 350;

// An index of kItems texts, about `averageLength` characters each, every 500th pinned.
void writeIndex(const QString& folder, int averageLength)
{
    QRandomGenerator random(7);
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog while the kernel compiles ");
    QJsonArray array;
    for (int i = 0; i < kItems; ++i) {
        ClipboardItem item;
        item.id = QUuid::createUuid();
        item.createdAt = item.firstCopiedAt = item.lastCopiedAt = start.addSecs(qint64(kItems - i) * 60);
        item.applicationName = QStringLiteral("Editor");
        const int length = 1 + int(random.bounded(2 * averageLength));
        item.text = QString::number(i) + QLatin1Char(' ') + words.repeated(length / int(words.size()) + 1).left(length);
        item.fingerprint = textFingerprint(*item.text);
        item.pinned = i % 500 == 0;
        array.append(item.toJson());
    }
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/index.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

void copiesToDisk(benchmark::State& state, int averageLength)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/ClipboardHistory");
    writeIndex(folder, averageLength);
    UserDefaults defaults;
    AppSettings settings(defaults);
    ClipboardHistoryStore store(folder, nullptr, &settings);
    store.finishLoading();
    store.setHistoryLimitOverride(kItems * 2);
    ClipboardHistoryStore::persistQueue().drain();

    QElapsedTimer clock;
    clock.start();
    std::mutex mutex;
    QList<qint64> copied(kCopies, -1);
    QList<qint64> onDisk(kCopies, -1);
    QList<double> writes;
    store.setIndexWriter([&](const QList<ClipboardItem>& items, const std::function<void()>& write) {
        const qint64 began = clock.nsecsElapsed();
        write();
        const qint64 ended = clock.nsecsElapsed();
        std::lock_guard lock(mutex);
        writes << double(ended - began) / 1e6;
        // The copies stand at the front, behind the pinned items.
        for (qsizetype i = 0; i < std::min<qsizetype>(items.size(), 64); ++i) {
            const QString& text = items.at(i).text.value_or(QString());
            if (!text.startsWith(QLatin1String("bench copy ")))
                continue;
            const int copy = text.mid(11).toInt();
            if (copy >= 0 && copy < kCopies && onDisk[copy] < 0)
                onDisk[copy] = ended;
        }
    });
    const qint64 indexBytes = QFileInfo(store.indexPath()).size();

    // The same probe with nothing happening: what the machine itself costs the loop.
    state.counters["stall_idle_ms"] = StallProbe::idle(1500);

    double worst = 0;
    double stall = 0;
    double longestIngest = 0;
    for (auto _ : state) {
        StallProbe probe;
        probe.start();
        for (int i = 0; i < kCopies; ++i) {
            QTimer::singleShot(i * kCopyGapMs, [&, i] {
                const QString text = QStringLiteral("bench copy %1").arg(i);
                {
                    std::lock_guard lock(mutex);
                    copied[i] = clock.nsecsElapsed();
                }
                QElapsedTimer ingest;
                ingest.start();
                store.ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt,
                    std::nullopt, textFingerprint(text));
                longestIngest = std::max(longestIngest, double(ingest.nsecsElapsed()) / 1e6);
            });
        }
        QElapsedTimer waited;
        waited.start();
        const auto allOnDisk = [&] {
            std::lock_guard lock(mutex);
            return std::all_of(onDisk.begin(), onDisk.end(), [](qint64 t) { return t >= 0; });
        };
        while (!allOnDisk() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        stall = probe.stop();
        ClipboardHistoryStore::persistQueue().drain();
        if (!allOnDisk()) {
            state.SkipWithError("a copy never reached index.json");
            return;
        }
        for (int i = 0; i < kCopies; ++i)
            worst = std::max(worst, double(onDisk[i] - copied[i]) / 1e6);
    }
    std::lock_guard lock(mutex);
    QList<double> sorted = writes;
    std::sort(sorted.begin(), sorted.end());
    state.counters["copy_to_disk_worst_ms"] = worst;
    state.counters["encode_median_ms"] = sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
    state.counters["writes"] = double(writes.size());
    state.counters["index_MB"] = double(indexBytes) / 1e6;
    state.counters["stall_max_ms"] = stall;
    state.counters["ingest_max_ms"] = longestIngest;
}

void BM_CopyToDisk10000Items(benchmark::State& state) { copiesToDisk(state, 60); }
BENCHMARK(BM_CopyToDisk10000Items)->Unit(benchmark::kMillisecond)->Iterations(1);

// About 3,600 characters an item: with the JSON around them, a 40 MB index.
void BM_CopyToDisk40MBIndex(benchmark::State& state) { copiesToDisk(state, 3600); }
BENCHMARK(BM_CopyToDisk40MBIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
