// One frame of the recording island at 60 Hz (a 16.7 ms budget), measured offscreen: the slot
// motion's tick, the layout, the panel's placement and the face painted at ratio 2; and one
// waveform publish, with the bars it repaints.
#include "design/Appearance.h"
#include "overlay/ChromePanel.h"
#include "overlay/IslandLayout.h"
#include "overlay/IslandMotion.h"
#include "overlay/LiveWaveform.h"
#include "overlay/PanelChromeHost.h"
#include "overlay/RecordingIsland.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace tolvane;

namespace {

QImage target(QSize logical)
{
    QImage image(logical * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    return image;
}

void BM_IslandFrame(benchmark::State& state)
{
    double now = 0;
    IslandMotion motion([&now] { return now; });
    LiveWaveform waveform;
    RecordingIslandFace face;
    face.setLevels([&waveform]() -> const std::vector<double>& { return waveform.levels(); });
    ChromePanel panel;
    const QRectF screen(0, 0, 1920, 1080);
    QImage image = target(QSize(400, 60));
    const IslandSlots shown { 0, 1, 1, 1, 0 };
    bool out = false;
    for (auto _ : state) {
        if (!motion.isAnimating()) {
            out = !out;
            motion.setTargets(out ? shown : IslandSlots {}, true);
        }
        now += 1.0 / 60.0;
        motion.tick();
        const IslandLayout layout = islandLayout(IslandStyle::classic, 3, motion.shownSlots());
        panel.move(PanelChromeHost::islandFrame(screen, QSizeF(layout.panelWidth, layout.panelHeight)), false);
        face.setState({ .style = IslandStyle::classic, .slots = motion.shownSlots(), .captures = 3, .elapsed = 75 });
        face.resize(face.sizeHint());
        image.fill(Qt::transparent);
        face.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_IslandFrame)->Unit(benchmark::kMicrosecond);

void BM_WaveformPublish(benchmark::State& state)
{
    LiveWaveform waveform;
    std::vector<double> levels(64);
    QImage image = target(QSize(200, 22));
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 64; ++i)
            levels[size_t(i)] = 0.5 + 0.4 * std::sin(0.3 * i + 0.2 * frame);
        waveform.update(levels);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        WaveformBars::paint(painter, QRectF(0, 0, 200, 22), waveform.levels(), Qt::black);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["publishes"] = waveform.publishCount();
}
BENCHMARK(BM_WaveformPublish)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // In-memory defaults: the performance switches stay off, as for a user.
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    platform->clock = std::make_shared<SystemClock>();
    Platform::install(platform);
    Appearance::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
