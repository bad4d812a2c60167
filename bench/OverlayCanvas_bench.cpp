// One pointer step of the overlay canvas on a 2560 × 1440 pt display at ratio 2, painted through
// the offscreen backing store as a panel is: a region drag without marks, the same drag over 50
// marks, and a pen stroke drawn over them. A 60 Hz frame is 16.7 ms.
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

// Counts the canvas's paints, so each step waits for its own.
class Paints final : public QObject {
public:
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
    // Serves events until the canvas painted again.
    void await()
    {
        const int before = count;
        while (count == before)
            QCoreApplication::processEvents();
    }
    int count = 0;
};

// Grows the selection by one pointer step and lets the canvas paint.
void drag(benchmark::State& state, AnnotationCanvasView& canvas)
{
    Paints paints(&canvas);
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 400;
        canvas.setSelection(QRectF(300, 200, 400 + 3 * step, 300 + 2 * step));
        canvas.refreshSelection(false);
        paints.await();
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

// The stroke being drawn grows by one pointer step each time; a new stroke starts every 400.
void BM_PenStepOverFiftyMarks(benchmark::State& state)
{
    AnnotationCanvasView canvas;
    canvas.resize(kDisplay);
    const QList<AnnotationShape> marks = fiftyMarks();
    canvas.apply(marks, std::nullopt, std::nullopt, true);
    canvas.show();
    QCoreApplication::processEvents();
    Paints paints(&canvas);
    const InkColor blue { QStringLiteral("blue"), 0.2, 0.2, 1 };
    AnnotationShape stroke { QUuid::createUuid(), AnnotationTool::pen, blue, {}, std::nullopt };
    for (auto _ : state) {
        if (stroke.points.size() == 400)
            stroke.points.clear();
        const double k = double(stroke.points.size());
        stroke.points.append(QPointF(200 + k * 5, 700 + 300 * std::sin(k / 20.0)));
        canvas.apply(marks, stroke, std::nullopt, true);
        paints.await();
    }
}
BENCHMARK(BM_PenStepOverFiftyMarks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    // A repaint is asked for at once, as a window on a display is, not 5 ms later.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
