// How long the paste decision waits for the focused field: the awaited probe, from the call to its
// answer, on a D-Bus daemon of its own. "--bus=none" names a bus without an accessibility registry
// (learnt on the first look); "--bus=accessibility" gives a session bus that starts the
// accessibility bus and its registry on demand. One process per case: the accessibility client
// connects once per process.
#include "input/FocusedEditableProbe.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxFocusedElementProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <cstring>
#include <optional>

using namespace tolvane;

namespace {

bool g_withRegistry = false;

FocusedEditability awaitProbe(SystemFocusedEditableProbe& probe)
{
    QEventLoop loop;
    std::optional<FocusedEditability> answer;
    auto run = [&](QCoro::Task<FocusedEditability> task) -> QCoro::Task<> {
        answer = co_await std::move(task);
        loop.quit();
    };
    auto runner = run(probe.probeAsync());
    if (!answer)
        loop.exec();
    return *answer;
}

void BM_FocusProbe(benchmark::State& state)
{
    SystemFocusedEditableProbe probe;
    awaitProbe(probe); // the first look starts the client (and learns a missing registry)
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(awaitProbe(probe));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.SetLabel(g_withRegistry ? "with a bus" : "without a bus");
}
BENCHMARK(BM_FocusProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bus=accessibility") == 0)
            g_withRegistry = true;
        else if (std::strcmp(argv[i], "--bus=none") != 0)
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    QCoreApplication app(argc, argv);

    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) {
        std::fprintf(stderr, "FocusProbe_bench: dbus-daemon did not start\n");
        return 1;
    }
    const QByteArray address = daemon.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (g_withRegistry)
        qunsetenv("AT_SPI_BUS_ADDRESS");
    else
        qputenv("AT_SPI_BUS_ADDRESS", address); // a plain bus: no registry on it
    qunsetenv("DISPLAY"); // the accessibility bus is found through the session bus only

    auto platform = std::make_shared<Platform>();
    platform->focusProbe = std::make_shared<LinuxFocusedElementProbe>();
    Platform::install(platform);

    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    daemon.terminate();
    daemon.waitForFinished(3000);
    return 0;
}
