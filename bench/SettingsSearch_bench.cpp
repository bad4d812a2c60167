// The settings search at the speed of typing: one keystroke's search (the last letter of queries
// of 1, 3 and 8 letters, typed after the letters before it) over 1,000 and 10,000 stored sessions
// of 2,000-character transcripts; the first keystroke after the sessions were read anew, and the
// first one of a launch (typed in the palette as the settings window has just read the
// sessions); and the History page's filter and first paint over 10,000 sessions. Offscreen,
// sessions in memory.
#include "app/Scheduler.h"
#include "design/Appearance.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "settings/PaletteModel.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSearch.h"
#include "settings/pages/HistoryPage.h"

#include "ServeUntil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QImage>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

const char* const vocabulary[] = { "the", "harbour", "café", "meeting", "notes", "quarterly", "numbers", "and",
    "we", "agreed", "to", "send", "a", "draft", "before", "Friday", "résumé", "review", "sea", "walk", "budget",
    "design", "screens", "island", "paste", "clipboard", "model", "whisper", "tomorrow", "morning" };

QList<SessionSummary> sessions(int count, quint32 seed = 12345)
{
    QList<SessionSummary> list;
    list.reserve(count);
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < count; ++i) {
        QString transcript;
        while (transcript.size() < 2000) {
            transcript += QString::fromUtf8(vocabulary[next() % std::size(vocabulary)]);
            transcript += (next() % 17 == 0) ? QStringLiteral(".\n") : QStringLiteral(" ");
        }
        transcript.truncate(2000);
        SessionSummary s;
        s.id = QStringLiteral("2026-03-%1T09-%2-00").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        s.url = QStringLiteral("/sessions/") + s.id;
        s.transcript = transcript;
        s.preview = SessionSummary::previewLine(transcript);
        s.model = QStringLiteral("small.en_217MB");
        s.words = 300;
        list.append(s);
    }
    return list;
}

const QList<SessionSummary>& stored(int count)
{
    static const QList<SessionSummary> thousand = sessions(1000);
    static const QList<SessionSummary> tenThousand = sessions(10000);
    return count == 1000 ? thousand : tenThousand;
}

QString queryOf(int letters)
{
    switch (letters) {
    case 1:
        return QStringLiteral("e");
    case 3:
        return QStringLiteral("sea");
    default:
        return QStringLiteral("tomorrow");
    }
}

const QStringList models { "Tiny", "Base", "Small", "Large turbo" };

// The list the settings window read last.
QList<SessionSummary> lastRead;

void BM_Keystroke(benchmark::State& state)
{
    const QList<SessionSummary>& list = stored(int(state.range(0)));
    const QString query = queryOf(int(state.range(1)));
    const QString typedBefore = query.chopped(1);
    qsizetype hits = 0;
    // The sessions searched once before, as the palette's first letter did.
    SettingsSearch::search(QStringLiteral("zz"), list, models, SettingsSearch::paletteLimit);
    for (auto _ : state) {
        state.PauseTiming();
        SettingsSearch::search(typedBefore, list, models, SettingsSearch::paletteLimit);
        state.ResumeTiming();
        const auto results = SettingsSearch::search(query, list, models, SettingsSearch::paletteLimit);
        hits = results.size();
        benchmark::DoNotOptimize(results.constData());
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_Keystroke)->ArgsProduct({ { 1000, 10000 }, { 1, 3, 8 } })->Unit(benchmark::kMillisecond)->UseRealTime();

// The sessions read again from disk (the same texts in new storage), then one letter typed.
void BM_FirstKeystrokeAfterReading(benchmark::State& state)
{
    const QList<SessionSummary>& list = stored(10000);
    SettingsSearch::search(QStringLiteral("zz"), list, models, SettingsSearch::paletteLimit);
    for (auto _ : state) {
        state.PauseTiming();
        QList<SessionSummary> read = list;
        for (SessionSummary& s : read) {
            s.transcript = QString(s.transcript.constData(), s.transcript.size());
            s.preview = QString(s.preview.constData(), s.preview.size());
            s.id = QString(s.id.constData(), s.id.size());
        }
        state.ResumeTiming();
        const auto results = SettingsSearch::search(QStringLiteral("e"), read, models, SettingsSearch::paletteLimit);
        benchmark::DoNotOptimize(results.constData());
        state.PauseTiming();
        read.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstKeystrokeAfterReading)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the sessions anew as the settings window does when it opens, and answers the list it
// read; waits until what it starts beside the read is done when asked to (as the time between
// opening the window and typing does), else returns at once.
void openSettingsWindow(const QList<SessionSummary>& list, bool waitForFolding = true)
{
    SettingsRouter::Services services;
    static const SystemClock clock;
    services.clock = &clock;
    services.scheduler = &Scheduler::main();
    services.loadSessions = [&list] {
        QList<SessionSummary> read = list;
        for (SessionSummary& s : read)
            s.transcript = QString(s.transcript.constData(), s.transcript.size());
        return read;
    };
    SettingsRouter router(services);
    router.reloadSessions();
    if (waitForFolding) {
        QFuture<void> folding = router.sessionTextsFolded();
        folding.waitForFinished();
    }
    lastRead = router.sessions();
}

// The first letter typed in the palette of a launch, right after the settings window read the
// sessions: no session searched before (two lists of other texts take turns). The figure is
// the keystroke's time on the GUI thread; "answered_ms" is when the palette's list holds the
// sessions too.
void BM_FirstKeystrokeOfALaunch(benchmark::State& state)
{
    static const QList<SessionSummary> lists[] = { sessions(10000, 777), sessions(10000, 999) };
    int turn = 0;
    double answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        openSettingsWindow(lists[turn], false);
        turn = 1 - turn;
        PaletteModel palette(lastRead, models, {}, {});
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        palette.setQuery(QStringLiteral("e"));
        state.PauseTiming();
        bench::serveUntil([&] { return !palette.sessionsPending(); }, 10000);
        answered += double(clock.nsecsElapsed()) / 1e6;
        // Whatever still folds is done before the next launch.
        bench::serveUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000);
        state.ResumeTiming();
    }
    state.counters["answered_ms"] = benchmark::Counter(answered, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstKeystrokeOfALaunch)->Unit(benchmark::kMillisecond)->UseRealTime();

HistoryPageModel::Bindings bindings(const QString* query)
{
    HistoryPageModel::Bindings b;
    b.query = [query] { return *query; };
    b.selectedID = [] { return std::optional<QString>(); };
    b.setSelectedID = [](const std::optional<QString>&) { };
    return b;
}

// One keystroke in History's search field: the filter over the sessions the window read (the
// last letter typed and taken back by turns).
void BM_HistoryFilter(benchmark::State& state)
{
    const QString typed[] = { QStringLiteral("résumé draf"), QStringLiteral("résumé draft") };
    QString query;
    openSettingsWindow(stored(10000));
    HistoryPageModel model(lastRead, bindings(&query));
    qsizetype visible = 0;
    int turn = 0;
    for (auto _ : state) {
        query = typed[turn];
        turn = 1 - turn;
        visible = model.visibleSessions().size();
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = double(visible);
}
BENCHMARK(BM_HistoryFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built, shown and painted once, as a switch to the History tab does.
void BM_HistoryFirstPaint(benchmark::State& state)
{
    QImage target(1040, 620, QImage::Format_ARGB32_Premultiplied);
    QObject owner;
    for (auto _ : state) {
        QString query;
        std::optional<QString> selected;
        HistoryPageBindings b {
            .reload = [] { },
            .query = Binding<QString>(&owner, [&] { return query; }, [&](const QString& q) { query = q; }, &QObject::objectNameChanged),
            .focusSearch = Binding<bool>(&owner, [] { return false; }, [](const bool&) { }, &QObject::objectNameChanged),
            .selectedID = Binding<std::optional<QString>>(&owner, [&] { return selected; },
                [&](const std::optional<QString>& id) { selected = id; }, &QObject::objectNameChanged),
        };
        HistoryPageServices services;
        services.chordDisplay = QStringLiteral("Right Ctrl");
        services.snapshotExpand = [] { return std::nullopt; };
        HistoryPage page(stored(10000), b, services);
        page.resize(1040, 620);
        page.show();
        page.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_HistoryFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    platform->clock = std::make_shared<SystemClock>();
    Platform::install(platform);
    Appearance::shared();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Platform::install(nullptr);
    return 0;
}
