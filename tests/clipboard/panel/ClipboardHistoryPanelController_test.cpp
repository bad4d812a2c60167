/*
 * Drives the history panel's controller through opening, placement, picking, focus changes,
 * clicks, keys and preview, over a store of two texts, a fake workspace and plugged-in screens.
 * show() places the panel and brings it up; hide(true) slides it out and hide(false) removes it at
 * once. Two kinds of time are at work: the slides move on when a test advances the animation
 * driver, while the focus check and the preview delay need a real wait on the event loop.
 * Settings, pointer, tray frame and screens have to be set before show(), since placement reads
 * them there.
 */
#include "clipboard/panel/ClipboardHistoryPanelController.h"

#include "clipboard/ClipboardStoreFixture.h"
#include "clipboard/HistoryListState.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "design/QXScrollView.h"
#include "diagnostics/SyntheticKeys.h"
#include "overlay/ChromePanel.h"
#include "support/FakeWorkspace.h"
#include "support/ManualAnimationDriver.h"
#include "support/PluggedScreen.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Builds a fresh controller for each test. The lambdas it hands over read the members when called,
// so a test can flip pickSucceeds, screenshotTool or trayIcon at any moment after SetUp.
class PanelControllerTest : public ClipboardStoreTest {
protected:
    void SetUp() override
    {
        ClipboardStoreTest::SetUp();
        store = open();
        // "b" goes in first and "a" one clock step later, so "a" is the newest item, heads the
        // list and is the one selected on opening.
        for (const char* text : { "b", "a" }) {
            clock().advance(1);
            copyText(*store, text);
        }
        workspace = std::make_shared<FakeWorkspace>();
        workspace->front = FrontApplication { 100, "editor", "Editor" };
        ClipboardHistoryPanelController::Dependencies deps;
        deps.store = store.get();
        deps.settings = settings.get();
        deps.workspace = workspace;
        // Notes the pick even when it is about to report failure, so picks shows the attempts and
        // not the successes.
        deps.pick = [this](const ClipboardItem& item, bool paste) {
            picks << item.text.value_or("") + (paste ? "+paste" : "");
            return pickSucceeds;
        };
        deps.screenshotUIActive = [this] { return screenshotTool; };
        deps.screenshotUIWindowAt = [this](QPointF) { return screenshotTool; };
        preview = std::make_unique<ClipboardPreviewPanelController>(ClipboardPreviewPanelController::storeImages(*store));
        deps.preview = preview.get();
        deps.trayIconFrame = [this] { return trayIcon; };
        controller = std::make_unique<ClipboardHistoryPanelController>(std::move(deps));
    }
    void TearDown() override
    {
        // The controller goes first because it holds bare pointers to the preview and the store.
        // The store itself lives on until the fixture is destroyed.
        controller.reset();
        preview.reset();
        ClipboardStoreTest::TearDown();
    }

    // Declared first, so it is there before the controller is built and is destroyed after it,
    // when no animation can need it any more.
    ManualAnimationDriver driver;
    std::shared_ptr<FakeWorkspace> workspace;
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<ClipboardPreviewPanelController> preview;
    std::unique_ptr<ClipboardHistoryPanelController> controller;
    QStringList picks;
    bool pickSucceeds = true;
    bool screenshotTool = false;
    QRect trayIcon; // none: no tray
};

} // namespace

TEST_F(PanelControllerTest, ReopeningWhileItSlidesOutTurnsItBackWithoutMovingItAndOnlyTheLastHideFinishes)
{
    settings->setClipboardPopupPosition(ClipboardPopupPosition::menuBar);
    controller->show();
    driver.advanceBy(300);
    const QRect resting = controller->restingFrame();
    EXPECT_EQ(resting.size(), QSize(453, 483));
    EXPECT_EQ(controller->panel()->geometry(), resting);
    EXPECT_DOUBLE_EQ(controller->panel()->paintedOpacity(), ClipboardHistoryPanelController::restingOpacity());

    controller->hide(true);
    EXPECT_TRUE(controller->isClosing());
    driver.advanceBy(50);
    // Placed elsewhere if it were placed again.
    settings->setClipboardPopupPosition(ClipboardPopupPosition::screenCenter);
    controller->show();
    EXPECT_FALSE(controller->isClosing());
    driver.advanceBy(300);
    EXPECT_TRUE(controller->isVisible());
    EXPECT_EQ(controller->panel()->geometry(), resting);
    EXPECT_DOUBLE_EQ(controller->panel()->paintedOpacity(), ClipboardHistoryPanelController::restingOpacity());

    // A second animated hide while sliding out changes nothing; the running slide-out ends it.
    controller->hide(true);
    const auto generation = controller->hideGeneration();
    controller->hide(true);
    EXPECT_EQ(controller->hideGeneration(), generation);
    driver.advanceBy(200);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(controller->isClosing());

    // Opened while open: placed again, alpha at rest at once.
    controller->show();
    driver.advanceBy(300);
    controller->show();
    EXPECT_DOUBLE_EQ(controller->panel()->paintedOpacity(), ClipboardHistoryPanelController::restingOpacity());
    // The last hide ran to its end, so this opening was placed by the screenCenter setting and no
    // longer by the tray one.
    EXPECT_NE(controller->restingFrame().topLeft(), resting.topLeft());
}

TEST_F(PanelControllerTest, NearTheTrayOpensAtTheIconOnItsScreenAndWithoutATrayAtTheTopCentre)
{
    settings->setClipboardPopupPosition(ClipboardPopupPosition::menuBar);
    // Covers x from 2000 to 3599, so an icon at 3400 or 2100 belongs to this screen and not to the
    // primary one.
    PluggedScreen side(QStringLiteral("side"), QRect(2000, 0, 1600, 900));
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect icon;
        // Top right: 3400 + 453 would pass the edge at 3600, so x drops to 3147, and y is 2 + 22 =
        // 24, just under the icon. Bottom left: 876 + 22 + 483 would pass 900, so the panel ends
        // where the icon starts, at 876 - 483 = 393.
        QPoint origin;
    } cases[] = {
        // A tray in a top bar, near the right edge: below the icon, pulled in from the edge.
        { "top right", QRect(3400, 2, 22, 22), QPoint(2000 + 1600 - 453, 24) },
        // In a bottom panel: no room below, so above it, left edges aligned.
        { "bottom left", QRect(2100, 876, 22, 22), QPoint(2100, 876 - 483) },
        // No tray, or one that tells no place: the top centre of the main screen, as before.
        { "no tray", QRect(), QPoint(int(QRectF(primary).center().x()) - 225, primary.top() + 24) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trayIcon = c.icon;
        controller->show();
        driver.advanceBy(300);
        EXPECT_EQ(controller->restingFrame(), QRect(c.origin, QSize(453, 483)));
        // Without the slide, so the next show() starts from a closed panel. During a slide-out it
        // would return to the old place and ignore the new icon.
        controller->hide(false);
    }
}

TEST_F(PanelControllerTest, APickWithPasteClosesAtOnceAndAFailedOneLeavesItOpen)
{
    controller->show();
    driver.advanceBy(300);
    pickSucceeds = false;
    controller->listState()->pickSelected(true);
    EXPECT_TRUE(controller->isVisible());
    pickSucceeds = true;
    controller->listState()->pickSelected(false);
    EXPECT_TRUE(controller->isVisible());
    controller->listState()->pickSelected(true);
    EXPECT_FALSE(controller->isVisible());
    // No time was advanced after the pick, so the panel went at once and not by sliding out.
    EXPECT_FALSE(controller->isClosing());
    EXPECT_EQ(picks, QStringList({ "a+paste", "a", "a+paste" }));
}

TEST_F(PanelControllerTest, AnotherApplicationInFrontClosesItUnlessAScreenshotToolIsInUse)
{
    controller->show();
    driver.advanceBy(300);
    EXPECT_EQ(controller->openerPID(), 100);
    // The opener again: stays.
    workspace->activate(FrontApplication { 100, "editor", "Editor" });
    // The check after an activation is deferred, so asking at once would prove nothing; the wait
    // gives it time to run and find the opener in front.
    QTest::qWait(120);
    EXPECT_FALSE(controller->isClosing());

    screenshotTool = true;
    workspace->activate(FrontApplication { 200, "other", "Other" });
    // With the tool in use the panel starts watching instead of closing, and it is this watch that
    // later finds the tool gone, as no further activation is announced.
    ASSERT_TRUE(waitUntil([&] { return controller->screenshotWatchRunning(); }, 1000));
    EXPECT_FALSE(controller->isClosing());
    // The tool is gone while another application is in front: it closes.
    screenshotTool = false;
    EXPECT_TRUE(waitUntil([&] { return controller->isClosing(); }, 1000));
}

TEST_F(PanelControllerTest, AResignCheckFromAnEarlierOpeningDoesNothing)
{
    controller->show();
    driver.advanceBy(300);
    workspace->activate(FrontApplication { 200, "other", "Other" });
    // Closed and opened again before the check runs: the new opening's opener is in front.
    controller->hide(false);
    controller->show();
    EXPECT_EQ(controller->openerPID(), 200);
    // Process 300 differs from the openers of both openings, so the check left over from the first
    // one would close the panel if it still acted.
    workspace->front = FrontApplication { 300, "third", "Third" }; // unannounced
    QTest::qWait(120);
    EXPECT_TRUE(controller->isVisible());
    EXPECT_FALSE(controller->isClosing());
}

TEST_F(PanelControllerTest, AnOutsideClickClosesItAndOneInsideDoesNot)
{
    controller->show();
    driver.advanceBy(300);
    controller->outsideClick(controller->restingFrame().center());
    EXPECT_FALSE(controller->isClosing());
    // bottomRight() is the last pixel inside, so the offset of 20 lands clearly outside.
    controller->outsideClick(controller->restingFrame().bottomRight() + QPoint(20, 20));
    EXPECT_TRUE(controller->isClosing());
}

TEST_F(PanelControllerTest, TheSelectionsPreviewShowsBesideTheOpenListAndGoesWithIt)
{
    settings->setClipboardPreviewDelayMs(0);
    controller->show();
    driver.advanceBy(300);
    ASSERT_TRUE(waitUntil([&] { return preview->isShowing(); }, 1000));
    // A preview already up follows the selection at once.
    controller->listState()->moveSelection(+1);
    EXPECT_TRUE(preview->isShowing());
    controller->hide(false);
    EXPECT_FALSE(preview->isShowing());
    // A click on the preview counts as inside the list.
    controller->show();
    driver.advanceBy(300);
    ASSERT_TRUE(waitUntil([&] { return preview->isShowing(); }, 1000));
    // Lets the preview come to rest before the middle of its frame is taken as the click.
    driver.advanceBy(300);
    controller->outsideClick(preview->panel()->geometry().center());
    EXPECT_FALSE(controller->isClosing());
}

TEST_F(PanelControllerTest, KeysPostedToTheSearchFieldAreDecidedByThePanelOnce)
{
    controller->show();
    driver.advanceBy(300);
    QLineEdit* field = controller->view()->searchField();
    const QList<ClipboardItem> items = controller->listState()->visibleItems();
    ASSERT_EQ(items.size(), 2);
    ASSERT_EQ(controller->listState()->selection(), items[0].id);

    // Synthetic typing posts straight to the field, past the window where typed keys enter.
    SyntheticKeys::postDown(field);
    // Posting only queues the key; neither the selection nor the field can change until the queue
    // is run.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->listState()->selection(), items[1].id);
    EXPECT_EQ(field->text(), QString());

    SyntheticKeys::postCharacter(field, QStringLiteral("a"));
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("a")) << "typed once, not once more by the copy handed on";
    EXPECT_EQ(controller->listState()->filter(), QStringLiteral("a"));
    SyntheticKeys::postBackspace(field);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QString());
}

// A screen with room for it keeps the panel's whole 453 × 483 and its place; a short one gets a
// panel as tall as fits, its top on screen and its footer whole, the list scrolling between.
TEST_F(PanelControllerTest, OnEveryScreenItOpensInsideItWholeWhereItFitsAndShortenedWhereItIsShort)
{
    // With the two from SetUp this makes 32 rows. At 22 for a plain row that is 704, more than the
    // 483 of the tallest panel, so there is something to scroll in each case.
    for (int i = 0; i < 30; ++i) {
        clock().advance(1);
        copyText(*store, QStringLiteral("item %1").arg(i));
    }
    struct Screen {
        const char* name;
        QRect geometry; // logical
        qreal ratio;
    };
    const Screen desk { "1280 × 800 at ratio 1", QRect(0, 0, 1280, 800), 1 };
    const Screen small { "1280 × 800 at ratio 2", QRect(0, 0, 640, 400), 2 };
    const Screen old { "800 × 600", QRect(0, 0, 800, 600), 1 };
    const Screen splitLeft { "split: 1024 × 600 at ratio 1", QRect(0, 0, 1024, 600), 1 };
    const Screen splitRight { "split: 2560 × 1600 at ratio 2", QRect(1024, 0, 1280, 800), 2 };
    // At the cursor the panel stands 6 from the pointer, to the right and below where it fits,
    // else to the left or above, else 8 inside the edge. On 800 × 600 with the pointer at 700,550
    // neither right nor below fits, so x is 700 - 6 - 453 = 241 and y is 550 - 6 - 483 = 61. On
    // 1280 × 800 at 640,400 neither below nor above fits, so y is 800 - 8 - 483 = 309.
    struct Case {
        std::vector<Screen> screens; // the first is the main one
        ClipboardPopupPosition position;
        QPoint pointer;
        QRect frame;
    } cases[] = {
        { { desk }, ClipboardPopupPosition::cursor, { 640, 400 }, { 646, 309, 453, 483 } },
        { { desk }, ClipboardPopupPosition::screenCenter, {}, { 415, 157, 453, 483 } },
        { { old }, ClipboardPopupPosition::cursor, { 700, 550 }, { 241, 61, 453, 483 } },
        { { old }, ClipboardPopupPosition::screenCenter, {}, { 175, 57, 453, 483 } },
        { { old }, ClipboardPopupPosition::menuBar, {}, { 175, 24, 453, 483 } },
        // 400 high: 384 of it between the margins, the top 8 down.
        { { small }, ClipboardPopupPosition::cursor, { 320, 200 }, { 179, 8, 453, 384 } },
        { { small }, ClipboardPopupPosition::cursor, { 630, 390 }, { 171, 8, 453, 384 } },
        { { small }, ClipboardPopupPosition::cursor, { 5, 5 }, { 11, 8, 453, 384 } },
        { { small }, ClipboardPopupPosition::screenCenter, {}, { 95, 8, 453, 384 } },
        { { small }, ClipboardPopupPosition::menuBar, {}, { 95, 8, 453, 384 } },
        { { splitLeft, splitRight }, ClipboardPopupPosition::cursor, { 1000, 100 }, { 541, 106, 453, 483 } },
        { { splitLeft, splitRight }, ClipboardPopupPosition::cursor, { 1100, 700 }, { 1106, 211, 453, 483 } },
    };
    for (const Case& c : cases) {
        // Lives for one case, so its screens are unplugged before the next case plugs its own. The
        // first one pushed finds the vector empty and so becomes the main screen.
        std::vector<std::unique_ptr<PluggedScreen>> plugged;
        QString names;
        for (const Screen& s : c.screens) {
            plugged.push_back(std::make_unique<PluggedScreen>(QString::fromUtf8(s.name), s.geometry, plugged.empty(), s.ratio));
            names += QString::fromUtf8(s.name) + u';';
        }
        SCOPED_TRACE(names.toStdString() + " pointer " + std::to_string(c.pointer.x()) + "," + std::to_string(c.pointer.y())
            + " position " + std::to_string(int(c.position)));
        settings->setClipboardPopupPosition(c.position);
        QCursor::setPos(c.pointer);
        controller->show();
        driver.advanceBy(300);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->restingFrame(), c.frame);
        ChromePanel* panel = controller->panel();
        EXPECT_EQ(panel->geometry(), c.frame);
        QScreen* screen = QGuiApplication::screenAt(c.frame.center());
        ASSERT_TRUE(screen);
        EXPECT_TRUE(screen->availableGeometry().contains(panel->geometry()));
        // Header, list and footer inside the face; the list scrolls what does not fit.
        ClipboardHistoryView* view = controller->view();
        EXPECT_EQ(view->height(), c.frame.height() - 3);
        const QRect header(view->header()->mapTo(panel, QPoint()), view->header()->size());
        const QRect footer(view->footer()->mapTo(panel, QPoint()), view->footer()->size());
        EXPECT_GE(header.top(), 0);
        EXPECT_LE(footer.bottom(), c.frame.height() - 3);
        // The footer has to sit flush with the end of the view, so a short panel takes the missing
        // height from the list.
        EXPECT_EQ(footer.bottom(), view->mapTo(panel, QPoint(0, view->height() - 1)).y());
        EXPECT_GT(view->scrollView()->scrollArea()->verticalScrollBar()->maximum(), 0);
        // Before the screens go, and without a slide, so the next case is placed anew.
        controller->hide(false);
    }
}

// On a screen too narrow for the preview beside the list, wherever the list opens, the preview
// never lies over it: the search field and the rows stay whole. Where a side has room for a
// narrower preview, one shows there.
TEST_F(PanelControllerTest, ThePreviewNeverCoversTheListOnANarrowScreen)
{
    settings->setClipboardPreviewDelayMs(0);
    struct Screen {
        QRect geometry; // logical
        qreal ratio;
        bool previewFits; // some side of the list has room for a narrowed preview wherever it opens
    };
    // The list leaves 1024 - 453 = 571 of width, so wherever it stands one side has at least 285.
    // On 800 that is 347 and at worst 173, on 640 only 187 for both sides together.
    const Screen screens[] = {
        { QRect(0, 0, 640, 400), 1, false },
        { QRect(0, 0, 640, 400), 2, false },
        { QRect(0, 0, 800, 600), 1, false },
        { QRect(0, 0, 800, 600), 2, false },
        { QRect(0, 0, 1024, 768), 1, true },
        { QRect(0, 0, 1024, 640), 2, true },
    };
    int shown = 0;
    for (const Screen& s : screens) {
        PluggedScreen plugged(QStringLiteral("narrow"), s.geometry, true, s.ratio);
        const QRect visible = plugged.screen()->availableGeometry();
        std::vector<std::pair<ClipboardPopupPosition, QPoint>> openings {
            { ClipboardPopupPosition::screenCenter, {} }, { ClipboardPopupPosition::menuBar, {} } };
        // Makes 23 openings per screen: the two fixed ones and 7 × 3 pointer places. Subtracting 1
        // keeps the fraction 1.0 on the screen, at 639 for a width of 640 that starts at 0.
        for (const qreal fx : { 0.0, 0.2, 0.4, 0.5, 0.6, 0.8, 1.0 })
            for (const qreal fy : { 0.0, 0.5, 1.0 })
                openings.push_back({ ClipboardPopupPosition::cursor,
                    QPoint(int(visible.left() + fx * (visible.width() - 1)), int(visible.top() + fy * (visible.height() - 1))) });
        for (const auto& [position, pointer] : openings) {
            SCOPED_TRACE(QStringLiteral("%1 × %2 at ratio %3, position %4, pointer %5,%6")
                             .arg(s.geometry.width()).arg(s.geometry.height()).arg(s.ratio).arg(int(position))
                             .arg(pointer.x()).arg(pointer.y()).toStdString());
            settings->setClipboardPopupPosition(position);
            QCursor::setPos(pointer);
            controller->show();
            // Only once nothing is pending is it settled whether a preview shows. Asked earlier, a
            // late preview would count as none.
            ASSERT_TRUE(waitUntil([&] { return !controller->listState()->previewPending(); }, 5000));
            driver.advanceBy(300);
            const QRect list = controller->restingFrame();
            if (preview->isShowing()) {
                ++shown;
                const QRect frame = preview->panel()->geometry();
                EXPECT_FALSE(frame.intersects(list)) << "preview " << testing::PrintToString(frame) << " over the list " << testing::PrintToString(list);
                EXPECT_TRUE(visible.contains(frame)) << testing::PrintToString(frame);
            } else {
                // Works one way only: where previewFits is false a preview may still show, when
                // the list opens near one edge, and then it has to pass the checks above.
                EXPECT_FALSE(s.previewFits) << "no preview, with room beside the list " << testing::PrintToString(list);
            }
            controller->hide(false);
        }
    }
    // The overlap checks run only while a preview shows, so at least one has to have shown for
    // them to count.
    EXPECT_GT(shown, 0);
}
