#include "overlay/AnnotationCanvasView.h"

#include "support/FakeDesktopSettings.h"
#include "support/Render.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QPaintEvent>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const InkColor red { QStringLiteral("red"), 1, 0, 0 };

AnnotationShape stroke(QList<QPointF> points)
{
    return AnnotationShape { QUuid::createUuid(), AnnotationTool::pen, red, points, std::nullopt };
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

TEST_F(AnnotationCanvasViewTest, ADragInLayerModeRepaintsOnlyTheTwoSelectionsAndInDrawnModeEverything)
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

    canvas.apply({ stroke({ { 10, 10 }, { 30, 30 } }) }, std::nullopt, std::nullopt, true);
    painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, whole);
    select(previous.adjusted(0, 0, 5, 5));
    painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, whole);

    // The selection going repaints the canvas.
    canvas.apply({}, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(nextPaint(log));
    select(std::nullopt);
    painted = nextPaint(log);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, whole);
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
