/*
 * Checks hover surfaces by moving a test pointer over real widgets in a shown window, then reading
 * the hover's state, the process-wide hand cursor counts and rendered pixels. Single widgets get a
 * RetroHover through attach, while item views get one RetroHoverRows that follows the row under
 * the pointer. The tests compare the hand's depth, pushes and pops with values recorded in the
 * fixture, so a hold that is leaked or released twice shows as a difference. Flags and hand are
 * mostly checked right after an event, whereas fades and changes caused by scrolling are waited
 * for.
 */
#include "design/RetroHover.h"

#include "design/Appearance.h"
#include "platform/UserDefaults.h"
#include "support/FakeDesktopSettings.h"
#include "support/Render.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>
#include <QStringListModel>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Lays out a 200 by 200 window with host at (20, 20), 60 by 40, and inner inside it, covering 30
// to 50 on both window axes. Tests rely on these numbers when they pick pixels and pointer
// positions.
class RetroHoverTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        desktop = std::make_shared<FakeDesktopSettings>();
        platform().desktopSettings = desktop;
        Appearance::shared();
        // Pins the light scheme, because the pixel and colour checks compare with light values
        // such as black at alpha 13.
        applyAppAppearance(AppAppearance::light);
        window.resize(200, 200);
        host = new QWidget(&window);
        host->setGeometry(20, 20, 60, 40);
        inner = new QWidget(host);
        inner->setGeometry(10, 10, 20, 20);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Parks the pointer outside host before the baselines are read, so the first enter of a
        // test is a real crossing into the surface.
        QTest::mouseMove(&window, QPoint(150, 150));
        // The counters are static and carry over from earlier tests, so tests check differences
        // from these values and not absolute numbers.
        depthBefore = HandCursor::depth();
        pushesBefore = HandCursor::pushes();
        popsBefore = HandCursor::pops();
    }
    void TearDown() override
    {
        // The appearance is set application-wide, so it is put back before the platform is torn
        // down, or the next test would start in light.
        applyAppAppearance(AppAppearance::system);
        PlatformTest::TearDown();
    }

    // The point is in the coordinates of the given widget, not those of the window.
    void enter(QWidget* where, QPoint p) { QTest::mouseMove(where, p); }
    // (190, 190) lies outside every surface the tests place: the widest lists start at x 100 and
    // are 90 wide, so they end at 189.
    void leave() { QTest::mouseMove(&window, QPoint(190, 190)); }
    // Compares exactly, so it succeeds only once the fade has landed on its end value, and gives
    // up after two seconds.
    bool settled(RetroHover* hover, qreal progress)
    {
        return waitUntil([&] { return hover->progress() == progress; }, 2000);
    }

    std::shared_ptr<FakeDesktopSettings> desktop;
    // A member and not a local, so it outlives the test body: hover objects and models on a test's
    // stack are gone before the window deletes its child widgets.
    QWidget window;
    // Owned by window through the Qt parent. A test that deletes it must also clear this pointer.
    QWidget* host = nullptr;
    QWidget* inner = nullptr;
    qint64 depthBefore = 0;
    int pushesBefore = 0;
    int popsBefore = 0;
};

} // namespace

// An opacity of 0.14 becomes alpha 36, since 0.14 * 255 = 35.7. On the curve, a quarter of the
// time gives about 0.38 of the way, where a straight line would give 0.25.
TEST(RetroHoverTokens, WashesPerScheme)
{
    EXPECT_EQ(Ink::hoverWash.resolve(ColorScheme::light), QColor(0, 0, 0, 13));
    EXPECT_EQ(Ink::hoverWash.resolve(ColorScheme::dark), QColor(255, 255, 255, 18));
    EXPECT_EQ(Ink::primaryHoverWash.resolve(ColorScheme::light), QColor(255, 255, 255, 41));
    EXPECT_EQ(Ink::primaryHoverWash.resolve(ColorScheme::dark), QColor(0, 0, 0, 26));
    EXPECT_EQ(Ink::tabRed.withOpacity(0.14).resolve(ColorScheme::light), QColor(0xED, 0x1C, 0x24, 36));
    // The ease-out curve: (0, 0, 0.58, 1) is past the straight line early on.
    EXPECT_GT(RetroHover::easeOut().valueForProgress(0.25), 0.35);
    EXPECT_NEAR(RetroHover::easeOut().valueForProgress(1), 1, 1e-9);
}

TEST_F(RetroHoverTest, EnterWashesFlagsAndHoldsTheHandUntilLeave)
{
    RetroHover* hover = RetroHover::attach(host, { .tint = Ink::hoverWash });
    EXPECT_FALSE(RetroHover::isHovered(inner));

    enter(host, QPoint(5, 5));
    EXPECT_TRUE(hover->hovering());
    EXPECT_TRUE(RetroHover::isHovered(inner)); // the flag reaches the subtree at once
    EXPECT_TRUE(RetroHover::isHovered(host));
    EXPECT_FALSE(RetroHover::isHovered(&window));
    EXPECT_EQ(HandCursor::depth(), depthBefore + 1);
    EXPECT_EQ(HandCursor::pushes(), pushesBefore + 1);
    EXPECT_EQ(host->cursor().shape(), Qt::PointingHandCursor);
    ASSERT_TRUE(settled(hover, 1));

    // The wash covers the host over its content, at the token's alpha.
    const QImage image = renderWidget(window, 1);
    // (25, 25) is on host but outside inner, so this pixel shows the wash alone.
    EXPECT_EQ(image.pixelColor(25, 25), QColor(0, 0, 0, 13));
    EXPECT_EQ(image.pixelColor(40, 40), QColor(0, 0, 0, 13)); // over the inner child
    // Bare window renders transparent, which is why the two pixels above hold exactly the wash
    // colour with nothing blended in.
    EXPECT_EQ(image.pixelColor(100, 100).alpha(), 0);

    leave();
    EXPECT_FALSE(hover->hovering());
    EXPECT_FALSE(RetroHover::isHovered(inner));
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    EXPECT_EQ(HandCursor::pops(), popsBefore + 1);
    // The cursor must be unset, not replaced by an arrow: with the attribute cleared the widget
    // inherits its parent's cursor again.
    EXPECT_FALSE(host->testAttribute(Qt::WA_SetCursor));
    ASSERT_TRUE(settled(hover, 0));
}

// Separates three things that usually go together: following the pointer, the hovered flag and the
// hand. Being disabled drops both flag and hand, while switching the cursor off drops the hand
// only.
TEST_F(RetroHoverTest, NoWashLiftFlagOrHandWhileNotInteractive)
{
    struct Case {
        const char* name;
        bool enabled;
        bool parentEnabled;
        bool cursor;
        bool expectFlag;
        bool expectHand;
    };
    for (const Case c : { Case { "caller disabled", false, true, true, false, false },
             Case { "inside a disabled subtree", true, false, true, false, false },
             Case { "cursor off", true, true, false, true, false } }) {
        SCOPED_TRACE(c.name);
        // Disables host through its ancestor, so the hover has to respect the effective enabled
        // state and not just its own option.
        window.setEnabled(c.parentEnabled);
        RetroHover* hover = RetroHover::attach(host, { .tint = Ink::hoverWash, .lift = RetroLift::up, .cursor = c.cursor, .enabled = c.enabled });
        enter(host, QPoint(5, 5));
        EXPECT_TRUE(hover->hovering()); // the pointer is still followed
        EXPECT_EQ(RetroHover::isHovered(inner), c.expectFlag);
        EXPECT_EQ(hover->holdsHand(), c.expectHand);
        EXPECT_EQ(HandCursor::depth(), depthBefore + (c.expectHand ? 1 : 0));
        // With the cursor off the wash still fades in, so its progress is in motion here and only
        // the cases without a flag can be checked for zero.
        if (!c.expectFlag) {
            EXPECT_EQ(hover->progress(), 0);
            EXPECT_EQ(hover->liftOffset(), QPointF());
        }
        leave();
        // Enabled again only after the pointer has left, so no wash comes back and the next case
        // starts from rest.
        window.setEnabled(true);
        EXPECT_EQ(HandCursor::depth(), depthBefore);
    }
}

TEST_F(RetroHoverTest, DisablingWhileHoveredReleasesAtOnceAndTheHandWaitsForReentry)
{
    RetroHover* hover = RetroHover::attach(host, { .tint = Ink::hoverWash, .lift = RetroLift::up });
    enter(host, QPoint(5, 5));
    // Waits for the full wash first, so that the zero expected below can only come from a jump and
    // not from a fade that had barely begun.
    ASSERT_TRUE(settled(hover, 1));
    const int pops = HandCursor::pops();

    host->setEnabled(false);
    EXPECT_FALSE(hover->holdsHand());
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    EXPECT_EQ(HandCursor::pops(), pops + 1);
    EXPECT_FALSE(RetroHover::isHovered(inner));
    // Read without waiting: disabling drops the wash in one step instead of fading it out.
    EXPECT_EQ(hover->progress(), 0);
    EXPECT_TRUE(hover->hovering());

    host->setEnabled(true); // pointer still inside: wash and flag return, the arrow stays
    EXPECT_TRUE(RetroHover::isHovered(inner));
    EXPECT_EQ(hover->progress(), 1);
    EXPECT_FALSE(hover->holdsHand());

    // The hand is taken only on a fresh entry, so the pointer has to go out and come back before
    // it is held again.
    leave();
    enter(host, QPoint(6, 6));
    EXPECT_TRUE(hover->holdsHand());
    leave();

    // The caller's own switch acts the same way.
    enter(host, QPoint(5, 5));
    // This switches the hover off while the widget itself stays enabled, unlike host->setEnabled
    // above.
    hover->setEnabled(false);
    EXPECT_FALSE(hover->holdsHand());
    EXPECT_FALSE(RetroHover::isHovered(inner));
    leave();
    // The leave after the switch must not pop a second time, which would put the depth below its
    // baseline.
    EXPECT_EQ(HandCursor::depth(), depthBefore);
}

TEST_F(RetroHoverTest, HidingOrDeletingAHoveredSurfaceReleasesItsHold)
{
    RetroHover* hover = RetroHover::attach(host, { .tint = Ink::hoverWash });
    enter(host, QPoint(5, 5));
    ASSERT_EQ(HandCursor::depth(), depthBefore + 1);
    // The pointer does not move here, so the release has to come from the hiding itself.
    host->hide();
    EXPECT_FALSE(hover->holdsHand());
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    host->show();

    auto* other = new QWidget(&window);
    other->setGeometry(100, 20, 40, 40);
    other->show();
    // Without a tint there is no wash to draw, yet the surface still takes the hand, as the depth
    // below shows.
    RetroHover::attach(other, { .tint = std::nullopt });
    enter(other, QPoint(5, 5));
    ASSERT_EQ(HandCursor::depth(), depthBefore + 1);
    const int pops = HandCursor::pops();
    delete other;
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    // Exactly one pop, however many events the teardown of a hovered widget sends.
    EXPECT_EQ(HandCursor::pops(), pops + 1);
}

// The lift is a drawing offset only. Geometry and hover frame stay put, since a region that moved
// with the content could slip from under a pointer at its edge and make the hover flicker.
TEST_F(RetroHoverTest, LiftMovesContentWhileTheRegionStays)
{
    struct Case {
        RetroLift lift;
        bool reduce;
        QPointF expected;
    };
    for (const Case c : { Case { RetroLift::up, false, { 0, -1 } }, Case { RetroLift::upLeft, false, { -1, -1 } },
             Case { RetroLift::upLeft, true, { 0, 0 } }, Case { RetroLift::none, false, { 0, 0 } } }) {
        // Packs both fields into one number for the trace: the last digit is 1 when motion is
        // reduced.
        SCOPED_TRACE(int(c.lift) * 10 + int(c.reduce));
        platform().defaults->set(QStringLiteral("QXReduceMotion"), c.reduce);
        RetroHover* hover = RetroHover::attach(host, { .tint = Ink::hoverWash, .lift = c.lift });
        const QRect before = host->geometry();
        enter(host, QPoint(0, 0)); // at the very edge
        ASSERT_TRUE(settled(hover, 1)); // the wash fades in, reduced motion or not
        EXPECT_EQ(hover->liftOffset(), c.expected);
        EXPECT_EQ(host->geometry(), before);
        EXPECT_EQ(hover->frame(), QRectF(0, 0, 60, 40));
        // The wash is drawn lifted with the content.
        const QImage image = renderWidget(window, 2);
        // At scale 2 a device pixel is half a unit wide, so 59.75 is the centre of the last one in
        // a width of 60. Lifted up by one, the sampled point goes from (79.75, 59.75) to (79.75,
        // 58.75).
        const QPointF bottomRight = QPointF(20 + 59.75, 20 + 39.75) + c.expected;
        EXPECT_EQ(pixelAt(image, bottomRight), QColor(0, 0, 0, 13));
        if (c.expected.y() != 0) {
            // Host ends at y 60 in the window and the lifted wash at 59, so a sample at 59.75
            // finds nothing.
            EXPECT_EQ(pixelAt(image, QPointF(40, 59.75)).alpha(), 0); // the bottom row left behind
        }
        leave();
        // Lets the fade finish, so the next case's wait for 1 sees its own fade and not the
        // remains of this one.
        ASSERT_TRUE(settled(hover, 0));
    }
    platform().defaults->set(QStringLiteral("QXReduceMotion"), false);
}

TEST_F(RetroHoverTest, RoundShapesTrackThePointer)
{
    // A square of 40 gives a circle of radius 20 around (20, 20). The point (2, 2) is about 25.5
    // from the centre and (38, 3) about 24.8, so both miss it.
    host->setGeometry(20, 20, 40, 40);
    RetroHover* hover = RetroHover::attach(host, { .shape = HoverShape::circle(), .tint = Ink::hoverWash });
    enter(host, QPoint(2, 2)); // inside the square, outside the circle
    EXPECT_FALSE(hover->hovering());
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    enter(host, QPoint(20, 20));
    EXPECT_TRUE(hover->hovering());
    EXPECT_TRUE(hover->holdsHand());
    enter(host, QPoint(38, 3));
    // The pointer is still inside the widget, so Qt sends no leave: the shape has to be tested on
    // each move.
    EXPECT_FALSE(hover->hovering());
    EXPECT_FALSE(hover->holdsHand());
    leave();
}

// The colour is looked up from the widget through its ancestors: inner has no hover of its own and
// takes host's, while window has none above it and keeps the resting colour.
TEST_F(RetroHoverTest, ForegroundFollowsTheNearestHover)
{
    RetroHover* hover = RetroHover::attach(host, { .tint = std::nullopt });
    const RetroHoverForeground fg { Ink::ink, Ink::red };
    EXPECT_EQ(fg.resolve(inner), Ink::ink.resolve(ColorScheme::light));
    enter(host, QPoint(5, 5));
    // The progress runs even without a tint, and the exact hover colour is expected only at its
    // end.
    ASSERT_TRUE(settled(hover, 1));
    EXPECT_EQ(fg.resolve(inner), Ink::red.resolve(ColorScheme::light));
    EXPECT_EQ(fg.resolve(&window), Ink::ink.resolve(ColorScheme::light));
    leave();
}

TEST_F(RetroHoverTest, ARowToRowWalkPushesAndPopsOnce)
{
    QStringListModel model({ "one", "two", "three", "four" });
    auto* view = new QListView(&window);
    view->setModel(&model);
    view->setGeometry(100, 20, 90, 160);
    view->show();
    RetroHoverRows rows(view, {});
    QWidget* vp = view->viewport();
    const auto centreOf = [&](int row) { return view->visualRect(model.index(row)).center(); };

    enter(vp, centreOf(0));
    EXPECT_TRUE(rows.isHovered(model.index(0)));
    for (int row = 1; row < 4; ++row) {
        enter(vp, centreOf(row));
        EXPECT_TRUE(rows.isHovered(model.index(row)));
        EXPECT_FALSE(rows.isHovered(model.index(row - 1)));
        // Checked on every row, because the hold belongs to the list as a whole: passing from row
        // to row must neither stack holds nor drop the hand.
        EXPECT_EQ(HandCursor::depth(), depthBefore + 1);
        EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
    }
    // Rows fade separately, so the one just left runs back to 0 while the new one rises to 1.
    ASSERT_TRUE(waitUntil([&] { return rows.progress(model.index(3)) == 1 && rows.progress(model.index(2)) == 0; }, 2000));
    leave();
    EXPECT_EQ(HandCursor::pushes(), pushesBefore + 1);
    EXPECT_EQ(HandCursor::pops(), popsBefore + 1);
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    EXPECT_FALSE(rows.hoveredRow().isValid());

    // Disabling the list while a row is hovered lets the hand go.
    enter(vp, centreOf(1));
    view->setEnabled(false);
    EXPECT_FALSE(rows.holdsHand());
    EXPECT_FALSE(rows.isHovered(model.index(1)));
    EXPECT_EQ(HandCursor::depth(), depthBefore);
}

TEST_F(RetroHoverTest, DeletingAListWhileARowIsHoveredLetsTheHandGo)
{
    QStringListModel model({ "one", "two" });
    auto* view = new QListView(&window);
    view->setModel(&model);
    view->setGeometry(100, 20, 90, 160);
    view->show();
    auto* rows = new RetroHoverRows(view, {});
    bool rowChanged = false;
    QObject::connect(rows, &RetroHoverRows::hoveredRowChanged, [&] { rowChanged = true; });
    enter(view->viewport(), view->visualRect(model.index(0)).center());
    ASSERT_TRUE(rows->isHovered(model.index(0)));
    ASSERT_EQ(HandCursor::depth(), depthBefore + 1);
    // Forgets the announcement made by the enter, so only one sent during the deletion can set it
    // again.
    rowChanged = false;
    const int pops = HandCursor::pops();

    // The list's own teardown sends its viewport a leave while it is no longer a list.
    delete view;
    EXPECT_EQ(HandCursor::depth(), depthBefore);
    EXPECT_EQ(HandCursor::pops(), pops + 1);
    // A listener must not be told of a row change while the view behind the index is being
    // destroyed.
    EXPECT_FALSE(rowChanged);
}

TEST_F(RetroHoverTest, DeletingAHostWhosePointedChildGoesFirstDoesNotWalkTheDeadChildren)
{
    // The host's children are deleted one by one while the pointer rests on one of them: Qt then
    // sends the half-torn-down host a leave, and the hover must not walk its emptied child list.
    auto* second = new QWidget(host);
    // Placed beside inner and created after it, so host still has a child left when inner is
    // deleted.
    second->setGeometry(35, 10, 20, 20);
    RetroHover* hover = RetroHover::attach(host, { .tint = Ink::hoverWash });
    enter(inner, QPoint(5, 5));
    ASSERT_TRUE(hover->hovering());
    QPointer<QWidget> gone(host);
    delete host;
    // The fixture's pointer would dangle otherwise. The window has already dropped host from its
    // children, so it is not deleted twice.
    host = nullptr;
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(HandCursor::depth(), depthBefore);
}

namespace {

// A wheel turn over a widget with the pointer resting where it is.
void turnWheel(QWidget* over, QPoint at, int notches)
{
    // Qt counts 120 for one ordinary wheel notch, and a negative value scrolls towards the end, so
    // positive notches move down. Sent straight to the widget, the event brings no pointer move
    // with it.
    QWheelEvent wheel(QPointF(at), QPointF(over->mapToGlobal(at)), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(over, &wheel);
}

} // namespace

TEST_F(RetroHoverTest, RowsScrolledOrRemovedUnderAStillPointerAreHoveredFromWhereThePointerIs)
{
    QStringList texts;
    for (int i = 0; i < 40; ++i)
        texts << QString("row %1").arg(i);
    QStringListModel model(texts);
    auto* view = new QListView(&window);
    view->setModel(&model);
    view->setGeometry(100, 20, 90, 160);
    view->show();
    RetroHoverRows rows(view, {});
    QList<int> announced;
    // Records -1 when the hover ends on no row, so the last entry tells the current state.
    QObject::connect(&rows, &RetroHoverRows::hoveredRowChanged,
        [&](const QPersistentModelIndex& row) { announced << (row.isValid() ? row.row() : -1); });
    QWidget* vp = view->viewport();
    // Kept as a fixed viewport point: the pointer stays here while the rows beneath it change.
    const QPoint resting = view->visualRect(model.index(1)).center();
    enter(vp, resting);
    ASSERT_TRUE(rows.isHovered(model.index(1)));

    // The wheel scrolls rows away under the pointer: the row now under it takes the hover.
    turnWheel(vp, resting, 1);
    const QModelIndex under = view->indexAt(resting);
    ASSERT_GT(under.row(), 1);
    ASSERT_TRUE(waitUntil([&] { return rows.isHovered(under); }, 2000));
    EXPECT_FALSE(rows.isHovered(model.index(1)));
    EXPECT_EQ(announced.last(), under.row());
    EXPECT_EQ(HandCursor::depth(), depthBefore + 1);

    // Rows removed above it: the row that moved in under the pointer is the hovered one.
    const QString next = model.index(under.row() + 2, 0).data().toString();
    model.removeRows(0, 2);
    ASSERT_TRUE(waitUntil([&] { return rows.hoveredRow().isValid() && rows.hoveredRow().data().toString() == next; }, 2000));
    EXPECT_EQ(rows.hoveredRow(), QPersistentModelIndex(view->indexAt(resting)));

    // Emptied under the pointer: no row is hovered, and the hand goes.
    model.setStringList({});
    ASSERT_TRUE(waitUntil([&] { return announced.last() == -1; }, 2000));
    EXPECT_FALSE(rows.holdsHand());
    EXPECT_EQ(HandCursor::depth(), depthBefore);
}

TEST_F(RetroHoverTest, SurfacesScrolledUnderAStillPointerAreHoveredFromWhereThePointerIs)
{
    auto* area = new QScrollArea(&window);
    area->setGeometry(100, 10, 90, 120);
    auto* column = new QWidget;
    QList<QWidget*> faces;
    // Twelve faces of 30 make 360 in an area 120 high, which leaves room to scroll.
    for (int i = 0; i < 12; ++i) {
        auto* face = new QWidget(column);
        face->setGeometry(0, i * 30, 70, 30);
        RetroHover::attach(face, { .tint = Ink::hoverWash });
        faces << face;
    }
    column->resize(70, 12 * 30);
    area->setWidget(column);
    area->show();
    QTest::qWait(10);
    const QPoint resting(20, 15); // in the first face, in the column's coordinates
    enter(faces[0], resting);
    ASSERT_TRUE(RetroHover::of(faces[0])->hovering());

    turnWheel(area->viewport(), column->mapTo(area->viewport(), resting), 1);
    const int scrolled = area->verticalScrollBar()->value();
    // More than one face height, so the first face has certainly moved away from the pointer.
    ASSERT_GT(scrolled, 30);
    // Finds the face from the column's coordinates: scrolled by 60, the pointer is at 15 + 60 =
    // 75, and 75 / 30 gives face 2.
    const int now = (resting.y() + scrolled) / 30;
    ASSERT_TRUE(waitUntil([&] { return RetroHover::of(faces[now])->hovering(); }, 2000));
    for (int i = 0; i < faces.size(); ++i)
        EXPECT_EQ(RetroHover::of(faces[i])->hovering(), i == now) << i;
    EXPECT_EQ(HandCursor::depth(), depthBefore + 1);
    EXPECT_EQ(faces[now]->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(faces[0]->testAttribute(Qt::WA_SetCursor));
    // What the window shows, not only the widget's own cursor: Qt applies a widget's cursor only
    // while it takes that widget for the one under the pointer, which it learns from moves.
    EXPECT_EQ(window.windowHandle()->cursor().shape(), Qt::PointingHandCursor);

    // Qt still takes the first face for the one under the pointer: a move elsewhere in the
    // window lets go of the face the scroll hovered.
    leave();
    ASSERT_TRUE(waitUntil([&] { return !RetroHover::of(faces[now])->hovering(); }, 2000));
    EXPECT_EQ(HandCursor::depth(), depthBefore);

    // Back on it, scrolled back up, then the pointer leaves the window at once: nothing stays hovered.
    enter(faces[now], QPoint(20, 15));
    turnWheel(area->viewport(), faces[now]->mapTo(area->viewport(), QPoint(20, 15)), -1);
    ASSERT_TRUE(waitUntil([&] { return !RetroHover::of(faces[now])->hovering(); }, 2000));
    // The turn back has put another face under the pointer, so one hold is still open for the
    // leave below to release.
    ASSERT_EQ(HandCursor::depth(), depthBefore + 1);
    QEvent leaving(QEvent::Leave);
    // Goes to the native window and not to a face, so the hover has to be dropped although Qt
    // names no hovered face in the event.
    QCoreApplication::sendEvent(window.windowHandle(), &leaving);
    ASSERT_TRUE(waitUntil([&] { return HandCursor::depth() == depthBefore; }, 2000));
    for (QWidget* face : faces)
        EXPECT_FALSE(RetroHover::of(face)->hovering());
}
