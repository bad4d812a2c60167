// The clipboard history panel over 10,000 items, offscreen: an opening (the list read, laid out
// and painted), a keystroke in the search field, and one arrow move with its repaint.
#include "app/AppSettings.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryListState.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "design/Appearance.h"
#include "diagnostics/PerfSuite.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

constexpr int kItems = 10000;
// Pictures are read only for the rows on screen: the first ones get real files.
constexpr int kPicturesOnDisk = 60;

// The panel over an index of kItems items written once (every third a picture of 1200 x 760, the
// others texts of varied length). Adding them one by one would rewrite the whole index after
// each: hours at this size.
struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults;
    AppSettings settings { defaults };
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<HistoryListState> state;
    std::unique_ptr<ClipboardHistoryView> view;

    Fixture()
    {
        const QString folder = dir.path() + "/ClipboardHistory";
        QDir().mkpath(folder + "/images");
        const QByteArray picture = PerfSuite::syntheticImagePNG(1200, 760, 1);
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        QJsonArray array;
        for (int i = 0; i < kItems; ++i) {
            ClipboardItem item;
            item.id = QUuid::createUuid();
            item.createdAt = item.firstCopiedAt = item.lastCopiedAt = start.addSecs(qint64(kItems - i) * 60);
            item.applicationName = QStringLiteral("Perf");
            item.copyCount = 1;
            if (i % 3 == 2) {
                item.kind = ClipboardPayloadKind::image;
                item.imageFileName = clipboardIdString(item.id) + QStringLiteral(".png");
                item.imageWidth = 1200;
                item.imageHeight = 760;
                item.fingerprint = imageFingerprint(item.imageFileName->toUtf8());
                if (i < kPicturesOnDisk) {
                    QFile file(folder + "/images/" + *item.imageFileName);
                    if (file.open(QIODevice::WriteOnly))
                        file.write(picture);
                }
            } else {
                const QString piece = QStringLiteral("the quick brown fox %1 ").arg(i % 17);
                item.text = QStringLiteral("item %1 ").arg(i) + piece.repeated(i % 40 + 1);
                item.fingerprint = textFingerprint(*item.text);
            }
            array.append(item.toJson());
        }
        QFile index(folder + "/index.json");
        if (index.open(QIODevice::WriteOnly))
            index.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        index.close();

        store = std::make_unique<ClipboardHistoryStore>(folder, std::make_shared<SystemClock>(), &settings);
        store->setHistoryLimitOverride(kItems * 2);
        state = std::make_unique<HistoryListState>(store.get(), &settings);
        view = std::make_unique<ClipboardHistoryView>(state.get());
        state->setCallbacks({ {}, {}, {}, {}, {}, [] { return QPointF(); }, [] { return false; } });
        view->show();
        state->resetForOpen();
        QCoreApplication::processEvents();
    }
};

// Made on first use; main ends it while the application still exists (it holds widgets).
std::unique_ptr<Fixture> g_fixture;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void BM_OpenWith10000Items(benchmark::State& s)
{
    Fixture& f = fixture();
    for (auto _ : s) {
        f.state->resetForOpen();
        f.view->reload();
        f.view->repaint();
    }
}
BENCHMARK(BM_OpenWith10000Items)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& s)
{
    Fixture& f = fixture();
    bool longer = false;
    for (auto _ : s) {
        f.view->searchField()->setText(longer ? QStringLiteral("item 1") : QStringLiteral("item"));
        longer = !longer;
        f.view->repaint();
    }
    f.view->searchField()->clear();
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

void BM_ArrowMove(benchmark::State& s)
{
    Fixture& f = fixture();
    f.state->resetForOpen();
    int moves = 0;
    for (auto _ : s) {
        f.state->moveSelection(++moves % 200 == 0 ? -199 : +1);
        QCoreApplication::processEvents();
        f.view->repaint();
    }
}
BENCHMARK(BM_ArrowMove)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Appearance::shared();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
