// The clipboard history panel over 10,000 items, offscreen: an opening (the list read, laid out
// and painted), a keystroke in the search field, and one arrow move with its repaint.
#include "app/AppSettings.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryListState.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "design/Appearance.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults;
    AppSettings settings { defaults };
    ClipboardHistoryStore store { dir.path() + "/ClipboardHistory", std::make_shared<SystemClock>(), &settings };
    HistoryListState state { &store, &settings };
    ClipboardHistoryView view { &state };

    Fixture()
    {
        store.setHistoryLimitOverride(20000);
        store.seedPerfItems(10000);
        state.setCallbacks({ {}, {}, {}, {}, {}, [] { return QPointF(); }, [] { return false; } });
        view.show();
        state.resetForOpen();
        QCoreApplication::processEvents();
    }
};

Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

void BM_OpenWith10000Items(benchmark::State& s)
{
    Fixture& f = fixture();
    for (auto _ : s) {
        f.state.resetForOpen();
        f.view.reload();
        f.view.repaint();
    }
}
BENCHMARK(BM_OpenWith10000Items)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& s)
{
    Fixture& f = fixture();
    bool longer = false;
    for (auto _ : s) {
        f.view.searchField()->setText(longer ? QStringLiteral("item 1") : QStringLiteral("item"));
        longer = !longer;
        f.view.repaint();
    }
    f.view.searchField()->clear();
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

void BM_ArrowMove(benchmark::State& s)
{
    Fixture& f = fixture();
    f.state.resetForOpen();
    int moves = 0;
    for (auto _ : s) {
        f.state.moveSelection(++moves % 200 == 0 ? -199 : +1);
        QCoreApplication::processEvents();
        f.view.repaint();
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
    return 0;
}
