/*
 * Drives SessionMarkup with strokes, typed text, hold keys and undo, and checks which marks stay
 * pending and which become committed groups. Markup and its fake host call each other: markup asks
 * the host about recording, the pointer and the group counts, and the host's commit calls back
 * into markup to take the pending shapes. Nothing in the host derives the pointer state from
 * strokes, so the tests set it by hand around each drag. Time moves only when a test advances the
 * manual scheduler, and the recording fakes keep the cursors, the badge and the chrome calls for
 * the checks.
 */
#include "session/SessionMarkup.h"

#include "support/FakeChrome.h"
#include "support/ManualClock.h"
#include "support/ManualScheduler.h"
#include "support/RecordingMarkupCanvas.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;
using Hold = SessionKeys::Hold;
using PointerHold = SessionMarkupHost::PointerHold;

namespace {

// The session as markup sees it; committed groups are counted, each keeps the marks it took.
class FakeMarkupHost final : public SessionMarkupHost {
public:
    bool isRecording() const override { return recording; }
    bool isIdle() const override { return idle; }
    PointerHold pointerHold() const override { return pointer; }
    void abandonCapturePress() override
    {
        // Besides being counted, the call puts the pointer back to idle, so markup sees no press
        // under way afterwards.
        ++abandoned;
        pointer = PointerHold::idle;
    }
    std::optional<DisplayPoint> mouseLocation() const override { return mouse; }
    void commitMarkupGroup() override
    {
        // Counted before anything else, so a zero count proves that markup never asked for a
        // commit, not merely that there was nothing to take.
        ++commitCalls;
        if (!markup)
            return;
        // The draft is committed before the shapes are taken, so a mark it yields goes into this
        // same group.
        markup->commitDraft();
        const auto shapes = markup->takeShapes();
        // An empty take adds no group and leaves the redo list alone; a real one clears the redo
        // list, as undone groups can't follow new work.
        if (!shapes.isEmpty()) {
            groups.append(shapes);
            redoGroups.clear();
            frameFiles = groups.size();
        }
        // Runs last, once the group counts have changed, and also when nothing was taken.
        markup->refreshUndoState();
    }
    int groupCount() const override { return int(groups.size()); }
    int redoGroupCount() const override { return int(redoGroups.size()); }
    void undoGroup() override
    {
        // The list must not be empty, so the caller has to check groupCount() first. With groups A
        // and B, two undos leave the redo list as B, A, and the next redo takes A, which restores
        // the original order.
        redoGroups.append(groups.takeLast());
        --frameFiles;
    }
    void redoGroup() override
    {
        groups.append(redoGroups.takeLast());
        ++frameFiles;
    }

    // Not owned; the fixture sets it once both objects exist.
    SessionMarkup* markup = nullptr;
    bool recording = true;
    bool idle = false;
    PointerHold pointer = PointerHold::idle;
    // The display number and position come back in the tests as chrome screen 7 and the badge text
    // "10, 20".
    std::optional<DisplayPoint> mouse = DisplayPoint { 7, QPointF(10.6, 20.2) };
    int abandoned = 0;
    int commitCalls = 0;
    int frameFiles = 0;
    QList<QList<AnnotationShape>> groups;
    QList<QList<AnnotationShape>> redoGroups;
};

class SessionMarkupTest : public ::testing::Test {
protected:
    SessionMarkupTest()
        : log(std::make_shared<QStringList>())
        , overlay(std::make_shared<RecordingOverlay>(log))
        , chrome(std::make_shared<RecordingChromeHost>(log))
        , canvas(std::make_shared<RecordingMarkupCanvas>())
        , scheduler(clock)
        , markup(&host, overlay, chrome, canvas)
    {
        // Closes the circle: markup got the host's address when it was constructed, and the host
        // can commit only once it knows markup.
        host.markup = &markup;
        markup.setScheduler(&scheduler);
    }

    // Plays a whole drag: the first point begins it, the last finishes it and those between extend
    // it, so two points give no extension. The pointer is idle again before the finish, so a
    // commit made there doesn't meet a drag still under way. The list must not be empty.
    void stroke(AnnotationTool tool, QList<QPointF> points, quint32 display = 1)
    {
        markup.setTool(tool);
        markup.beginStroke(display, points.first());
        host.pointer = PointerHold::drawing;
        for (qsizetype i = 1; i + 1 < points.size(); ++i)
            markup.extendStroke(display, points[i]);
        host.pointer = PointerHold::idle;
        markup.finishStroke(display, points.last());
    }

    // A click without movement, which leaves a text edit open for the keys that follow.
    void typeText(QPointF at)
    {
        markup.setTool(AnnotationTool::text);
        markup.beginStroke(1, at);
        markup.finishStroke(1, at);
    }

    // The overlay and the chrome host write to this one log. It is declared before them because
    // members are initialised in declaration order and both take it; likewise the clock precedes
    // the scheduler, and the host precedes markup.
    CallLog log;
    std::shared_ptr<RecordingOverlay> overlay;
    std::shared_ptr<RecordingChromeHost> chrome;
    std::shared_ptr<RecordingMarkupCanvas> canvas;
    ManualClock clock;
    ManualScheduler scheduler;
    FakeMarkupHost host;
    SessionMarkup markup;
};

TEST_F(SessionMarkupTest, StrokesWithoutFourPointsOfExtentAreDroppedAndAStrokeEndsItsGroupWithoutPenState)
{
    // A 3 pt scribble: nothing reaches the marks or a group.
    stroke(AnnotationTool::pen, { { 100, 100 }, { 102, 101 }, { 103, 100 }, { 101, 102 } });
    EXPECT_TRUE(markup.shapes().isEmpty());
    EXPECT_TRUE(host.groups.isEmpty());
    EXPECT_FALSE(markup.draft());

    // A real stroke with no pen state shown is committed at once as its own group.
    stroke(AnnotationTool::pen, { { 100, 100 }, { 100.2, 100 }, { 103, 100 }, { 104, 100 } });
    // The stroke spans exactly 104 - 100 = 4 pt, so an extent of four is already enough to be
    // kept.
    ASSERT_EQ(host.groups.size(), 1);
    const auto& kept = host.groups[0][0];
    // The point 0.2 pt from the last was skipped while drawing.
    EXPECT_EQ(kept.points, (QList<QPointF> { { 100, 100 }, { 103, 100 }, { 104, 100 } }));
    EXPECT_TRUE(markup.shapes().isEmpty());
    EXPECT_EQ(markup.markupMode(), MarkupMode::capture);
    EXPECT_EQ(markup.captureCount(), 1);
}

TEST_F(SessionMarkupTest, ArrowsAndRectanglesKeepTheirFirstAndLatestPoint)
{
    markup.holdChanged(Hold::annotate);
    for (AnnotationTool tool : { AnnotationTool::arrow, AnnotationTool::rectangle }) {
        stroke(tool, { { 0, 0 }, { 5, 5 }, { 9, 9 }, { 20, 30 } });
        ASSERT_FALSE(markup.shapes().isEmpty());
        EXPECT_EQ(markup.shapes().last().points, (QList<QPointF> { { 0, 0 }, { 20, 30 } }));
        EXPECT_EQ(markup.shapes().last().tool, tool);
    }
    // The pen state is shown: finishing a stroke commits nothing.
    EXPECT_EQ(markup.shapes().size(), 2);
    EXPECT_TRUE(host.groups.isEmpty());
    // A stroke finished on another display than it began on takes no final point.
    markup.setTool(AnnotationTool::pen);
    // Neither point from display 2 is taken, so the stroke is left with its start alone, has no
    // extent and is dropped. Had the extension to 50, 50 counted, there would be a third mark.
    markup.beginStroke(1, { 0, 0 });
    markup.extendStroke(2, { 50, 50 });
    markup.finishStroke(2, { 60, 60 });
    EXPECT_EQ(markup.shapes().size(), 2);
}

TEST_F(SessionMarkupTest, TextIsCappedAtOneHundredEightyCharactersAndCommittedTrimmedAsItsOwnGroup)
{
    typeText({ 40, 50 });
    ASSERT_TRUE(markup.textEdit());
    // The key mode is 2 while text is being edited; a later test expects 1 for the markup state
    // without an edit and 0 once capture is back.
    EXPECT_EQ(markup.markupKeyMode(), 2);
    markup.handleMarkupKey(MarkupKey::typed(QString(175, 'a')));
    // These are 20 characters with room for 180 - 175 = 5, so the input is cut to "bcdef" rather
    // than refused as a whole.
    markup.handleMarkupKey(MarkupKey::typed(QStringLiteral("bcdefghijklmnopqrstu")));
    EXPECT_EQ(markup.textEdit()->text, QString(175, 'a') + "bcdef");
    markup.handleMarkupKey(MarkupKey::typed(QStringLiteral("z")));
    EXPECT_EQ(markup.textEdit()->text.size(), 180);

    markup.handleMarkupKey(MarkupKey::of(MarkupKey::Kind::cancel));
    typeText({ 40, 50 });
    markup.handleMarkupKey(MarkupKey::typed(QStringLiteral("  hi \n")));
    // The extra character is deleted again, which leaves "  hi \n". A typed newline is part of the
    // text and doesn't commit it; trimming at the commit gives "hi".
    markup.handleMarkupKey(MarkupKey::typed(QStringLiteral("x")));
    markup.handleMarkupKey(MarkupKey::of(MarkupKey::Kind::deleteBackward));
    const InkColor blue = InkColor::palette().at(3);
    markup.setColor(blue);
    EXPECT_EQ(markup.textEdit()->color, blue);
    markup.handleMarkupKey(MarkupKey::of(MarkupKey::Kind::commit));

    EXPECT_FALSE(markup.textEdit());
    ASSERT_EQ(host.groups.size(), 1);
    const AnnotationShape& text = host.groups[0][0];
    EXPECT_EQ(text.text, QStringLiteral("hi"));
    EXPECT_EQ(text.color, blue);
    // The mark's point lies 8 right of the click at 40, 50 and 4 further in y.
    EXPECT_EQ(text.points, (QList<QPointF> { { 48, 54 } }));

    // Whitespace alone commits no mark.
    typeText({ 0, 0 });
    markup.handleMarkupKey(MarkupKey::typed(QStringLiteral(" \n ")));
    markup.commitTextEdit();
    EXPECT_EQ(host.groups.size(), 1);
}

TEST_F(SessionMarkupTest, EscapeWhileTypingKeepsTheMarkupStateOnlyWhileAHoldKeyIsDown)
{
    for (bool held : { true, false }) {
        SCOPED_TRACE(held);
        markup.holdChanged(Hold::annotate);
        typeText({ 10, 10 });
        // The release comes before the escape, so the escape finds no key down and must bring back
        // capture mode.
        if (!held)
            markup.holdChanged(Hold::none);
        markup.handleMarkupKey(MarkupKey::of(MarkupKey::Kind::cancel));
        EXPECT_FALSE(markup.textEdit());
        EXPECT_EQ(markup.showsPenState(), held);
        EXPECT_EQ(markup.showsToolbar(), held);
        EXPECT_EQ(markup.markupMode(), held ? MarkupMode::annotate : MarkupMode::capture);
        // Ends the hold of the first pass, so that the second starts from capture mode as well.
        markup.holdChanged(Hold::none);
    }
}

TEST_F(SessionMarkupTest, UndoTakesBackMarksBeforeGroupsAndRedoRestoresAGroupOnlyWithNoMarksLeft)
{
    stroke(AnnotationTool::pen, { { 0, 0 }, { 10, 0 } }); // committed group, frame 1
    markup.holdChanged(Hold::annotate);
    stroke(AnnotationTool::pen, { { 0, 0 }, { 0, 10 } }); // pending mark
    ASSERT_EQ(markup.shapes().size(), 1);
    ASSERT_EQ(host.frameFiles, 1);

    markup.undo();
    EXPECT_TRUE(markup.shapes().isEmpty());
    EXPECT_EQ(host.groups.size(), 1);
    markup.undo();
    EXPECT_TRUE(host.groups.isEmpty());
    EXPECT_EQ(host.frameFiles, 0);
    EXPECT_FALSE(markup.canUndo());
    EXPECT_TRUE(markup.canRedo());
    EXPECT_EQ(markup.captureCount(), 0);

    markup.redo(); // the mark first
    EXPECT_EQ(markup.shapes().size(), 1);
    EXPECT_TRUE(host.groups.isEmpty());
    EXPECT_FALSE(markup.canRedo()) << "no group is redone while marks are pending";
    // The call itself must do nothing too, not just report that it can't: the undone group stays
    // in the host's redo list while the mark is pending.
    markup.redo();
    EXPECT_TRUE(host.groups.isEmpty());

    // Releasing the key commits the mark as a new group; a group alone is undone and redone.
    markup.holdChanged(Hold::none);
    // This one group is the mark just committed. The commit cleared the host's redo list, so the
    // group undone earlier can't come back.
    ASSERT_EQ(host.groups.size(), 1);
    EXPECT_FALSE(markup.canRedo());
    markup.undo();
    EXPECT_EQ(host.frameFiles, 0);
    markup.redo();
    EXPECT_EQ(host.groups.size(), 1);
    EXPECT_EQ(host.frameFiles, 1);
    EXPECT_EQ(markup.captureCount(), 1);
}

TEST_F(SessionMarkupTest, ChoosingAToolMovesTheCursorOnlyWhileTheMarkupStateIsShown)
{
    QList<AnnotationTool> chosen;
    // Connected before the first choice, because the signal is expected even when the cursor
    // doesn't change.
    QObject::connect(&markup, &SessionMarkup::toolChanged, [&](AnnotationTool t) { chosen.append(t); });
    markup.setTool(AnnotationTool::arrow);
    EXPECT_EQ(markup.tool(), AnnotationTool::arrow);
    EXPECT_TRUE(canvas->cursors.isEmpty());
    EXPECT_FALSE(markup.showsToolbar());

    markup.holdChanged(Hold::screenshot);
    markup.setTool(AnnotationTool::highlighter);
    EXPECT_EQ(markup.markupMode(), MarkupMode::annotate);
    // Choosing a tool shows the toolbar without the scheduler being advanced, so the reveal delay
    // doesn't apply here.
    EXPECT_TRUE(markup.showsToolbar());
    EXPECT_EQ(canvas->cursors, (QList<TapCursor> { TapCursor::Highlighter }));
    EXPECT_EQ(chosen, (QList<AnnotationTool> { AnnotationTool::arrow, AnnotationTool::highlighter }));
}

TEST_F(SessionMarkupTest, TheToolbarAppearsOnlyWhenTheScreenshotKeyIsHeldPastTheRevealDelay)
{
    markup.holdChanged(Hold::screenshot);
    EXPECT_TRUE(markup.showsPenState());
    EXPECT_EQ(markup.chromeScreenID(), 7u);
    ASSERT_TRUE(overlay->badge);
    EXPECT_EQ(overlay->badge->text, QStringLiteral("10, 20"));
    scheduler.advance(0.1);
    markup.holdChanged(Hold::none);
    // Runs well past the delay, so a reveal left over from the released press would show up here.
    scheduler.advance(1);
    EXPECT_FALSE(markup.showsToolbar());
    EXPECT_FALSE(log->contains(QStringLiteral("chrome.setToolbarAlpha(1)")));
    EXPECT_FALSE(overlay->badge);

    markup.holdChanged(Hold::screenshot);
    scheduler.advance(0.12);
    EXPECT_FALSE(markup.showsToolbar());
    // 0.12 was too early and 0.12 + 0.02 = 0.14 is enough, which puts the delay between the two,
    // counted from the second press.
    scheduler.advance(0.02);
    EXPECT_TRUE(markup.showsToolbar());
    EXPECT_TRUE(log->contains(QStringLiteral("chrome.setToolbarAlpha(1)")));
}

TEST_F(SessionMarkupTest, TheCoordinateBadgeFollowsThePointerOnlyWhileAimingACapture)
{
    markup.holdChanged(Hold::screenshot);
    markup.pointerMoved(3, { 5.9, -0.5 });
    ASSERT_TRUE(overlay->badge);
    // Coordinates are rounded down: 5.9 gives 5 and -0.5 gives -1, where cutting off the fraction
    // would give 0.
    EXPECT_EQ(overlay->badge->text, QStringLiteral("5, -1"));

    // A press or selection under way keeps its own badge.
    host.pointer = PointerHold::capturing;
    markup.pointerMoved(3, { 50, 50 });
    EXPECT_EQ(overlay->badge->text, QStringLiteral("5, -1"));

    host.pointer = PointerHold::idle;
    // The pointer is idle again, so the change of mode alone accounts for the missing badge.
    markup.setMarkupMode(MarkupMode::annotate);
    markup.pointerMoved(3, { 50, 50 });
    EXPECT_FALSE(overlay->badge);
}

TEST_F(SessionMarkupTest, ReleasingTheKeyMidDragLeavesTheMarksForTheEndOfTheDrag)
{
    markup.holdChanged(Hold::annotate);
    markup.beginStroke(1, { 0, 0 });
    host.pointer = PointerHold::drawing;
    markup.extendStroke(1, { 30, 0 });
    // The host still reports a drag, so the release must not commit; the group is made by
    // finishStroke() below, after the pointer has gone idle.
    markup.holdChanged(Hold::none);
    EXPECT_EQ(host.commitCalls, 0);
    EXPECT_EQ(markup.markupKeyMode(), 1);
    host.pointer = PointerHold::idle;
    markup.finishStroke(1, { 40, 0 });
    ASSERT_EQ(host.groups.size(), 1);
    EXPECT_EQ(markup.markupMode(), MarkupMode::capture);
    EXPECT_EQ(markup.markupKeyMode(), 0);
}

TEST_F(SessionMarkupTest, TheCaptureButtonWhileIdleOnlyResetsModeSelectionAndToolbar)
{
    host.recording = false;
    host.idle = true;
    // Mode and selection are set first, so the reset has something to undo.
    markup.setMarkupMode(MarkupMode::annotate);
    markup.setSelectionRect(QRectF(0, 0, 5, 5));
    markup.togglePen();
    EXPECT_EQ(markup.markupMode(), MarkupMode::capture);
    EXPECT_FALSE(markup.selectionRect());
    EXPECT_FALSE(markup.showsToolbar());
    EXPECT_EQ(host.commitCalls, 0);

    // While recording with a hold key down it latches the markup state and drops a capture press.
    host.recording = true;
    host.idle = false;
    markup.holdChanged(Hold::screenshot);
    // A press that hasn't become a capture yet; togglePen() must have the host abandon it, which
    // also sets the pointer back to idle.
    host.pointer = PointerHold::pending;
    markup.togglePen();
    EXPECT_EQ(host.abandoned, 1);
    EXPECT_TRUE(markup.showsPenState());
    EXPECT_EQ(canvas->cursors.last(), TapCursor::Crosshair);
}

} // namespace
