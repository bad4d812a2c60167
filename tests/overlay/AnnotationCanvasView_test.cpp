#include "overlay/AnnotationCanvasView.h"

#include "overlay/OverlayPanel.h"
#include "session/capture/AnnotationRenderer.h"
#include "support/FakeDesktopSettings.h"
#include "support/Render.h"
#include "support/OffscreenDisplay.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const InkColor red { QStringLiteral("red"), 1, 0, 0 };

AnnotationShape stroke(QList<QPointF> points)
{
    return AnnotationShape { QUuid::createUuid(), AnnotationTool::pen, red, points, std::nullopt };
}

// Fifty marks of every kind spread over the area.
QList<AnnotationShape> manyMarks(QSizeF area)
{
    const InkColor green { QStringLiteral("green"), 0.1, 0.7, 0.2 };
    QList<AnnotationShape> marks;
    for (int i = 0; i < 50; ++i) {
        const AnnotationTool tool = std::array { AnnotationTool::pen, AnnotationTool::highlighter, AnnotationTool::arrow,
            AnnotationTool::rectangle, AnnotationTool::text }[i % 5];
        const QPointF start(10 + (i % 10) * area.width() / 10, 15 + (i / 10) * area.height() / 5);
        QList<QPointF> points;
        for (int k = 0; k < 12; ++k)
            points.append(start + QPointF(k * 4, 12 * std::sin(k / 2.0)));
        AnnotationShape mark { QUuid::createUuid(), tool, i % 2 ? red : green, points, std::nullopt };
        if (tool == AnnotationTool::text)
            mark.text = QStringLiteral("M%1").arg(i);
        marks.append(mark);
    }
    return marks;
}

// Where a selection moving from one rectangle to another can change what shows: along both
// borders, and where one covers what the other does not.
QRegion selectionBands(const QRectF& a, const QRectF& b)
{
    const auto band = [](const QRectF& r) {
        return QRegion(r.adjusted(-3, -3, 3, 3).toAlignedRect()) - QRegion(r.adjusted(3, 3, -3, -3).toRect());
    };
    return band(a) + band(b) + (QRegion(a.toAlignedRect()) ^ QRegion(b.toAlignedRect()));
}

QRegion around(const QRectF& r, double margin)
{
    return QRegion(r.adjusted(-margin, -margin, margin, margin).toAlignedRect());
}

// Images equal pixel for pixel, or where the first difference is.
testing::AssertionResult sameImages(const QImage& a, const QImage& b, int tolerance = 0)
{
    if (a.isNull() || a.size() != b.size())
        return testing::AssertionFailure() << "sizes " << a.width() << "x" << a.height() << " and " << b.width() << "x"
                                           << b.height();
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int differing = 0;
    QPoint first;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const bool close = std::abs(qRed(p[col]) - qRed(q[col])) <= tolerance
                && std::abs(qGreen(p[col]) - qGreen(q[col])) <= tolerance
                && std::abs(qBlue(p[col]) - qBlue(q[col])) <= tolerance
                && std::abs(qAlpha(p[col]) - qAlpha(q[col])) <= tolerance;
            if (!close && differing++ == 0)
                first = QPoint(col, row);
        }
    }
    if (differing == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << differing << " device pixels differ, the first at " << first.x() << ","
                                       << first.y();
}

// Collects the regions the canvas paints.
class PaintLog final : public QObject {
public:
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    QList<QRegion> regions;
};

class AnnotationCanvasViewTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().desktopSettings = desktop;
        canvas.resize(400, 300);
    }

    void select(std::optional<QRectF> rect)
    {
        canvas.setSelection(rect);
        canvas.refreshSelection(false);
    }
    // The canvas on white, as a compositor blends it over a white window.
    QImage seen(qreal ratio) { return onBackground(renderWidget(canvas, ratio), Qt::white); }
    // Serves events until the canvas painted again; the region it painted, or none.
    std::optional<QRegion> nextPaint(PaintLog& log)
    {
        const qsizetype before = log.regions.size();
        if (!waitUntil([&] { return log.regions.size() > before; }, 1000))
            return std::nullopt;
        QCoreApplication::processEvents();
        QRegion all;
        for (qsizetype i = before; i < log.regions.size(); ++i)
            all += log.regions[i];
        return all;
    }

    std::shared_ptr<FakeDesktopSettings> desktop = std::make_shared<FakeDesktopSettings>();
    AnnotationCanvasView canvas;
};

TEST_F(AnnotationCanvasViewTest, TheSelectionDimsTheSurroundAndKeepsAClearHoleWithABlackAndWhiteBorder)
{
    const QRectF hole(100, 80, 160, 120);
    const auto check = [&](qreal ratio, const char* mode) {
        SCOPED_TRACE(testing::Message() << mode << " at " << ratio);
        const QImage image = seen(ratio);
        EXPECT_TRUE(near(pixelAt(image, QPointF(30, 30)), QColor(199, 199, 199), 1));
        EXPECT_TRUE(near(pixelAt(image, QPointF(99.2, 170)), QColor(199, 199, 199), 1)); // just outside
        EXPECT_EQ(pixelAt(image, QPointF(180, 170)), QColor(Qt::white));
        // The black line on the edge, the white one inside it, on every side.
        for (const QPointF& black : { QPointF(100.2, 170), QPointF(259.8, 170), QPointF(180, 80.2), QPointF(180, 199.8) })
            EXPECT_EQ(pixelAt(image, black), QColor(Qt::black)) << black.x() << "," << black.y();
        for (const QPointF& white : { QPointF(101.2, 170), QPointF(258.8, 170), QPointF(180, 81.2), QPointF(180, 198.8) })
            EXPECT_EQ(pixelAt(image, white), QColor(Qt::white)) << white.x() << "," << white.y();
    };
    select(hole);
    ASSERT_TRUE(canvas.layerBackedSelection());
    for (qreal ratio : { 1.0, 2.0 })
        check(ratio, "layer mode");

    // A mark crossing the edge: the shade lies under it and the border over it.
    canvas.apply({ stroke({ { 40, 150 }, { 160, 150 } }) }, std::nullopt, std::nullopt, true);
    ASSERT_FALSE(canvas.layerBackedSelection());
    for (qreal ratio : { 1.0, 2.0 }) {
        check(ratio, "drawn mode");
        const QImage image = seen(ratio);
        EXPECT_EQ(pixelAt(image, QPointF(60, 150)), QColor(Qt::red));
        EXPECT_EQ(pixelAt(image, QPointF(100.2, 150)), QColor(Qt::black));
    }

    // Under a point wide, no selection is shown in either mode.
    select(QRectF(100, 80, 0.5, 120));
    EXPECT_EQ(pixelAt(seen(1), QPointF(30, 30)), QColor(Qt::white));
    canvas.apply({}, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(canvas.layerBackedSelection());
    EXPECT_EQ(pixelAt(seen(1), QPointF(30, 30)), QColor(Qt::white));
}

TEST_F(AnnotationCanvasViewTest, MarksSwitchToDrawnModeOnlyOnceTheyCountAndTheLastOneGoingSwitchesBack)
{
    // A pen click that has not travelled 4 pt shows its dot but keeps layer mode.
    const AnnotationShape click = stroke({ { 50, 50 } });
    canvas.apply({}, click, std::nullopt, true);
    EXPECT_TRUE(canvas.layerBackedSelection());
    EXPECT_EQ(pixelAt(seen(1), QPointF(50, 50)), QColor(Qt::red));

    canvas.apply({}, stroke({ { 50, 50 }, { 54, 50 } }), std::nullopt, true);
    EXPECT_FALSE(canvas.layerBackedSelection());
    canvas.apply({}, std::nullopt, TextEdit { QPointF(10, 10), QString(), red }, true);
    EXPECT_FALSE(canvas.layerBackedSelection()); // an open text box counts too
    canvas.apply({}, std::nullopt, std::nullopt, true);
    EXPECT_TRUE(canvas.layerBackedSelection());
}

TEST_F(AnnotationCanvasViewTest, ADragRepaintsOnlyTheTwoSelectionsInEitherMode)
{
    PaintLog log(&canvas);
    canvas.show();
    ASSERT_TRUE(waitUntil([&] { return !log.regions.isEmpty(); }));
    const QRegion whole(canvas.rect());
    const auto band = [](const QRectF& r) { return QRegion(r.adjusted(-2, -2, 2, 2).toAlignedRect()); };

    // The selection appearing repaints the canvas.
    QRectF previous(50, 50, 20, 20);
    select(previous);
    auto painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, whole);

    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        const QRectF next(50, 50, 20 + 15 * step, 20 + 10 * step);
        select(next);
        painted = nextPaint(log);
        ASSERT_TRUE(painted);
        EXPECT_TRUE((*painted - band(previous) - band(next)).isEmpty());
        EXPECT_FALSE(painted->contains(QPoint(300, 250)));
        previous = next;
    }

    // The same selection again repaints nothing; nor does the same content.
    select(previous);
    canvas.apply({}, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(nextPaint(log));

    // A mark switches to drawn mode, which repaints the canvas; a move there only the bands.
    canvas.apply({ stroke({ { 10, 10 }, { 30, 30 } }) }, std::nullopt, std::nullopt, true);
    painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, whole);
    const QRectF next = previous.adjusted(0, 0, 5, 5);
    select(next);
    painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_TRUE((*painted - band(previous) - band(next)).isEmpty());
    EXPECT_FALSE(painted->contains(QPoint(300, 250)));
    previous = next;

    // The selection going repaints the canvas.
    canvas.apply({}, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(nextPaint(log));
    select(std::nullopt);
    painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, whole);
}

// A panel over the display with fifty marks, at ratio 1 and 2: the steps of a region drag, of a
// highlighter stroke crossing itself, of the stroke's commit and undo and of a text box repaint
// only what they change, and what the display then shows is what a repaint of everything shows.
TEST_F(AnnotationCanvasViewTest, StepsOverFiftyMarksRepaintOnlyWhatChangedAndShowWhatAFullRepaintShows)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        ScaledScreen scaled(screen, ratio);
        OverlayPanel panel(screen);
        AnnotationCanvasView& view = *panel.canvas();
        PaintLog log(&view);
        ClearedRepaints cleared(&view, Qt::white);
        const QList<AnnotationShape> marks = manyMarks(QSizeF(screen->geometry().size()));
        view.apply(marks, std::nullopt, std::nullopt, true);
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return !log.regions.isEmpty(); }));
        ASSERT_EQ(panel.devicePixelRatioF(), ratio);
        const auto paintedAfter = [&](const std::function<void()>& step) {
            step();
            return nextPaint(log).value_or(QRegion());
        };
        const auto showsAFullRepaint = [&]() -> testing::AssertionResult {
            const QImage shown = shownImage(panel);
            view.update();
            if (!nextPaint(log))
                return testing::AssertionFailure() << "no repaint";
            return sameImages(shown, shownImage(panel));
        };

        // A region drag over the marks.
        QRectF selection(60, 40, 30, 20);
        ASSERT_FALSE(paintedAfter([&] {
            view.setSelection(selection);
            view.refreshSelection(false);
        }).isEmpty());
        for (int step = 1; step <= 5; ++step) {
            SCOPED_TRACE(testing::Message() << "drag step " << step);
            const QRectF next = selection.adjusted(0, 0, 9, 6);
            const QRegion painted = paintedAfter([&] {
                view.setSelection(next);
                view.refreshSelection(false);
            });
            EXPECT_FALSE(painted.isEmpty());
            EXPECT_TRUE((painted - selectionBands(selection, next)).isEmpty());
            EXPECT_FALSE(painted.contains(next.center().toPoint()));
            selection = next;
        }
        EXPECT_TRUE(showsAFullRepaint()) << "after the drag";

        // A highlighter stroke zigzagging back over itself.
        AnnotationShape highlight { QUuid::createUuid(), AnnotationTool::highlighter, red, { { 150, 120 } }, std::nullopt };
        paintedAfter([&] { view.apply(marks, highlight, std::nullopt, true); });
        for (int k = 1; k <= 10; ++k) {
            SCOPED_TRACE(testing::Message() << "stroke step " << k);
            const QPointF from = highlight.points.last();
            const QPointF to(150 + (k % 4 < 2 ? k : 4 - k) * 20, 120 + k * 6);
            highlight.points.append(to);
            const QRegion painted = paintedAfter([&] { view.apply(marks, highlight, std::nullopt, true); });
            EXPECT_FALSE(painted.isEmpty());
            EXPECT_TRUE((painted - around(QRectF(from, to).normalized(), 18)).isEmpty());
        }
        EXPECT_TRUE(showsAFullRepaint()) << "after the stroke";

        // The stroke finished, then undone: only where it lies.
        const QRegion stroke = around(AnnotationRenderer::paintedBounds(highlight), 1);
        QList<AnnotationShape> withStroke = marks;
        withStroke.append(highlight);
        EXPECT_TRUE((paintedAfter([&] { view.apply(withStroke, std::nullopt, std::nullopt, true); }) - stroke).isEmpty());
        EXPECT_TRUE(showsAFullRepaint()) << "after the commit";
        EXPECT_TRUE((paintedAfter([&] { view.apply(marks, std::nullopt, std::nullopt, true); }) - stroke).isEmpty());
        EXPECT_TRUE(showsAFullRepaint()) << "after the undo";

        // A text box typed into, its caret blinking: only the box.
        const TextEdit typed { QPointF(200, 200), QStringLiteral("Hi"), red };
        const QRegion box = around(QRectF(200, 200, 160, 32), 6);
        EXPECT_TRUE((paintedAfter([&] { view.apply(marks, std::nullopt, typed, true); }) - box).isEmpty());
        EXPECT_TRUE((paintedAfter([&] { view.apply(marks, std::nullopt, typed, false); }) - box).isEmpty());
        EXPECT_TRUE(showsAFullRepaint()) << "after the text box";

        // And the display shows what a canvas drawn afresh from the same records shows.
        AnnotationCanvasView fresh;
        fresh.resize(view.size());
        fresh.apply(marks, std::nullopt, typed, false);
        fresh.setSelection(selection);
        fresh.refreshSelection(true);
        EXPECT_TRUE(sameImages(shownImage(panel), onBackground(renderWidget(fresh, ratio), Qt::white), 1));
    }
}

// The marks layer holds the marks as the renderer draws them at the display's ratio, not an
// enlarged copy.
TEST_F(AnnotationCanvasViewTest, TheMarksLayerIsDrawnAtTheDisplaysRatio)
{
    const QList<AnnotationShape> marks = manyMarks(QSizeF(canvas.size()));
    canvas.apply(marks, std::nullopt, std::nullopt, true);
    for (qreal ratio : { 1.0, 2.0 }) {
        const QImage direct = renderPainted(canvas.size(), ratio, [&](QPainter& painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            AnnotationRenderer::drawAnnotations(painter, marks, std::nullopt, std::nullopt, false);
        });
        EXPECT_TRUE(sameImages(renderWidget(canvas, ratio), direct, 0)) << ratio;
    }
}

TEST_F(AnnotationCanvasViewTest, TheBadgeFadesFromTheOpacityOnScreenAndJumpsUnderReducedMotion)
{
    canvas.setBadge(ScreenshotBadge::forPoint(QPointF(100, 100)));
    canvas.layoutBadge(QStringLiteral("100, 100"), QPointF(100, 100));
    EXPECT_EQ(canvas.badgeFrame().topLeft(), QPointF(116, 118));
    canvas.fadeBadge(1);
    EXPECT_EQ(canvas.badgeOpacity(), 0); // fading in
    ASSERT_TRUE(waitUntil([&] { return canvas.badgeOpacity() > 0.3 && canvas.badgeOpacity() < 1; }));
    const double midway = canvas.badgeOpacity();
    canvas.fadeBadge(0);
    EXPECT_NEAR(canvas.badgeOpacity(), midway, 0.05); // turns back from where it was
    ASSERT_TRUE(waitUntil([&] { return canvas.badgeOpacity() == 0; }));
    EXPECT_EQ(canvas.badgeText(), QStringLiteral("100, 100")); // faded out in place

    desktop->setReduceMotion(true);
    canvas.fadeBadge(1);
    EXPECT_EQ(canvas.badgeOpacity(), 1);
    const QImage image = renderWidget(canvas, 2);
    const QColor box = pixelAt(image, canvas.badgeFrame().topLeft() + QPointF(3, 3));
    EXPECT_NEAR(box.alphaF(), 0.9, 0.02);
    EXPECT_LT(box.lightness(), 30);
    canvas.fadeBadge(0);
    EXPECT_EQ(canvas.badgeOpacity(), 0);
}

} // namespace
