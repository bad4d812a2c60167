// The settings window's waits: from the first showing to the first paint with 1,000 stored
// sessions, with the summary cache cold (every session.json read) and warm, and one page switch
// (the old page dropped, the new one built and painted). Offscreen.
#include "app/Scheduler.h"
#include "design/Appearance.h"
#include "documents/SessionDocument.h"
#include "documents/SessionsFolder.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsRoot.h"
#include "settings/SettingsRouter.h"
#include "support/FakePermissionProbes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

// 1,000 sessions, one a minute, each with a short transcript.
void writeSessions(const QString& root)
{
    const QDateTime start(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < 1000; ++i) {
        const QDateTime at = start.addSecs(60 * i);
        const QString folder = root + "/" + at.toString("yyyy-MM-dd'T'HH-mm-ss");
        QDir().mkpath(folder);
        SessionDocument d;
        d.startedAt = at.toString(Qt::ISODate);
        d.endedAt = at.addSecs(20).toString(Qt::ISODate);
        d.coordinateSpace = SessionDocument::displayPointsSpace;
        d.model = "small.en_217MB";
        d.words = { { "Session", 0, 1 }, { QString::number(i), 1, 2 }, { "words", 2, 3 } };
        QFile file(folder + "/session.json");
        file.open(QIODevice::WriteOnly);
        file.write(d.encode());
    }
}

SettingsRoot* makeRoot(SessionLibrary::SummaryCache& cache, SystemClock& clock)
{
    SettingsRoot::Services services;
    services.router.clock = &clock;
    services.router.scheduler = &Scheduler::main();
    services.router.loadSessions = [&cache] { return SettingsRouter::loadStoredSessions(cache); };
    auto* root = new SettingsRoot(services);
    root->resize(1040, 700);
    return root;
}

// Built, shown (which reads the sessions) and painted once.
void firstShowToFirstPaint(benchmark::State& state, bool warm)
{
    SystemClock clock;
    SessionLibrary::SummaryCache shared;
    if (warm)
        SettingsRouter::loadStoredSessions(shared);
    QImage target(1040, 700, QImage::Format_ARGB32_Premultiplied);
    qsizetype sessions = 0;
    for (auto _ : state) {
        SessionLibrary::SummaryCache cold;
        std::unique_ptr<SettingsRoot> root(makeRoot(warm ? shared : cold, clock));
        root->show();
        root->render(&target);
        sessions = root->router().sessions().size();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["sessions"] = double(sessions);
}

void BM_FirstShowToFirstPaint_Cold(benchmark::State& state) { firstShowToFirstPaint(state, false); }
BENCHMARK(BM_FirstShowToFirstPaint_Cold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstShowToFirstPaint_Warm(benchmark::State& state) { firstShowToFirstPaint(state, true); }
BENCHMARK(BM_FirstShowToFirstPaint_Warm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageSwitch(benchmark::State& state)
{
    SystemClock clock;
    SessionLibrary::SummaryCache cache;
    std::unique_ptr<SettingsRoot> root(makeRoot(cache, clock));
    root->show();
    QImage target(1040, 700, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        root->router().selectPage(flip ? SettingsPage::sound : SettingsPage::clipboard);
        root->render(&target);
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
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    platform->clock = std::make_shared<SystemClock>();
    platform->permissions = std::make_shared<test::FakePermissionProbes>();
    Platform::install(platform);
    UserDefaults::standard().set(SessionsFolder::rootOverrideKey, root.path());
    writeSessions(root.path());
    Appearance::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Platform::install(nullptr);
    return 0;
}
