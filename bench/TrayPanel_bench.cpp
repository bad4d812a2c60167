// From a click on the tray icon to the panel's first paint, measured offscreen: the popup is
// opened at an icon and the event loop served until the panel has painted. Opened as it was,
// and after a setting that changes the column's rows while it was closed (a full rebuild).
#include "app/AppSettings.h"
#include "design/Appearance.h"
#include "menubar/MenuBarPanelModel.h"
#include "menubar/QXMenuBarPanel.h"
#include "menubar/TrayPanelPopup.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void openToFirstPaint(benchmark::State& state, bool changeWhileClosed)
{
    AppSettings settings(*Platform::current().defaults);
    MenuBarPanelModel model(nullptr, &settings, nullptr);
    auto* panel = new QXMenuBarPanel(&model);
    TrayPanelPopup popup(panel);
    PaintCounter counter;
    panel->installEventFilter(&counter);
    const QRect icon(600, 0, 22, 22);
    bool historyOn = true;
    for (auto _ : state) {
        if (changeWhileClosed) {
            state.PauseTiming();
            historyOn = !historyOn;
            settings.setClipboardHistoryEnabled(historyOn);
            state.ResumeTiming();
        }
        const int before = counter.paints;
        popup.openAt(icon);
        while (counter.paints == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.PauseTiming();
        popup.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_TrayPanelOpenToFirstPaint(benchmark::State& state)
{
    openToFirstPaint(state, false);
}
BENCHMARK(BM_TrayPanelOpenToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_TrayPanelOpenToFirstPaintAfterARowChange(benchmark::State& state)
{
    openToFirstPaint(state, true);
}
BENCHMARK(BM_TrayPanelOpenToFirstPaintAfterARowChange)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says at every opening that it has no masks, grabs or stacking.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (!message.startsWith(QLatin1String("This plugin does not support")))
            fprintf(stderr, "%s\n", qPrintable(message));
        if (type == QtFatalMsg)
            abort();
    });
    QApplication app(argc, argv);
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    Platform::install(platform);
    Appearance::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
