// The settings window's waits over 10,000 stored sessions of 2,000-character transcripts, read as
// the app reads them (the sessions root, through a summary cache, on a worker), with the real Home
// and History pages: from the showing to the first paint and the longest the GUI thread went
// without getting back to its event loop until every session was read, at a launch (the cache
// cold), at a showing again (History on screen) and after a saved session (its summary read ahead,
// then the window told, as the session controller does); and one page switch (the old page
// dropped, the new one built and painted). Offscreen.
#include "ServeUntil.h"
#include "StallProbe.h"
#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/Async.h"
#include "app/Scheduler.h"
#include "design/Appearance.h"
#include "documents/SessionDocument.h"
#include "documents/SessionsFolder.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "settings/ApiKeyStatus.h"
#include "settings/SettingsRoot.h"
#include "settings/SettingsRouter.h"
#include "settings/pages/HistoryPage.h"
#include "settings/pages/HomePage.h"
#include "settings/pages/PermissionModel.h"
#include "settings/pages/SettingsPageFactories.h"
#include "support/FakePermissionProbes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

constexpr int kSessions = 10000;

const char* const kVocabulary[] = { "the", "harbour", "meeting", "notes", "quarterly", "numbers", "and", "we",
    "agreed", "to", "send", "a", "draft", "before", "Friday", "review", "budget", "design", "island", "model" };

QString g_root;
int g_written = 0;

// One session a minute, each with about 2,000 characters of words.
void writeSession(int i)
{
    const QDateTime at = QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc()).addSecs(60 * i);
    const QString folder = g_root + "/" + at.toString("yyyy-MM-dd'T'HH-mm-ss");
    QDir().mkpath(folder);
    SessionDocument d;
    d.startedAt = at.toString(Qt::ISODate);
    d.endedAt = at.addSecs(90).toString(Qt::ISODate);
    d.coordinateSpace = SessionDocument::displayPointsSpace;
    d.model = "small.en_217MB";
    qsizetype characters = 0;
    for (int w = 0; characters < 2000; ++w) {
        const QString word = QString::fromLatin1(kVocabulary[(w + i) % std::size(kVocabulary)]);
        d.words.append({ word, w * 0.3, w * 0.3 + 0.25 });
        characters += word.size() + 1;
    }
    QFile file(folder + "/session.json");
    file.open(QIODevice::WriteOnly);
    file.write(d.encode());
    g_written = std::max(g_written, i + 1);
}

// The window as the app builds it, over a private notifier, with the real Home and History pages.
struct Window {
    SystemClock clock;
    AppNotifier notifier;
    SessionLibrary::SummaryCache cache;
    ApiKeyStatus keys { []() -> QCoro::Task<APIKeyState> { co_return APIKeyState::absent; } };
    UserDefaults flags;
    SettingsPageFactories factories;
    std::unique_ptr<SettingsRoot> root;

    Window()
    {
        factories.home = [this](SessionController* session, AppSettings& settings, PermissionModel& permissions,
                             const QList<SessionSummary>& sessions, HomePageActions actions) -> QWidget* {
            HomePage::Services services;
            services.devices = [] { return std::vector<AudioInputDevice>(); };
            services.keyStatus = &keys;
            services.defaults = &flags;
            return new HomePage(session, settings, permissions, sessions, std::move(actions), std::move(services));
        };
        factories.history = [](const QList<SessionSummary>& sessions, HistoryPageBindings bindings) {
            return new HistoryPage(sessions, std::move(bindings));
        };
        SettingsRoot::Services services;
        services.router.clock = &clock;
        services.router.scheduler = &Scheduler::main();
        services.router.cache = &cache;
        services.router.notifier = &notifier;
        services.factories = &factories;
        root = std::make_unique<SettingsRoot>(services);
        root->resize(1040, 700);
    }
    ~Window() { root.reset(); }
};

// Shows the window and paints it once (the window on screen), then serves the loop until the
// sessions are read; the figures go to the state's counters.
void showAndRead(benchmark::State& state, Window& window, const std::function<void()>& show)
{
    QImage target(1040, 700, QImage::Format_ARGB32_Premultiplied);
    bench::StallProbe probe;
    int reads = 0;
    // Gone with this call: the window outlives it and reads again.
    const QMetaObject::Connection counting
        = QObject::connect(&window.root->router(), &SettingsRouter::sessionsRead, [&] { ++reads; });
    QElapsedTimer clock;
    clock.start();
    probe.start();
    show();
    window.root->render(&target);
    const double appeared = clock.nsecsElapsed() / 1e6;
    const bool read = bench::serveUntil([&] { return reads > 0 && !window.root->router().isReading(); }, 600000);
    const double readMs = clock.nsecsElapsed() / 1e6;
    bench::serveFor(300); // what is left in flight (the texts' fold, the rows' batches) settles
    const double stall = probe.stop();
    QObject::disconnect(counting);
    if (!read)
        state.SkipWithError("the sessions were not read");
    state.counters["appear_ms"] = appeared;
    state.counters["read_ms"] = readMs;
    state.counters["stall_ms"] = stall;
    state.counters["sessions"] = double(window.root->router().sessions().size());
}

std::unique_ptr<Window> g_window;

// The launch's window on Home (the first page) and, with a cold cache of its own, on History (a
// window asked for on that page), where every batch lays out the rows again.
void BM_LaunchShowsAtOnceAndReadsTheSessions(benchmark::State& state)
{
    const bool onHistory = state.range(0) == 1;
    for (auto _ : state) {
        auto window = std::make_unique<Window>();
        if (onHistory)
            window->root->router().setPage(SettingsPage::history);
        showAndRead(state, *window, [&] { window->root->show(); });
        if (!onHistory)
            g_window = std::move(window);
    }
    state.counters["idle_stall_ms"] = bench::StallProbe::idle(1000);
}
BENCHMARK(BM_LaunchShowsAtOnceAndReadsTheSessions)
    ->ArgName("onHistory")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_ShowingAgainOnHistory(benchmark::State& state)
{
    if (!g_window) {
        state.SkipWithError("runs after the launch figure");
        return;
    }
    g_window->root->router().setPage(SettingsPage::history);
    bench::serveFor(500);
    for (auto _ : state) {
        g_window->root->hide();
        bench::serveFor(100);
        showAndRead(state, *g_window, [] {
            g_window->root->show();
            Q_EMIT g_window->notifier.scrivoltSettingsShown();
        });
    }
}
BENCHMARK(BM_ShowingAgainOnHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ASavedSessionOnHistory(benchmark::State& state)
{
    if (!g_window) {
        state.SkipWithError("runs after the launch figure");
        return;
    }
    for (auto _ : state) {
        const int index = g_written;
        writeSession(index);
        const QString folder = g_root + "/"
            + QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc()).addSecs(60 * index).toString("yyyy-MM-dd'T'HH-mm-ss");
        runInBackground([folder, cache = &g_window->cache] { SessionLibrary::readAhead(folder, *cache); }).waitForFinished();
        const qsizetype before = g_window->root->router().sessions().size();
        bench::StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        probe.start();
        Q_EMIT g_window->notifier.scrivoltSessionsChanged();
        const bool listed = bench::serveUntil([&] { return g_window->root->router().sessions().size() > before; }, 60000);
        const double listedMs = clock.nsecsElapsed() / 1e6;
        bench::serveFor(300);
        const double stall = probe.stop();
        if (!listed)
            state.SkipWithError("the saved session was not listed");
        state.counters["listed_ms"] = listedMs;
        state.counters["stall_ms"] = stall;
    }
}
BENCHMARK(BM_ASavedSessionOnHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PageSwitch(benchmark::State& state)
{
    if (!g_window) {
        state.SkipWithError("runs after the launch figure");
        return;
    }
    QImage target(1040, 700, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        g_window->root->router().selectPage(flip ? SettingsPage::sound : SettingsPage::clipboard);
        g_window->root->render(&target);
        // The old page goes at the next turn of the event loop.
        QEventLoop turn;
        QTimer::singleShot(0, &turn, &QEventLoop::quit);
        turn.exec();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    g_root = root.path();
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    platform->clock = std::make_shared<SystemClock>();
    platform->permissions = std::make_shared<test::FakePermissionProbes>();
    Platform::install(platform);
    UserDefaults::standard().set(SessionsFolder::rootOverrideKey, root.path());
    for (int i = 0; i < kSessions; ++i)
        writeSession(i);
    Appearance::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    Platform::install(nullptr);
    return 0;
}
