// The Performance page's measuring, all on the main thread: one periodic refresh (the cheap
// figures every 2 s, the model folders already walked) and one walk of a Models folder of
// 2,000 files.
#include "platform/Clock.h"
#include "settings/MachineSnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

// 20 variant folders of 100 files each, with a hidden staging folder the walk skips.
QString modelsFolder(QTemporaryDir& root)
{
    const QString models = root.filePath(QStringLiteral("Models"));
    for (int v = 0; v < 20; ++v) {
        const QString variant = models + QStringLiteral("/variant-%1").arg(v);
        QDir().mkpath(variant + QStringLiteral("/.staging"));
        for (int f = 0; f < 100; ++f) {
            QFile file(variant + QStringLiteral("/part-%1.bin").arg(f));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(64, 'x'));
        }
    }
    return models;
}

void BM_PeriodicRefresh(benchmark::State& state)
{
    QTemporaryDir root;
    SystemClock clock;
    MachineSnapshotModel model(MachineSources::system([] { return false; }, modelsFolder(root), QString()), clock);
    model.refresh(true);
    for (auto _ : state) {
        model.refresh(false);
        benchmark::DoNotOptimize(model.snapshot().appBytes);
    }
}
BENCHMARK(BM_PeriodicRefresh)->Unit(benchmark::kMicrosecond);

void BM_WalkModelsFolderOf2000Files(benchmark::State& state)
{
    QTemporaryDir root;
    const QString models = modelsFolder(root);
    for (auto _ : state)
        benchmark::DoNotOptimize(folderSize(models));
}
BENCHMARK(BM_WalkModelsFolderOf2000Files)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
