// The clipboard history at 10,000 items (mixed lengths, three texts of 1 MB): the panel's list with
// and without a search, loading the index, and what a save and a repeated copy cost the GUI thread.
#include "app/AppSettings.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/ClipboardOrder.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

constexpr int kItems = 10000;

// Capitals and the non-ASCII "Übermorgen" are mixed in so that lower-casing has something to
// change. "kernel" is the one word that the query "kern" matches.
const QStringList kWords { "report", "meeting", "Invoice", "quick", "brown", "fox", "deploy", "kernel", "pasta",
    "Übermorgen", "ticket", "review", "budget", "lambda", "garden", "cursor", "theme", "token", "vector", "window" };

// Words are joined by spaces, with a newline before every twelfth, so each line holds twelve words
// and the text has no trailing separator.
QString words(QRandomGenerator& random, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += (i % 12 == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
        text += kWords.at(int(random.bounded(kWords.size())));
    }
    return text;
}

// index.json of kItems items: short and long texts, file lists, pictures (names only), pins.
struct Fixture {
    // Declared first and so destroyed last: the folder is removed after the settings and defaults
    // are gone.
    QTemporaryDir dir;
    QString folder;
    UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;

    Fixture()
    {
        folder = dir.path() + "/ClipboardHistory";
        settings = std::make_unique<AppSettings>(defaults);
        // The fixed seed gives the same texts, lengths and copy counts on every run. The UUIDs are
        // still fresh each time, so two index files are not byte for byte equal.
        QRandomGenerator random(42);
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        QJsonArray array;
        for (int i = 0; i < kItems; ++i) {
            // Item 0 is the newest, 10,000 minutes after start, and item 9,999 the oldest, one
            // minute after it, so the array is written newest first.
            const QDateTime at = start.addSecs(qint64(kItems - i) * 60);
            ClipboardItem item;
            item.id = QUuid::createUuid();
            item.createdAt = item.firstCopiedAt = item.lastCopiedAt = at;
            item.applicationName = (i % 3) ? QStringLiteral("Editor") : QStringLiteral("Terminal");
            item.copyCount = 1 + random.bounded(9);
            // The last digit of i picks the kind: 9 is a picture, 8 a file list, the others text.
            // That makes 1,000 pictures, 1,000 file lists and 8,000 texts.
            if (i % 10 == 9) {
                item.kind = ClipboardPayloadKind::image;
                item.imageFileName = clipboardIdString(QUuid::createUuid()) + QStringLiteral(".png");
                item.imageWidth = 1200;
                item.imageHeight = 760;
                item.fingerprint = imageFingerprint(item.imageFileName->toUtf8());
            } else if (i % 10 == 8) {
                item.kind = ClipboardPayloadKind::fileURL;
                item.filePaths = QStringList { QStringLiteral("/home/me/%1.txt").arg(i), QStringLiteral("/srv/data/%1.csv").arg(i) };
                item.text = item.filePaths->join(QLatin1Char('\n'));
                item.fingerprint = filesFingerprint(*item.filePaths);
            } else {
                // The three huge indexes end in 0, so they do reach this text branch; an index
                // ending in 8 or 9 would not. Other multiples of 7 get 400 to 1,599 words, the
                // rest 2 to 41.
                const int count = (i == 100 || i == 5000 || i == 9000) ? 130000 // about 1 MB
                    : (i % 7 == 0)                                     ? 400 + int(random.bounded(1200))
                                                                       : 2 + int(random.bounded(40));
                item.text = words(random, count);
                // The index is mixed in because short texts can coincide: two words out of twenty
                // give only 400 combinations. The fingerprint therefore differs from that of the
                // text alone.
                item.fingerprint = textFingerprint(*item.text + QString::number(i));
            }
            item.pinned = i % 500 == 0;
            array.append(item.toJson());
        }
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/index.json"));
        file.open(QIODevice::WriteOnly);
        // The file is closed when the constructor returns, which flushes it before open() can be
        // called on the fixture.
        file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    }

    // Each call builds a separate store over the same folder. The limit of 20,000 is twice the
    // item count, which leaves room for the whole fixture.
    std::unique_ptr<ClipboardHistoryStore> open() const
    {
        auto store = std::make_unique<ClipboardHistoryStore>(folder, nullptr, settings.get());
        store->setHistoryLimitOverride(kItems * 2);
        return store;
    }
};

Fixture& fixture()
{
    // Built on first use, which is inside a benchmark and so after main has created the
    // QCoreApplication.
    static Fixture f;
    return f;
}

ClipboardHistoryStore& loadedStore()
{
    // One store is shared by all benchmarks but BM_LoadIndex, so what a save or an ingest changes
    // is seen by those that run later. Its initialisation finishes after the fixture's, so it is
    // destroyed before the fixture's folder.
    static const auto store = fixture().open();
    return *store;
}

void BM_VisibleItemsWithoutSearch(benchmark::State& state)
{
    ClipboardHistoryStore& store = loadedStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.visibleItems(QString()));
    state.counters["items"] = double(store.items().size());
}
BENCHMARK(BM_VisibleItemsWithoutSearch)->Unit(benchmark::kMillisecond);

// One keystroke of a search: a word found in many items, and one found in none.
void BM_VisibleItemsWithSearch(benchmark::State& state)
{
    ClipboardHistoryStore& store = loadedStore();
    // Arg(1) searches "kern" and Arg(0) "zebra", which occurs in no word, path or application name
    // of the fixture.
    const QString query = state.range(0) ? QStringLiteral("kern") : QStringLiteral("zebra");
    qsizetype found = 0;
    for (auto _ : state) {
        const auto list = store.visibleItems(query);
        found = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_VisibleItemsWithSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same keystroke without the store's kept lower-cased texts: every text lower-cased again.
void BM_PlainFilterAndSort(benchmark::State& state)
{
    ClipboardHistoryStore& store = loadedStore();
    const QString query = QStringLiteral("kern");
    for (auto _ : state) {
        QList<ClipboardItem> list = filterClipboardItems(store.items(), query);
        // Sorts the list local to this iteration, so the store's own order is untouched and each
        // round starts from the same input.
        sortForPanel(list, true, ClipboardSortMode::lastCopy);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_PlainFilterAndSort)->Unit(benchmark::kMillisecond);

void BM_LoadIndex(benchmark::State& state)
{
    // Writes the index before the loop; otherwise the first iteration would also pay for
    // generating 10,000 items.
    fixture();
    for (auto _ : state) {
        // The store lives for one iteration, so its destruction is timed along with its opening.
        auto store = fixture().open();
        benchmark::DoNotOptimize(store->items().size());
    }
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

// The save call itself: a copy of the list handed to the queue.
void BM_SaveOnTheGuiThread(benchmark::State& state)
{
    ClipboardHistoryStore& store = loadedStore();
    for (auto _ : state) {
        store.save();
        // The drain is kept off the clock, and it keeps queued writes from piling up behind the
        // next save. The iteration count is fixed because the library chooses its own count from
        // timed work alone, which would mean a great many untimed index writes.
        state.PauseTiming();
        ClipboardHistoryStore::persistQueue().drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveOnTheGuiThread)->Unit(benchmark::kMicrosecond)->Iterations(20);

// A repeated copy while the previous save may still hold the list: the list is copied once.
void BM_RepeatedCopyOnTheGuiThread(benchmark::State& state)
{
    ClipboardHistoryStore& store = loadedStore();
    // A copy, not a reference, since ingest may change the list it came from.
    const ClipboardItem last = store.items().last();
    const QString fingerprint = last.fingerprint;
    for (auto _ : state) {
        // The stored fingerprint is passed on as it is: for a text, one computed from the text
        // alone would not match, as the fixture added the index.
        store.ingest(last.kind, last.source, last.text, std::nullopt, last.filePaths, fingerprint);
        state.PauseTiming();
        ClipboardHistoryStore::persistQueue().drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RepeatedCopyOnTheGuiThread)->Unit(benchmark::kMillisecond)->Iterations(20);

// What the persist queue spends on one write of the whole index.
void BM_IndexWriteOnTheQueue(benchmark::State& state)
{
    ClipboardHistoryStore& store = loadedStore();
    for (auto _ : state) {
        store.save();
        // Here the drain is inside the timing, unlike in BM_SaveOnTheGuiThread, so the figure
        // covers both the save call and the queued write.
        ClipboardHistoryStore::persistQueue().drain();
    }
}
BENCHMARK(BM_IndexWriteOnTheQueue)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left, such as a mistyped
    // filter, ends the run before the fixture is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
