// The running app at rest: the real tolvane binary started under a private Xvfb, PulseAudio and
// D-Bus session with a fresh home (onboarding done, a remote engine so no model loads), left to
// settle, then watched for ten seconds: its CPU share (all threads) and its resident size.
#include "platform/UserDefaults.h"
#include "support/ProcessStatus.h"
#include "support/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <unistd.h>

using namespace tolvane;

namespace {

constexpr int kSettleSeconds = 5;
constexpr int kWatchSeconds = 10;

// utime + stime of a process in clock ticks (fields 14 and 15 of /proc/PID/stat).
long long cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    // The command name may hold spaces: count fields after its closing parenthesis.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

void BM_AppIdle(benchmark::State& state)
{
    const QString binary = QCoreApplication::applicationDirPath() + "/tolvane";
    if (!QFile::exists(binary)) {
        state.SkipWithError("build/tolvane is missing");
        return;
    }
    QTemporaryDir home;
    const QString runtime = home.path() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    test::Services services;
    if (!services.startXvfb() || !services.startPulseAudio(runtime) || !services.startSecretService(runtime)) {
        state.SkipWithError("the private services did not start");
        return;
    }
    {
        UserDefaults defaults(UserDefaults::standardFilePath());
        defaults.set("onboarding.finished", true);
        defaults.set("speech.engine", "openAICompatible");
        defaults.set("speech.openai.baseURL", "http://127.0.0.1:9");
        defaults.set("speech.openai.model", "whisper-1");
    }

    QProcess app;
    app.setProgram(binary);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start();
    if (!app.waitForStarted(10000)) {
        state.SkipWithError("the app did not start");
        return;
    }
    QThread::sleep(kSettleSeconds);
    const qint64 pid = app.processId();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    double cpuPercent = 0;
    long resident = 0;
    for (auto _ : state) {
        const long long before = cpuTicks(pid);
        QThread::sleep(kWatchSeconds);
        const long long after = cpuTicks(pid);
        resident = test::statusKilobytes("VmRSS:", pid);
        if (before < 0 || after < 0 || resident < 0) {
            state.SkipWithError("the app ended while it was watched");
            break;
        }
        cpuPercent = 100.0 * double(after - before) / double(ticksPerSecond) / kWatchSeconds;
        state.SetIterationTime(kWatchSeconds);
    }
    state.counters["cpu_percent"] = cpuPercent;
    state.counters["resident_MB"] = double(resident) / 1024.0;
    app.terminate();
    if (!app.waitForFinished(10000))
        app.kill();
    services.stopAll();
}

} // namespace

BENCHMARK(BM_AppIdle)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
