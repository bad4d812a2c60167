/*
 * Exercises how the chrome host creates, places, fades and dismisses its two panels, the island
 * and the toolbar. The host gets factories that return views of fixed size, so exact geometry can
 * be expected, and fakes stand in for the desktop settings and the event tap. Time moves only when
 * a test steps the animation driver, which lets a check land in the middle of a fade or just past
 * its end. Several tests start a second request before the first has finished, to pin down which
 * one wins and what becomes of the loser's completion.
 */
#include "overlay/PanelChromeHost.h"

#include "overlay/ChromePanel.h"
#include "overlay/StepAnimationDriver.h"
#include "support/FakeDesktopSettings.h"
#include "support/FakeEventTap.h"
#include "support/FakeShareableContent.h"
#include "support/TestPlatform.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Reports a fixed size hint, so the geometry expected below follows from known numbers.
class FixedView final : public QWidget {
public:
    explicit FixedView(QSize size) : m_size(size) { }
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

class PanelChromeHostTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        desktop = std::make_shared<FakeDesktopSettings>();
        platform().desktopSettings = desktop;
        tap = std::make_shared<FakeEventTap>();
        platform().eventTap = tap;
        // The driver has to be in place before the host starts an animation and must outlast it,
        // so TearDown drops the host first.
        driver = std::make_unique<StepAnimationDriver>();
        host = std::make_unique<PanelChromeHost>();
        host->attach({ .island = [] { return new FixedView(QSize(227, 43)); },
            .toolbar = [] { return new FixedView(QSize(571, 54)); }, .islandSize = {} });
    }
    void TearDown() override
    {
        host.reset();
        driver.reset();
        PlatformTest::TearDown();
    }
    ChromePanel& island() { return *host->islandPanel(); }
    ChromePanel& toolbar() { return *host->toolbarPanel(); }
    static QRectF available() { return QRectF(QGuiApplication::primaryScreen()->availableGeometry()); }

    // The size of the fixed island view: a face of 224 by 40 plus 3 for the shadow on the right
    // and below.
    const QSizeF islandSize { 227, 43 };
    std::shared_ptr<FakeDesktopSettings> desktop;
    std::shared_ptr<FakeEventTap> tap;
    std::unique_ptr<StepAnimationDriver> driver;
    std::unique_ptr<PanelChromeHost> host;
};

TEST_F(PanelChromeHostTest, WithoutViewsNothingIsMadeOrShown)
{
    PanelChromeHost bare;
    bare.ensurePanels();
    bare.showIsland(false, islandSize);
    bare.setToolbarAlpha(1);
    EXPECT_FALSE(bare.hasToolbarPanel());
    EXPECT_TRUE(bare.visibleChromeFrames().isEmpty());
    int continued = 0;
    // With no island to dismiss, the continuation still runs, and before the call returns, so a
    // caller waiting on it is not left hanging.
    bare.dismissIsland(true, true, [&] { ++continued; });
    EXPECT_EQ(continued, 1);
}

TEST_F(PanelChromeHostTest, PanelsAreMadeOnceHiddenAndTheirWindowsHandedToTheTap)
{
    host->ensurePanels();
    ChromePanel* first = host->islandPanel();
    host->ensurePanels();
    EXPECT_EQ(host->islandPanel(), first);
    EXPECT_FALSE(island().isVisible());
    EXPECT_FALSE(toolbar().isVisible());
    EXPECT_TRUE(island().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(island().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(island().windowFlags().testFlags(Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint
        | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint));
    // Two ensurePanels() calls still leave one entry for each panel, the island's first.
    EXPECT_EQ(tap->chromeWindows, (QList<quint32> { island().windowID(), toolbar().windowID() }));
    EXPECT_NE(island().windowID(), 0u);
}

TEST_F(PanelChromeHostTest, TheIslandSitsTopCentreAndTheToolbarBottomCentre)
{
    host->armIslandFadeIn();
    host->showIsland(false, islandSize);
    host->ensurePanels();
    host->setToolbarAlpha(1);
    host->reposition();
    const QRectF a = available();
    // The face (the panel less its 3 pt shadow) is centred, 5 down from the top.
    EXPECT_EQ(island().geometry(), QRect(int(std::lround(a.center().x() - 112)), int(a.top()) + 5, 227, 43));
    // Half of 571 is 285.5, and 12 is the gap to the bottom. On an available area of 1920 by 1080
    // at the origin this gives x 675 (674.5 rounded away from zero) and y 1014, with the island at
    // (848, 5).
    EXPECT_EQ(toolbar().geometry(),
        QRect(int(std::lround(a.center().x() - 285.5)), int(a.top() + a.height() - 54 - 12), 571, 54));
    EXPECT_EQ(host->visibleChromeFrames(), (QList<QRectF> { QRectF(island().geometry()), QRectF(toolbar().geometry()) }));
    EXPECT_EQ(host->visibleChromeWindowIDs(), (QList<quint32> { island().windowID(), toolbar().windowID() }));

    host->hideToolbarNow();
    // With false as the first argument the island goes without a fade, so the lists are empty
    // without a step of the driver.
    host->dismissIsland(false, false, {});
    EXPECT_TRUE(host->visibleChromeFrames().isEmpty());
    EXPECT_TRUE(host->visibleChromeWindowIDs().isEmpty());
}

// The island's size is the session's layout's, whatever the panel was left with; while the
// island presents nothing it is not placed at all.
TEST_F(PanelChromeHostTest, RepositionPlacesTheIslandAtTheSessionsLayoutSize)
{
    // Captured by reference below, so the later reset reaches the host through its callback.
    std::optional<QSizeF> layout = islandSize;
    PanelChromeHost session;
    session.attach({ .island = [] { return new FixedView(QSize(227, 43)); }, .toolbar = {},
        .islandSize = [&] { return layout; } });
    session.armIslandFadeIn();
    session.showIsland(false, islandSize);
    ChromePanel& panel = *session.islandPanel();
    panel.resize(113, 21); // as a window taken to a screen of twice the ratio is
    session.reposition();
    driver->step(600); // a small move eases
    EXPECT_EQ(panel.size(), QSize(227, 43));

    // Without a layout size, reposition() has to leave the panel's odd size alone, even after
    // enough time for a move has passed.
    layout.reset();
    panel.resize(100, 20);
    session.reposition();
    driver->step(600);
    EXPECT_EQ(panel.size(), QSize(100, 20));
}

TEST_F(PanelChromeHostTest, ADismissalOvertakenByAnArmAndShowNeverCompletes)
{
    host->armIslandFadeIn();
    host->showIsland(true, islandSize);
    driver->step(300);
    EXPECT_EQ(island().paintedOpacity(), 1);

    int completions = 0;
    host->dismissIsland(true, true, [&] { ++completions; });
    EXPECT_TRUE(host->islandDismissing());
    // Partway through: the island's fade-out ends between 330 and 370 ms, as the next test pins
    // down.
    driver->step(150);
    EXPECT_LT(island().paintedOpacity(), 1);
    EXPECT_GT(island().paintedOpacity(), 0);
    // Placement waits while the island leaves.
    const QRect before = island().geometry();
    host->placeIsland(false, QSizeF(300, 43));
    EXPECT_EQ(island().geometry(), before);

    host->armIslandFadeIn();
    host->showIsland(true, islandSize);
    // Well past the end the abandoned fade-out would have had, so anything left of it would have
    // hidden the panel or run the completion by now.
    driver->step(600);
    EXPECT_TRUE(island().isVisible());
    EXPECT_EQ(island().paintedOpacity(), 1);
    // The overtaken completion is dropped, not run early, so a caller can't rely on it once the
    // island is shown again.
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(island().isFading());
}

TEST_F(PanelChromeHostTest, ADismissalFadesOutOrdersOutAndCompletesOnce)
{
    host->armIslandFadeIn();
    host->showIsland(false, islandSize);
    int completions = 0;
    host->dismissIsland(true, false, [&] { ++completions; });
    // This step and the next bracket the end of the fade: still shown at 330 ms, gone by 370.
    driver->step(330);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(island().isVisible());
    driver->step(40);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(island().isVisible());
    EXPECT_EQ(island().paintedOpacity(), 1); // ready for the next show
    EXPECT_FALSE(host->islandDismissing());
    // More time must not run the completion a second time.
    driver->step(500);
    EXPECT_EQ(completions, 1);

    // Hidden already: the completion runs at once.
    host->dismissIsland(true, false, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
}

TEST_F(PanelChromeHostTest, ToolbarFadesFollowTheirTargetAndTheLastOneWins)
{
    host->ensurePanels();
    host->setToolbarAlpha(1);
    EXPECT_TRUE(toolbar().isVisible());
    // The token moves when a call changes the target, so comparing it tells whether a repeated
    // call was ignored.
    const int token = host->toolbarFadeToken();
    host->setToolbarAlpha(1);
    EXPECT_EQ(host->toolbarFadeToken(), token); // asked twice while shown: nothing
    driver->step(200);
    EXPECT_EQ(toolbar().paintedOpacity(), 1);

    // Out, then in again before the 0.1 s fade ends: it stays, at full opacity.
    host->setToolbarAlpha(0);
    // Three frames of 16 ms, about half of the fade-out, before the toolbar is asked back.
    driver->step(48);
    host->setToolbarAlpha(1);
    // Runs past the point where the fade-out would have ended and hidden the panel.
    driver->step(300);
    EXPECT_TRUE(toolbar().isVisible());
    EXPECT_EQ(toolbar().paintedOpacity(), 1);

    host->setToolbarAlpha(0);
    driver->step(120);
    EXPECT_FALSE(toolbar().isVisible());
    // Opacity is restored once the toolbar is hidden, so the next show doesn't inherit the faded
    // value.
    EXPECT_EQ(toolbar().paintedOpacity(), 1);
}

TEST_F(PanelChromeHostTest, HidingTheToolbarWhileItIsOutOnlyMovesTheTarget)
{
    host->ensurePanels();
    host->setToolbarAlpha(1);
    toolbar().hide(); // gone behind the host's back
    // The host's target is still 1 here, although the panel is already hidden.
    const int token = host->toolbarFadeToken();
    host->setToolbarAlpha(0);
    EXPECT_EQ(host->toolbarTarget(), 0);
    EXPECT_EQ(host->toolbarFadeToken(), token + 1);
    EXPECT_FALSE(toolbar().isVisible());
    host->setToolbarAlpha(0);
    EXPECT_EQ(host->toolbarFadeToken(), token + 1);
}

TEST_F(PanelChromeHostTest, ReducedMotionShowsAndHidesTheToolbarAtOnce)
{
    // No step of the driver follows in this test: under reduced motion both changes take effect
    // within the calls.
    desktop->setReduceMotion(true);
    host->ensurePanels();
    host->setToolbarAlpha(1);
    EXPECT_EQ(toolbar().paintedOpacity(), 1);
    EXPECT_FALSE(toolbar().isFading());
    host->setToolbarAlpha(0);
    EXPECT_FALSE(toolbar().isVisible());
}

TEST_F(PanelChromeHostTest, WithoutACompositorPanelsAreMaskedAndFadesJump)
{
    // Not running until setRunning(true) below, and installed before the panels are made.
    auto compositor = std::make_shared<FakeCompositor>();
    platform().compositor = compositor;
    host->ensurePanels();
    host->armIslandFadeIn();
    host->showIsland(true, islandSize);
    EXPECT_EQ(island().paintedOpacity(), 1);
    EXPECT_FALSE(island().isFading());
    // Face and shadow, nothing in the corners they leave.
    const QRegion mask = island().mask();
    // The face covers x 0 to 224 and y 0 to 40, and the shadow is the same shape moved by 3 both
    // ways. So (5, 5) is on the face and (225, 41) on the shadow, while (225, 1) is right of the
    // face but above the shadow, and (1, 41) is below the face but left of the shadow.
    EXPECT_TRUE(mask.contains(QPoint(5, 5)));
    EXPECT_TRUE(mask.contains(QPoint(225, 41)));
    EXPECT_FALSE(mask.contains(QPoint(225, 1)));
    EXPECT_FALSE(mask.contains(QPoint(1, 41)));

    int completions = 0;
    host->dismissIsland(true, false, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(island().isVisible());

    // The existing panel, though hidden, drops its mask once a compositor runs; an empty mask
    // leaves a widget unclipped.
    compositor->setRunning(true);
    EXPECT_TRUE(island().mask().isEmpty());
}

TEST_F(PanelChromeHostTest, SmallMovesEaseAndOthersJump)
{
    // A panel without a host. The fixture's driver still runs its moves, since it drives the
    // animations of the whole process.
    ChromePanel panel;
    panel.setGeometry(100, 100, 200, 40);
    panel.show();

    panel.move(QRect(100, 100, 200, 40), true); // within half a point: nothing
    EXPECT_FALSE(panel.isMoving());
    panel.move(QRect(100, 100, 200, 1), true); // not over 1 pt tall: ignored
    EXPECT_EQ(panel.geometry(), QRect(100, 100, 200, 40));

    // Going 60 across and growing by 20 is small enough to ease: under way at 240 ms, finished by
    // 540.
    panel.move(QRect(160, 100, 220, 40), true);
    EXPECT_TRUE(panel.isMoving());
    driver->step(240);
    EXPECT_GT(panel.geometry().x(), 100);
    EXPECT_LT(panel.geometry().x(), 160);
    driver->step(300);
    EXPECT_EQ(panel.geometry(), QRect(160, 100, 220, 40));

    panel.move(QRect(320, 100, 220, 40), true); // 160 apart: at once
    EXPECT_EQ(panel.geometry(), QRect(320, 100, 220, 40));
    panel.hide();
    // A shift of 10 is well below the 60 that eased above, so it is being hidden that makes this
    // one jump.
    panel.move(QRect(330, 100, 220, 40), true); // not visible: at once
    EXPECT_EQ(panel.geometry(), QRect(330, 100, 220, 40));
}

TEST_F(PanelChromeHostTest, OnceDismissedNothingKeepsRunning)
{
    host->armIslandFadeIn();
    host->showIsland(true, islandSize);
    host->setToolbarAlpha(1);
    // Leaves little time for the show, so the dismissal has to cope with panels that have only
    // just appeared.
    driver->step(50);
    // True as the second argument takes the toolbar out along with the island.
    host->dismissIsland(true, true, {});
    driver->step(400);
    EXPECT_FALSE(island().isVisible());
    EXPECT_FALSE(toolbar().isVisible());
    EXPECT_FALSE(island().isFading());
    EXPECT_FALSE(toolbar().isFading());
    EXPECT_FALSE(island().isMoving());
    EXPECT_EQ(runningPanelMotion(&island()), nullptr);
}

} // namespace
