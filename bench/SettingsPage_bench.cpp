// The wait for a settings page: building and painting a page of 40 rows (switch rows, rows with
// a menu picker, a stepper row) offscreen, and one repaint of the page once built. The page is
// 720 wide and as tall as its rows need at that width, as the settings window's scroller lays it
// out.
#include "design/Appearance.h"
#include "design/InkMenuPicker.h"
#include "design/InkRows.h"
#include "design/InkSliders.h"
#include "design/InkToggles.h"
#include "design/SettingsHighlight.h"

#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

// The page's state, as the settings store holds it.
class PageState : public QObject {
    Q_OBJECT
public:
    QVariant value;
Q_SIGNALS:
    void changed();
};

QWidget* settingsPage(PageState& state)
{
    auto* page = new QWidget;
    new SettingsHighlightScope(page);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(0);
    const Binding<bool> flag(&state, [&state] { return state.value.toBool(); }, [](const bool&) {}, &PageState::changed);
    const Binding<QVariant> choice(&state, [&state] { return state.value; }, [](const QVariant&) {}, &PageState::changed);
    const Binding<int> count(&state, [&state] { return state.value.toInt(); }, [](const int&) {}, &PageState::changed);
    const QList<InkMenuPicker::Option> options = { { 0, QStringLiteral("Built-in Microphone") },
        { 1, QStringLiteral("Mic & Line In") }, { 2, QStringLiteral("USB Audio Device") } };
    for (int i = 0; i < 40; ++i) {
        const QString title = QStringLiteral("Setting %1").arg(i);
        const QString detail = QStringLiteral("What this setting changes, in a caption that wraps when the window is narrow.");
        if (i == 20)
            column->addWidget(new InkSettingRow(title, detail,
                new InkStepper(title, count, 1, 100, 1, [](int v) { return QString::number(v); }, 40)));
        else if (i % 3 == 0)
            column->addWidget(new InkSettingRow(title, detail, new InkMenuPicker(title, choice, options)));
        else
            column->addWidget(new InkToggleRow(title, detail, flag, i % 5 != 0));
    }
    return page;
}

void BM_BuildAndPaintPageOf40Rows(benchmark::State& state)
{
    PageState pageState;
    QImage target(720, 2400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        std::unique_ptr<QWidget> page(settingsPage(pageState));
        page->resize(720, page->heightForWidth(720));
        page->layout()->activate();
        page->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BuildAndPaintPageOf40Rows)->Unit(benchmark::kMillisecond);

void BM_RepaintPageOf40Rows(benchmark::State& state)
{
    PageState pageState;
    std::unique_ptr<QWidget> page(settingsPage(pageState));
    page->resize(720, page->heightForWidth(720));
    page->layout()->activate();
    QImage target(page->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RepaintPageOf40Rows)->Unit(benchmark::kMillisecond);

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

#include "SettingsPage_bench.moc"
