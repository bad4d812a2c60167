// The resident size of a loaded Whisper model: a small.en variant folder (the published programs
// with synthetic fp16 weights) loaded through the engine's loader, with the matrices held in fp16
// (the engine's form) and in fp32 (for comparison). Each load runs in a fresh copy of this program
// ("--load FOLDER half|single"), which reports its resident size before and after, and its peak.
#include "whisper/WhisperBinder.h"
#include "support/ProcessStatus.h"
#include "support/whisper/SyntheticVariant.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

QString g_self;

QString smallEnFolder()
{
    static QTemporaryDir dir;
    static QString folder;
    if (folder.isEmpty()) {
        const QString path = dir.path() + "/openai_whisper-small.en";
        if (test::writeSyntheticVariant("openai_whisper-small.en", path))
            folder = path;
    }
    return folder;
}

void BM_ResidentAfterLoad(benchmark::State& state)
{
    const QString folder = smallEnFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("published model folders not found");
        return;
    }
    const bool half = state.range(0) == 0;
    state.SetLabel(half ? "small.en fp16" : "small.en fp32");
    for (auto _ : state) {
        QProcess child;
        child.start(g_self, { QStringLiteral("--load"), folder, half ? QStringLiteral("half") : QStringLiteral("single") });
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the child did not load the model");
            return;
        }
        // "before after peak seconds"
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        const double before = fields.value(0).toDouble(), after = fields.value(1).toDouble();
        state.SetIterationTime(fields.value(3).toDouble());
        state.counters["resident_MB"] = (after - before) / 1024.0;
        state.counters["peak_MB"] = (fields.value(2).toDouble() - before) / 1024.0;
    }
}

int loadAndReport(const QString& folder, bool half)
{
    const long before = test::statusKilobytes("VmRSS:");
    const auto started = std::chrono::steady_clock::now();
    const auto model = loadWhisperModel(folder, half ? WhisperModel::Precision::half : WhisperModel::Precision::single);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%ld %ld %ld %.3f\n", before, test::statusKilobytes("VmRSS:"), test::statusKilobytes("VmHWM:"), seconds);
    return model ? 0 : 1;
}

} // namespace

BENCHMARK(BM_ResidentAfterLoad)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0)
        return loadAndReport(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "half") == 0);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
