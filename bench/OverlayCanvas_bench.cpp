// One step of the overlay canvas on a 2560 × 1440 pt display at ratio 2, painted through the
// offscreen backing store as a panel is: a region drag without marks (only the old and the new
// selection repaint), and the same drag over 50 marks, where the whole canvas repaints. A 60 Hz
// frame is 16.7 ms.
#include "overlay/AnnotationCanvasView.h"

#include <QApplication>
#include <QUuid>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

const QSize kDisplay(2560, 1440);

QList<AnnotationShape> fiftyMarks()
{
    const InkColor red { QStringLiteral("red"), 1, 0.2, 0.2 };
    QList<AnnotationShape> marks;
    for (int i = 0; i < 50; ++i) {
        const AnnotationTool tool = std::array { AnnotationTool::pen, AnnotationTool::highlighter, AnnotationTool::arrow,
            AnnotationTool::rectangle, AnnotationTool::text }[i % 5];
        const QPointF start(40 + (i % 10) * 240, 60 + (i / 10) * 260);
        QList<QPointF> points;
        for (int k = 0; k < 60; ++k)
            points.append(start + QPointF(k * 3, 40 * std::sin(k / 6.0)));
        AnnotationShape mark { QUuid::createUuid(), tool, red, points, std::nullopt };
        if (tool == AnnotationTool::text)
            mark.text = QStringLiteral("Mark %1 here").arg(i);
        marks.append(mark);
    }
    return marks;
}

// Grows the selection by one pointer step and lets the canvas paint.
void drag(benchmark::State& state, AnnotationCanvasView& canvas)
{
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 400;
        canvas.setSelection(QRectF(300, 200, 400 + 3 * step, 300 + 2 * step));
        canvas.refreshSelection(false);
        QCoreApplication::processEvents();
    }
}

void BM_SelectionStepWithoutMarks(benchmark::State& state)
{
    AnnotationCanvasView canvas;
    canvas.resize(kDisplay);
    canvas.show();
    QCoreApplication::processEvents();
    drag(state, canvas);
    state.counters["layer_mode"] = canvas.layerBackedSelection();
}
BENCHMARK(BM_SelectionStepWithoutMarks)->Unit(benchmark::kMillisecond);

void BM_SelectionStepOverFiftyMarks(benchmark::State& state)
{
    AnnotationCanvasView canvas;
    canvas.resize(kDisplay);
    canvas.apply(fiftyMarks(), std::nullopt, std::nullopt, true);
    canvas.show();
    QCoreApplication::processEvents();
    drag(state, canvas);
    state.counters["layer_mode"] = canvas.layerBackedSelection();
}
BENCHMARK(BM_SelectionStepOverFiftyMarks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
