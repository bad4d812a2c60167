#include "overlay/MarkupToolbar.h"

#include "design/DesignTokens.h"
#include "design/RetroHover.h"
#include "session/SessionMarkup.h"
#include "support/FakeChrome.h"
#include "support/Looks.h"
#include "support/RecordingMarkupCanvas.h"
#include "support/Render.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// A session that is always recording and never idle, with just enough state for undo: a number of
// groups and a count of undo calls. The remaining calls do nothing or report nothing.
class ToolbarMarkupHost final : public SessionMarkupHost {
public:
    bool isRecording() const override { return true; }
    bool isIdle() const override { return false; }
    PointerHold pointerHold() const override { return PointerHold::idle; }
    void abandonCapturePress() override { }
    std::optional<DisplayPoint> mouseLocation() const override { return std::nullopt; }
    void commitMarkupGroup() override { }
    int groupCount() const override { return groups; }
    int redoGroupCount() const override { return 0; }
    void undoGroup() override
    {
        // Counts the call and takes a group away, so that the session's undo state can run down as
        // it would in use.
        ++undone;
        --groups;
    }
    void redoGroup() override { }

    int groups = 0;
    int undone = 0;
};

class MarkupToolbarTest : public LooksTest {
protected:
    // The initialisers run in the order the members are declared: the log has to exist before the
    // recorders that share it, and the host is declared ahead of the markup that receives its
    // address.
    MarkupToolbarTest()
        : log(std::make_shared<QStringList>())
        , markup(&host, std::make_shared<RecordingOverlay>(log), std::make_shared<RecordingChromeHost>(log),
              std::make_shared<RecordingMarkupCanvas>())
    {
    }
    void SetUp() override
    {
        LooksTest::SetUp();
        bar = std::make_unique<MarkupToolbar>(markup);
        bar->show();
    }
    void TearDown() override
    {
        // The bar was built on the markup, so it goes first, while the markup and the platform set
        // up by the base class are still there.
        bar.reset();
        LooksTest::TearDown();
    }

    CallLog log;
    ToolbarMarkupHost host;
    SessionMarkup markup;
    std::unique_ptr<MarkupToolbar> bar;
};

TEST_F(MarkupToolbarTest, TheBarIsAFixedRowWhateverTheState)
{
    for (bool annotate : { false, true }) {
        // Switching the mode must not resize the bar, or it would shift on screen while in use.
        markup.setMarkupMode(annotate ? MarkupMode::annotate : MarkupMode::capture);
        EXPECT_EQ(bar->size(), QSize(571, 54));
    }
    EXPECT_EQ(bar->toolControl(AnnotationTool::pen)->geometry(), QRect(65, 11, 36, 32));
    ASSERT_EQ(bar->swatches().size(), 6);
    EXPECT_EQ(bar->swatches().last()->color().name, "white");
    // The last swatch ends at 531 + 28 = 559, 12 short of the 571 width. Vertically, 11 + 32 + 11
    // fills the height of 54.
    EXPECT_EQ(bar->swatches().last()->geometry(), QRect(531, 11, 28, 32));
    EXPECT_EQ(bar->swatches().first()->toolTip(), "Red");
    EXPECT_EQ(bar->swatches().first()->accessibleName(), "red");
    EXPECT_EQ(bar->captureControl()->toolTip(), "Capture a snippet");
    EXPECT_EQ(bar->captureControl()->accessibleName(), "Capture");
    // White gets a stronger outline than red.
    EXPECT_EQ(ToolbarSwatch::outlineOpacity(bar->swatches().last()->color()), 0.55);
    EXPECT_EQ(ToolbarSwatch::outlineOpacity(bar->swatches().first()->color()), 0.35);
}

TEST_F(MarkupToolbarTest, HighlightsFollowTheModeAndTool)
{
    // Choosing a tool does not leave capture mode: the arrow is remembered, but it lights up only
    // once the mode becomes annotate.
    markup.setTool(AnnotationTool::arrow);
    // Capture mode: the capture control, never the tool still held.
    EXPECT_TRUE(bar->captureControl()->isHighlighted());
    for (auto tool : AnnotationTools::allCases())
        EXPECT_FALSE(bar->toolControl(tool)->isHighlighted());
    markup.setMarkupMode(MarkupMode::annotate);
    EXPECT_FALSE(bar->captureControl()->isHighlighted());
    EXPECT_TRUE(bar->toolControl(AnnotationTool::arrow)->isHighlighted());
    EXPECT_FALSE(bar->toolControl(AnnotationTool::pen)->isHighlighted());

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(*bar, ratio);
        // The highlighted face is filled, the others are paper.
        const QRectF arrow = bar->toolControl(AnnotationTool::arrow)->geometry();
        const QRectF pen = bar->toolControl(AnnotationTool::pen)->geometry();
        // Control geometry is in the bar's coordinates, the same as the rendered image. Two points
        // in from the corner lies on the face, away from the glyph in the middle.
        EXPECT_TRUE(near(pixelAt(image, arrow.topLeft() + QPointF(2, 2)), Ink::buttonFill.resolve(scheme)));
        EXPECT_TRUE(near(pixelAt(image, pen.topLeft() + QPointF(2, 2)), Ink::paper.resolve(scheme)));
    });
}

TEST_F(MarkupToolbarTest, APressAloneActsOnceAndTheLatchOutlivesAHide)
{
    QSignalSpy tools(&markup, &SessionMarkup::toolChanged);
    // A tool control acts on the press, not on the release, and holds a latch until the button
    // comes up so that one press counts once.
    PressSurface* highlighter = bar->toolControl(AnnotationTool::highlighter);
    QTest::mousePress(highlighter, Qt::LeftButton, {}, highlighter->rect().center());
    EXPECT_EQ(markup.tool(), AnnotationTool::highlighter);
    EXPECT_EQ(tools.count(), 1);
    // Moving while held does not act again; the release only clears the latch.
    QTest::mouseMove(highlighter, highlighter->rect().center() + QPoint(5, 0));
    QTest::mouseRelease(highlighter, Qt::LeftButton, {}, QPoint(300, 40)); // far off the control
    EXPECT_EQ(tools.count(), 1);

    // A press that hides the bar gets no release; the next press after it still acts.
    QTest::mousePress(highlighter, Qt::LeftButton, {}, highlighter->rect().center());
    // The highlighter was already the tool, yet the signal count rises: each accepted press sets
    // the tool again, which makes the count a reliable measure of presses that acted.
    EXPECT_EQ(tools.count(), 2);
    // Hiding has to clear the latch, because the press before it never receives its release.
    // Otherwise the control would stay dead after the bar returns.
    bar->hide();
    bar->show();
    QTest::mousePress(highlighter, Qt::LeftButton, {}, highlighter->rect().center());
    EXPECT_EQ(tools.count(), 3);
    QTest::mouseRelease(highlighter, Qt::LeftButton, {}, highlighter->rect().center());

    // The highlighted tool pressed again is set again, not toggled off.
    markup.setMarkupMode(MarkupMode::annotate);
    // A click is a press and a release, and it must add exactly one to the count.
    QTest::mouseClick(highlighter, Qt::LeftButton, {}, highlighter->rect().center());
    EXPECT_EQ(tools.count(), 4);
    EXPECT_EQ(markup.tool(), AnnotationTool::highlighter);
}

TEST_F(MarkupToolbarTest, UndoActsOnAReleaseInsideAndNotAtAllWhileDisabled)
{
    ToolbarGlyphButton* undo = bar->undoButton();
    // The host starts with no groups, so there is nothing to undo.
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(RetroHover::of(undo)->interactive()); // no hover wash either
    QTest::mouseClick(undo, Qt::LeftButton, {}, undo->rect().center());
    EXPECT_EQ(host.undone, 0);
    // Drawn at 35 %: the glyph's darkest pixel is far from full ink.
    const auto darkest = [&](QWidget* w) {
        // The strongest alpha found anywhere in the button. Rendering at 2× gives thin strokes
        // pixels that are fully covered, so the value reflects the opacity and not the edge
        // smoothing.
        const QImage image = renderWidget(*w, 2);
        int alpha = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
        return alpha;
    };
    // 0.35 × 255 is about 89, so anything from 77 to 101 passes.
    EXPECT_NEAR(darkest(undo), 0.35 * 255, 12);

    host.groups = 2;
    // The host's count was changed directly, so the markup has to be told to read it again before
    // the button can enable itself.
    markup.refreshUndoState();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(RetroHover::of(undo)->interactive());
    EXPECT_GT(darkest(undo), 230);
    // Dragged off before the release: nothing.
    QTest::mousePress(undo, Qt::LeftButton, {}, undo->rect().center());
    // Unlike the tool controls, undo waits for the release, which gives the user a chance to back
    // out by leaving the button.
    QTest::mouseMove(undo, undo->rect().center() + QPoint(0, 40));
    QTest::mouseRelease(undo, Qt::LeftButton, {}, undo->rect().center() + QPoint(0, 40));
    EXPECT_EQ(host.undone, 0);
    QTest::mouseClick(undo, Qt::LeftButton, {}, undo->rect().center());
    EXPECT_EQ(host.undone, 1);
}

TEST_F(MarkupToolbarTest, ASwatchClickSetsTheInkAndRingsIt)
{
    // Swatches follow the palette order, so index 4 is the same ink in both lists.
    ToolbarSwatch* blue = bar->swatches()[4];
    QTest::mouseClick(blue, Qt::LeftButton, {}, blue->rect().center());
    EXPECT_EQ(markup.color(), InkColor::palette()[4]);
    for (ToolbarSwatch* swatch : bar->swatches())
        EXPECT_EQ(swatch->isSelected(), swatch == blue) << swatch->color().name.toStdString();
    // The ring lies 3 outside the dot: ink there on the selected swatch only.
    const QImage image = renderWidget(*bar, 2);
    // The sample lies 8.5 right of the centre. A swatch is 28 wide, 14 to each side, so the point
    // still belongs to its own swatch and cannot pick up a neighbour's ring.
    const QPointF ring = QRectF(blue->geometry()).center() + QPointF(8.5, 0);
    const QPointF other = QRectF(bar->swatches()[3]->geometry()).center() + QPointF(8.5, 0);
    EXPECT_TRUE(near(pixelAt(image, ring), Ink::ink.current(), 40));
    EXPECT_TRUE(near(pixelAt(image, other), Ink::paper.current(), 40));
}

} // namespace
