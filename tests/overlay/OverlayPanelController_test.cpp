/*
 * Checks the controller that keeps one click-through panel with a drawing canvas on each
 * identified display. Screens are plugged, resized and unplugged through fakes, and a fake
 * compositor is switched on and off, while the tests watch which panels exist, which are visible
 * and what each canvas holds. Drawings and badges carry a display id, and the controller routes
 * them to that canvas and clears the others. Whether the overlay is meant to be showing is kept
 * apart from whether its panels are visible, which is why a compositor or screen change can be
 * answered later.
 */
#include "overlay/OverlayPanelController.h"

#include "overlay/AnnotationCanvasView.h"
#include "overlay/OverlayPanel.h"
#include "session/capture/ShareableContentCache.h"
#include "support/FakeScreenCapture.h"
#include "support/FakeShareableContent.h"
#include "support/PluggedScreen.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const InkColor red { QStringLiteral("red"), 1, 0, 0 };

// Every call makes a new id, so a test keeps one list of marks and compares the canvas with that
// same list.
AnnotationShape stroke(QList<QPointF> points)
{
    return AnnotationShape { QUuid::createUuid(), AnnotationTool::pen, red, points, std::nullopt };
}

// Two displays, A (id 1) left of B (id 2); the offscreen platform's own screen has no id and so
// no panel. A compositor runs unless a test stops it.
class OverlayPanelControllerTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The ids are looked up by screen name, so these names must match those of the two plugged
        // screens below.
        displays->ids = { { QStringLiteral("A"), 1 }, { QStringLiteral("B"), 2 } };
        platform().displays = displays;
        compositor->running = true;
        platform().compositor = compositor;
        // The controller is built only after the fake displays and compositor are installed in the
        // platform, so that it works with them from the start.
        overlay = std::make_unique<OverlayPanelController>();
        overlay->onScreensChanged = [this] { ++screensChanged; };
        overlay->raiseChrome = [this] {
            // The panels are on screen by the time the chrome is raised above them.
            raisedOverShownPanels += overlay->visiblePanelWindowIDs().size() == overlay->displays().size();
        };
    }
    void TearDown() override
    {
        // Destroys the controller while the platform still stands. Resetting again is harmless for
        // a test that already did it.
        overlay.reset();
        PlatformTest::TearDown();
    }
    // Lets a burst of screen changes arrive and be answered.
    static void settle()
    {
        // Several rounds are needed because handling one event may post another, as when a burst
        // of changes is gathered into a single later answer.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static MarkupDrawing drawing(QList<AnnotationShape> shapes, std::optional<QRectF> selection, std::optional<quint32> display)
    {
        MarkupDrawing d;
        d.shapes = std::move(shapes);
        d.selectionRect = selection;
        d.display = display;
        return d;
    }

    std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>(0);
    std::shared_ptr<FakeCompositor> compositor = std::make_shared<FakeCompositor>();
    // B starts at x = 800, exactly where A ends, so a panel placed in its own display's
    // coordinates instead of the desktop's would show up at once.
    PluggedScreen a { QStringLiteral("A"), QRect(0, 0, 800, 600) };
    PluggedScreen b { QStringLiteral("B"), QRect(800, 0, 640, 480) };
    std::unique_ptr<OverlayPanelController> overlay;
    int screensChanged = 0;
    int raisedOverShownPanels = 0;
};

TEST_F(OverlayPanelControllerTest, APanelPerDisplayWithAnIdAtItsGeometryOnlyTheDisplayDrawnOnShowsMarks)
{
    overlay->show();
    // The offscreen platform's own screen is present as well, but it has no id and must not appear
    // in this list.
    ASSERT_EQ(overlay->displays(), (QList<quint32> { 1, 2 }));
    EXPECT_EQ(overlay->panel(2)->geometry(), QRect(800, 0, 640, 480));
    EXPECT_EQ(overlay->canvas(2)->size(), QSize(640, 480));
    EXPECT_TRUE(overlay->panel(1)->isVisible());
    EXPECT_EQ(overlay->visiblePanelWindowIDs().size(), 2);
    EXPECT_EQ(raisedOverShownPanels, 1);
    const Qt::WindowFlags flags = overlay->panel(1)->windowFlags();
    for (Qt::WindowType flag : { Qt::X11BypassWindowManagerHint, Qt::WindowTransparentForInput, Qt::WindowDoesNotAcceptFocus,
             Qt::WindowStaysOnTopHint, Qt::FramelessWindowHint })
        EXPECT_TRUE(flags.testFlag(flag)) << flag;

    const QList<AnnotationShape> marks { stroke({ { 10, 10 }, { 40, 40 } }) };
    // A drag up and to the left gives a negative size: from (60, 50) by (-20, -30) the same area
    // is (40, 20) with size 20 × 30.
    overlay->update(drawing(marks, QRectF(60, 50, -20, -30), 1));
    EXPECT_EQ(overlay->canvas(1)->shapes(), marks);
    EXPECT_EQ(overlay->canvas(1)->selection(), QRectF(40, 20, 20, 30)); // standardised
    EXPECT_TRUE(overlay->canvas(2)->shapes().isEmpty());
    EXPECT_FALSE(overlay->canvas(2)->selection());

    // Moving to B clears A.
    overlay->update(drawing(marks, QRectF(5, 5, 50, 50), 2));
    EXPECT_TRUE(overlay->canvas(1)->shapes().isEmpty());
    EXPECT_FALSE(overlay->canvas(1)->selection());
    EXPECT_TRUE(overlay->canvas(1)->layerBackedSelection());
    EXPECT_EQ(overlay->canvas(2)->shapes(), marks);

    // A stale id or none clears every canvas.
    overlay->update(drawing(marks, QRectF(5, 5, 50, 50), 7));
    overlay->update(drawing(marks, QRectF(5, 5, 50, 50), std::nullopt));
    EXPECT_TRUE(overlay->canvas(2)->shapes().isEmpty());
    EXPECT_FALSE(overlay->canvas(2)->selection());

    overlay->hide();
    // Hiding keeps the panel object, so it can still be asked for its state here.
    EXPECT_FALSE(overlay->panel(1)->isVisible());
    EXPECT_TRUE(overlay->visiblePanelWindowIDs().isEmpty());
}

TEST_F(OverlayPanelControllerTest, TheBadgeFollowsItsDisplayAndARetextedBadgeMovesWithoutANewFade)
{
    overlay->show();
    overlay->setBadge(ScreenshotBadge::forPoint(QPointF(100, 100)), 1);
    AnnotationCanvasView* canvasA = overlay->canvas(1);
    // The first badge fades in. The test waits for full opacity so that a restarted fade would be
    // visible as a drop below 1.
    ASSERT_TRUE(waitUntil([&] { return canvasA->badgeOpacity() == 1; }));

    overlay->setBadge(ScreenshotBadge { QStringLiteral("300 × 200"), QPointF(100, 100) }, 1);
    EXPECT_EQ(canvasA->badgeOpacity(), 1); // no fade-in from nothing
    EXPECT_EQ(canvasA->badgeText(), QStringLiteral("300 × 200"));

    // On B: A's fades out where it was, with its text.
    const QRectF placeOnA = canvasA->badgeFrame();
    overlay->setBadge(ScreenshotBadge::forPoint(QPointF(50, 60)), 2);
    // The badge itself is gone at once, while its frame and text are kept for as long as the fade
    // needs something to draw.
    EXPECT_FALSE(canvasA->badge());
    ASSERT_TRUE(waitUntil([&] { return canvasA->badgeOpacity() == 0; }));
    EXPECT_EQ(canvasA->badgeFrame(), placeOnA);
    EXPECT_EQ(canvasA->badgeText(), QStringLiteral("300 × 200"));
    EXPECT_EQ(overlay->canvas(2)->badge(), ScreenshotBadge::forPoint(QPointF(50, 60)));
}

TEST_F(OverlayPanelControllerTest, UnpluggingADisplayWhileShowingRebuildsOnceAndAResolutionChangeKeepsTheMarks)
{
    overlay->show();
    const QList<AnnotationShape> marks { stroke({ { 10, 10 }, { 40, 40 } }) };
    overlay->update(drawing(marks, std::nullopt, 1));
    // The addresses are kept to show later that panel and canvas are reused and not built afresh;
    // a new canvas would have lost the marks, which are sent only once.
    OverlayPanel* panelA = overlay->panel(1);
    AnnotationCanvasView* canvasA = overlay->canvas(1);

    b.unplug();
    settle();
    // However many screen signals an unplug raises, the owner is told once.
    EXPECT_EQ(screensChanged, 1);
    EXPECT_EQ(overlay->displays(), QList<quint32> { 1 });
    EXPECT_EQ(overlay->panel(1), panelA);
    EXPECT_EQ(overlay->visiblePanelWindowIDs().size(), 1);

    // A keeps its id through a resolution change, so its panel is resized in place.
    a.setGeometry(QRect(0, 0, 1280, 720));
    settle();
    EXPECT_EQ(screensChanged, 2);
    EXPECT_EQ(overlay->panel(1), panelA);
    EXPECT_EQ(overlay->canvas(1), canvasA);
    EXPECT_EQ(panelA->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_EQ(canvasA->size(), QSize(1280, 720));
    EXPECT_EQ(canvasA->shapes(), marks);
    EXPECT_TRUE(panelA->isVisible());
}

TEST_F(OverlayPanelControllerTest, AScreenChangeWhileHiddenOnlyForgetsTheScreenContent)
{
    overlay->show();
    // Showing once creates both panels, and hiding leaves them in place with the old geometry.
    overlay->hide();
    QSignalSpy invalidated(&ShareableContentCache::shared(), &ShareableContentCache::invalidated);
    a.setGeometry(QRect(0, 0, 1024, 768));
    // Two changes arrive before events are processed, and the cache is invalidated once for both.
    b.unplug();
    settle();
    EXPECT_EQ(invalidated.count(), 1);
    // No rebuild happens while hidden, so the owner hears nothing and the panels keep their
    // outdated size until the next show.
    EXPECT_EQ(screensChanged, 0);
    EXPECT_EQ(overlay->panel(1)->geometry(), QRect(0, 0, 800, 600));
    EXPECT_TRUE(overlay->panel(2)); // dropped at the next show
    overlay->show();
    EXPECT_EQ(overlay->displays(), QList<quint32> { 1 });
    EXPECT_EQ(overlay->panel(1)->geometry(), QRect(0, 0, 1024, 768));
}

TEST_F(OverlayPanelControllerTest, PanelsAreOnScreenOnlyWhileACompositorRuns)
{
    // The compositor stops before the first show, so the panels are created but never mapped.
    compositor->setRunning(false);
    StderrCapture err;
    overlay->show();
    overlay->hide();
    overlay->show();
    EXPECT_TRUE(overlay->visiblePanelWindowIDs().isEmpty());
    EXPECT_FALSE(overlay->panel(1)->isVisible());
    // Two shows without a compositor give a single warning.
    EXPECT_EQ(err.count(QStringLiteral("No compositing manager")), 1);
    EXPECT_EQ(raisedOverShownPanels, 0);

    // No new show() is needed: the earlier request is remembered, and the panels appear and the
    // chrome is raised as soon as a compositor runs.
    compositor->setRunning(true);
    EXPECT_TRUE(overlay->panel(1)->isVisible());
    EXPECT_TRUE(overlay->panel(2)->isVisible());
    EXPECT_EQ(raisedOverShownPanels, 1);
    compositor->setRunning(false);
    EXPECT_FALSE(overlay->panel(1)->isVisible());
    // Losing the compositor hides the panels but does not cancel the request; only hide() does
    // that, as the next step shows.
    EXPECT_TRUE(overlay->isShowing());

    // A compositor starting while hidden shows nothing.
    overlay->hide();
    compositor->setRunning(true);
    EXPECT_FALSE(overlay->panel(1)->isVisible());
}

TEST_F(OverlayPanelControllerTest, TheSessionCanvasForwardsWhileTheOverlayLives)
{
    overlay->show();
    // The session may hold this canvas longer than the controller exists, so it must not keep
    // using the controller once that is destroyed.
    const std::shared_ptr<MarkupCanvas> canvas = overlay->markupCanvas();
    const QList<AnnotationShape> marks { stroke({ { 10, 10 }, { 40, 40 } }) };
    canvas->update(drawing(marks, std::nullopt, 2));
    EXPECT_EQ(overlay->canvas(2)->shapes(), marks);
    overlay.reset();
    canvas->update(drawing(marks, std::nullopt, 2)); // nothing left to draw on, and no crash
    canvas->setCursor(TapCursor::Pen);
}

} // namespace
