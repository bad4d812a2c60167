// One scroll step of the app's scroll view, measured offscreen: a settings-like page of 200
// surfaces (cards and tiles with text) and a 500-row list, each scrolled by one wheel step and
// painted. A 60 Hz frame is 16.7 ms.
#include "design/Appearance.h"
#include "design/InkSurfaces.h"
#include "design/QXScrollView.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>

using namespace tolvane;

namespace {

constexpr int kStep = 40;

QWidget* surfacePage(int count)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    for (int i = 0; i < count; ++i) {
        auto* body = new QWidget;
        auto* inner = new QVBoxLayout(body);
        inner->setContentsMargins(16, 12, 16, 12);
        inner->addWidget(new InkText(QStringLiteral("Setting %1").arg(i), InkFont::title(), Ink::ink));
        inner->addWidget(new InkText(QStringLiteral("What this setting changes, in a caption that wraps when the window is narrow."),
            InkFont::mono11(), Ink::inkSecondary, true));
        if (i % 2)
            column->addWidget(new InkCard(body));
        else
            column->addWidget(new InkTile(body, i % 4 == 0));
    }
    return page;
}

// Scrolls down by one step (back to the top at the end) and paints the view at once.
void step(benchmark::State& state, QXScrollView& view)
{
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + kStep;
        bar->setValue(next > bar->maximum() ? 0 : next);
        view.repaint();
    }
    state.counters["content_px"] = view.chrome()->geometry().contentHeight;
}

void BM_ScrollPageOf200Surfaces(benchmark::State& state)
{
    QXScrollView view(surfacePage(200));
    view.resize(720, 600);
    view.show();
    QCoreApplication::processEvents();
    step(state, view);
}
BENCHMARK(BM_ScrollPageOf200Surfaces)->Unit(benchmark::kMillisecond);

void BM_ScrollListOf500Rows(benchmark::State& state)
{
    QStringList rows;
    for (int i = 0; i < 500; ++i)
        rows << QStringLiteral("Clipboard item %1 with a line of text").arg(i);
    QStringListModel model(rows);
    auto* list = new QListView;
    list->setModel(&model);
    QXScrollView view(list);
    view.resize(420, 600);
    view.show();
    QCoreApplication::processEvents();
    step(state, view);
}
BENCHMARK(BM_ScrollListOf500Rows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Appearance::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
