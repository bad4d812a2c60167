// The settings window offscreen: the presenter, the root's keys and page switches, and the looks
// of its strips, page frame and highlight at ratios 1 and 2 in both schemes.
#include "settings/SettingsPresenter.h"

#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "design/DesignTokens.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "design/QXScrollView.h"
#include "design/QXTitleStrip.h"
#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"
#include "documents/SessionDocument.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "settings/ApiKeyStatus.h"
#include "settings/HomeModel.h"
#include "settings/SettingsCommandPalette.h"
#include "settings/SettingsFolderTabs.h"
#include "settings/SettingsPageChrome.h"
#include "settings/SettingsRoot.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSearch.h"
#include "settings/pages/AppearancePage.h"
#include "settings/pages/ClipboardPage.h"
#include "settings/pages/ConfigurationPage.h"
#include "settings/pages/HistoryPage.h"
#include "settings/pages/HomeChordEditor.h"
#include "settings/pages/ShortcutCapture.h"
#include "settings/pages/HomePage.h"
#include "settings/pages/ModelPage.h"
#include "settings/pages/PerformancePage.h"
#include "settings/pages/SettingsPageFactories.h"
#include "settings/pages/SoundPage.h"
#include "support/FakeDesktopSettings.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/FakePasteboard.h"
#include "support/FakePermissionProbes.h"
#include "support/HeldWorkers.h"
#include "support/Looks.h"
#include "support/ManualScheduler.h"
#include "support/PluggedScreen.h"
#include "support/SettingsPageMakers.h"
#include "support/QtPrinters.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Tests the settings window at three levels: the presenter that places, hides and shows it, a root
// driven by keys and router calls, and single strips, sections and paths on their own. The
// fixtures put doubles in place before anything is built, and SettingsRootTest adds a root over a
// manual scheduler, page factories and a session list that tests may change. A test acts, serves
// events or advances the scheduler, then compares the router's page, the widget shown or single
// pixels of a rendered image. Pages and router hold addresses of test data, so the root has to be
// deleted before that data.
class SettingsWindowTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        platform().desktopSettings = std::make_shared<FakeDesktopSettings>();
        platform().permissions = std::make_shared<FakePermissionProbes>();
    }
};

// A root built over manual time with the test's pages, in a window of its own.
class SettingsRootTest : public SettingsWindowTest {
protected:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        scheduler = std::make_unique<ManualScheduler>(clock());
        // Two rows on one page let the highlight test show that a jump lights the row it names and
        // leaves the other dark. A page whose factory is left unset, such as General in the
        // shortcut test, comes up as a placeholder instead.
        factories.sound = [](AppSettings&) {
            auto* row = new InkSettingRow(QStringLiteral("Volume"), std::nullopt, nullptr);
            auto* other = new InkSettingRow(QStringLiteral("Theme"), std::nullopt, nullptr);
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(row);
            layout->addWidget(other);
            return new SettingsPageStack(QStringLiteral("Sound"), QStringLiteral("Tones"), column);
        };
        SettingsRoot::Services services;
        services.router.clock = &clock();
        services.router.scheduler = scheduler.get();
        // The callback reads the member when it is called, so a test can fill or replace stored
        // after the root is built and the next reload hands over the new list.
        services.router.loadSessions = [this] { return stored; };
        services.router.pendingPage = &pending;
        services.router.pasteboard = board;
        // Passed by address: a factory that a test sets after SetUp is used for the pages built
        // from then on.
        services.factories = &factories;
        root = new SettingsRoot(services);
        root->resize(1040, 700);
    }
    void TearDown() override
    {
        // Deleting null does nothing, so a test may delete the root early, provided it sets the
        // pointer to null, as those do whose pages or router use locals of the test.
        delete root;
        SettingsWindowTest::TearDown();
    }
    // The order matters: a widget has the keyboard focus only while its window is active, so the
    // root asks for it last. A failed ASSERT leaves only this helper, not the test that called it.
    void showActive()
    {
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root));
        root->setFocus();
    }
    // One short session for the reload to find.
    void storeOneTake()
    {
        SessionSummary take;
        take.id = QStringLiteral("2026-12-16T10-02-00");
        take.url = QStringLiteral("/nowhere/") + take.id;
        take.transcript = take.preview = QStringLiteral("A take.");
        stored = { take };
    }

    std::unique_ptr<ManualScheduler> scheduler;
    SettingsPageFactories factories;
    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>(); // the window's and its pages'
    std::optional<SettingsPage> pending;
    QList<SessionSummary> stored; // what a reload finds
    // Owned by hand and deleted in TearDown, or earlier by a test that must end the root before
    // its own locals.
    SettingsRoot* root = nullptr;

    // What the real pages read, outliving the root.
    struct RealPageServices {
        // A temporary folder of the test's own, so that what the Model and Performance pages find
        // there does not depend on the machine.
        QTemporaryDir models;
        std::shared_ptr<test::FakeHotKeyRegistry> registry = std::make_shared<test::FakeHotKeyRegistry>();
        // Answers at once that there is no key, so the pages built on it need no key store.
        ApiKeyStatus keys { []() -> QCoro::Task<APIKeyState> { co_return APIKeyState::absent; } };
        UserDefaults flags;
    };
    std::unique_ptr<RealPageServices> realPages;

    // Every page as the app builds it, over doubles.
    void useRealPages()
    {
        realPages = std::make_unique<RealPageServices>();
        // The factories capture this raw pointer, so the pages they build are valid only as long
        // as realPages holds this object. It does until the fixture is destroyed, which comes
        // after TearDown has deleted the root.
        RealPageServices* r = realPages.get();
        // The platform and the Configuration page get the same registry, so a shortcut registered
        // through one is seen by the other.
        platform().hotKeys = r->registry;
        makeHistoryAndPalette(factories);
        factories.home = [r](SessionController* session, AppSettings& settings, PermissionModel& permissions,
                             const QList<SessionSummary>& sessions, HomePageActions actions) -> QWidget* {
            HomePage::Services services;
            services.devices = [] { return std::vector<AudioInputDevice>(); };
            services.keyStatus = &r->keys;
            services.defaults = &r->flags;
            return new HomePage(session, settings, permissions, sessions, std::move(actions), std::move(services));
        };
        factories.appearance = [](AppSettings& settings, SessionController* session) {
            return new AppearancePage(settings, session);
        };
        factories.configuration = [r](AppSettings& settings) {
            ConfigurationPage::Services services;
            services.hotKeys = r->registry;
            return new ConfigurationPage(settings, std::move(services));
        };
        factories.sound = [](AppSettings& settings) {
            SoundPageServices services;
            services.devices = [] { return std::vector<AudioInputDevice> {}; };
            return new SoundPage(settings, services);
        };
        factories.clipboard = [r](AppSettings& settings) {
            ClipboardPage::Services services;
            return new ClipboardPage(settings, std::move(services));
        };
        factories.performance = [this, r] {
            return new PerformancePage(MachineSources::system([] { return false; }, r->models.path(), QString()), clock());
        };
        factories.model = [r] {
            ModelPage::Services services;
            services.preloadModel = [] { };
            services.model.modelsFolder = r->models.filePath("Models");
            return new ModelPage(AppSettings::shared(), std::move(services));
        };
    }
};

// Gives an empty string for a null page, for a page of another class and for a real
// SettingsPageStack, which lacks the placeholder's object name. The stack is tested first, so a
// null page is not dereferenced.
QString placeholderTitle(QWidget* page)
{
    auto* stack = qobject_cast<SettingsPageStack*>(page);
    return stack && page->objectName() == "settingsPagePlaceholder" ? stack->accessibleName() : QString();
}

} // namespace

TEST_F(SettingsWindowTest, ShowingOnAPageBuildsTheWindowOnItAndBringsItBackThere)
{
    PluggedScreen screen(QStringLiteral("desk"), QRect(0, 0, 1280, 800), true);
    SettingsPresenter& presenter = SettingsPresenter::shared();
    presenter.applyWindowLevel(); // nothing to apply yet
    EXPECT_EQ(presenter.window(), nullptr);

    presenter.show(SettingsPage::clipboard);
    QWidget* window = presenter.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "tolvane");
    // Centred on the screen: (1280 - 1040) / 2 = 120 across and (800 - 700) / 2 = 50 down.
    EXPECT_EQ(window->frameGeometry(), QRect(120, 50, 1040, 700));
    EXPECT_EQ(window->minimumSize(), QSize(980, 600));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(presenter.root()->router().page(), SettingsPage::clipboard);
    EXPECT_EQ(placeholderTitle(presenter.root()->pageView()), "Clipboard");
    // The page asked for has been taken up, so nothing is left over that a later show without a
    // page could act on.
    EXPECT_FALSE(presenter.pendingPage().has_value());

    // Closing only hides; a later show on another page reopens the same window there.
    SettingsRoot* root = presenter.root();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    presenter.show(SettingsPage::sound);
    EXPECT_EQ(presenter.window(), window);
    EXPECT_EQ(presenter.root(), root);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(root->router().page(), SettingsPage::sound);
    EXPECT_FALSE(presenter.pendingPage().has_value());

    // Without a page it comes forward where it was.
    presenter.show();
    EXPECT_EQ(root->router().page(), SettingsPage::sound);

    // Keep on top follows the setting on a shown window, and it stays shown.
    AppSettings::shared().setKeepWindowOnTop(true);
    presenter.applyWindowLevel();
    // Qt hides a shown widget when its window flags are set, so staying visible has to be checked
    // separately. The flags are compared on the QWindow, which the platform acts on, and on the
    // widget, which keeps its own copy.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    AppSettings::shared().setKeepWindowOnTop(false);
    presenter.applyWindowLevel();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(SettingsWindowTest, OnAShortScreenTheWindowFitsItAndComesBackOnItWhereverItWasLeft)
{
    // Narrower than the 1040 and lower than the 700 the window opens at, but still above its
    // minimum of 980 × 600, so the frame is cut to the screen without touching the minimum.
    PluggedScreen netbook(QStringLiteral("netbook"), QRect(0, 0, 1024, 600), true);
    SettingsPresenter& presenter = SettingsPresenter::shared();
    presenter.show();
    QWidget* window = presenter.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The whole screen, its strip at the top and its status strip at the bottom; the pages scroll.
    EXPECT_EQ(window->frameGeometry(), QRect(0, 0, 1024, 600));
    QCoreApplication::processEvents();
    // Maps the part's corner into the window's coordinates and asks for the whole rectangle, so a
    // strip that is cut off by even one row counts as outside.
    const auto inWindow = [&](QWidget* part) {
        return window->rect().contains(QRect(part->mapTo(window, QPoint(0, 0)), part->size()));
    };
    EXPECT_TRUE(inWindow(presenter.root()->titleStrip()));
    EXPECT_TRUE(inWindow(presenter.root()->statusBar()));

    // Moved up past the screen's top edge and closed: it comes back whole.
    window->move(200, -80);
    window->close();
    presenter.show();
    EXPECT_EQ(window->frameGeometry(), QRect(0, 0, 1024, 600));

    // Left on a second, larger screen at its own size, which is then unplugged.
    {
        PluggedScreen desk(QStringLiteral("desk"), QRect(1024, 0, 1920, 1080));
        window->setGeometry(QRect(1400, 200, 1200, 800));
        // The window is still visible here and fits: 1400 to 2600 across lies within 1024 to 2944,
        // and 200 to 1000 down within 0 to 1080. This show must therefore neither move nor shrink
        // it.
        presenter.show();
        EXPECT_EQ(window->frameGeometry(), QRect(1400, 200, 1200, 800));
        EXPECT_EQ(window->minimumSize(), QSize(980, 600));
        // Closed before the scope ends, so the desk goes away while the window is hidden and its
        // frame still lies there. The next show has to find the frame a place on the screen that
        // is left.
        window->close();
    }
    presenter.show();
    EXPECT_EQ(window->frameGeometry(), QRect(0, 0, 1024, 600));
    window->close();
}

TEST(SettingsWindowFrame, NoLargerThanTheAvailableAreaAndInsideIt)
{
    struct Case {
        QRect frame;
        QRect available;
        QRect kept;
    };
    const Case cases[] = {
        { QRect(120, 50, 1040, 700), QRect(0, 0, 1280, 800), QRect(120, 50, 1040, 700) }, // as it is
        { QRect(0, 0, 1040, 700), QRect(0, 24, 1024, 552), QRect(0, 24, 1024, 552) }, // between two panels
        { QRect(300, -80, 1040, 700), QRect(0, 0, 1280, 800), QRect(240, 0, 1040, 700) }, // strip above the top
        { QRect(1000, 500, 1040, 700), QRect(0, 0, 1280, 800), QRect(240, 100, 1040, 700) }, // past the far edges
        { QRect(-200, 100, 1400, 900), QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800) }, // sized beyond the screen
        { QRect(1400, 200, 1040, 700), QRect(1280, 0, 1920, 1080), QRect(1400, 200, 1040, 700) }, // a second screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frame));
        // A size larger than the area is cut to it, and the corner then moves just far enough for
        // the frame to lie inside. In the third case 300 + 1040 = 1340 passes 1280 by 60, so x
        // becomes 240, and y rises from -80 to 0. In the fifth the size becomes 1280 × 800, which
        // leaves 0, 0 as the only corner.
        EXPECT_EQ(SettingsPresenter::frameWithin(c.frame, c.available), c.kept);
    }
}

// On the screen it is moved to, the window keeps its size in points as far as the available area
// allows, and its minimum there, as at its first show.
TEST(SettingsWindowFrame, MovedToAScreenItKeepsItsSizeInPointsFittedToTheArea)
{
    struct Case {
        const char* name;
        QRect frame;
        QRect available;
        QRect kept;
        QSize minimum;
    };
    const Case cases[] = {
        { "room for it", QRect(1400, 20, 1040, 700), QRect(1280, 0, 1280, 800), QRect(1400, 20, 1040, 700), { 980, 600 } },
        { "a larger size the user gave it", QRect(1300, 10, 1200, 760), QRect(1280, 0, 1280, 800), QRect(1300, 10, 1200, 760), { 980, 600 } },
        { "a shorter screen", QRect(1044, 10, 1040, 700), QRect(1024, 0, 1280, 600), QRect(1044, 0, 1040, 600), { 980, 600 } },
        { "a screen under the minimum", QRect(1290, 20, 1040, 700), QRect(1280, 0, 640, 400), QRect(1280, 0, 640, 400), { 640, 400 } },
        { "back from one", QRect(10, 10, 640, 400), QRect(0, 0, 1280, 800), QRect(10, 10, 980, 600), { 980, 600 } },
        { "past the far edge", QRect(900, 300, 1040, 700), QRect(0, 0, 1024, 768), QRect(0, 68, 1024, 700), { 980, 600 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The minimum is 980 × 600 cut to the area, and the frame's size is held between that
        // minimum and the area. On the 640 × 400 screen both become 640 × 400; back on 1280 × 800
        // the small frame grows to 980 × 600. Past the far edge, 1040 is cut to 1024, so x can
        // only be 0, and a height of 700 in 768 allows y to be 68 at most.
        const WindowFit fit = SettingsPresenter::fitWithin(c.frame, c.available);
        EXPECT_EQ(fit.frame, c.kept);
        EXPECT_EQ(fit.minimum, c.minimum);
    }
}

TEST_F(SettingsRootTest, TabShortcutsFollowTheStripAndArrowsStepUnlessThePaletteIsUp)
{
    showActive();
    // The digit counts tabs along the strip, where Models is fifth and General sixth.
    QTest::keyClick(root, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(root->router().page(), SettingsPage::model);
    QTest::keyClick(root, Qt::Key_6, Qt::ControlModifier);
    EXPECT_EQ(root->router().page(), SettingsPage::configuration);
    EXPECT_EQ(root->tabs()->selection(), SettingsPage::configuration);
    EXPECT_EQ(placeholderTitle(root->pageView()), "General");

    // In the strip Sound follows General, so Right and Left go there and back.
    QTest::keyClick(root, Qt::Key_Right);
    EXPECT_EQ(root->router().page(), SettingsPage::sound);
    QTest::keyClick(root, Qt::Key_Left);
    EXPECT_EQ(root->router().page(), SettingsPage::configuration);

    QTest::keyClick(root, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(root->router().showPalette());
    ASSERT_NE(root->palette(), nullptr);
    // Sent to the palette itself, since it has the keyboard while it is up. The arrow must not
    // reach the step between pages that the root took just before.
    QTest::keyClick(root->palette(), Qt::Key_Left);
    EXPECT_EQ(root->router().page(), SettingsPage::configuration);
    QTest::keyClick(root->palette(), Qt::Key_Escape);
    EXPECT_FALSE(root->router().showPalette());

    // Ctrl+F asks History for its search field instead of opening the palette.
    QTest::keyClick(root, Qt::Key_3, Qt::ControlModifier);
    QTest::keyClick(root, Qt::Key_F, Qt::ControlModifier);
    // No History factory is set in this test, so there is no real search field to answer and the
    // request can be read from the router.
    EXPECT_TRUE(root->router().focusHistorySearch());
    EXPECT_FALSE(root->router().showPalette());
}

TEST_F(SettingsRootTest, CtrlFWithThePaletteUpOnHistoryLeavesEveryKeyWithThePalette)
{
    makeHistoryAndPalette(factories);
    storeOneTake();
    showActive();
    root->router().setPage(SettingsPage::history);
    auto* history = qobject_cast<HistoryPage*>(root->pageView());
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(waitUntil([&] { return history->isVisible(); }, 2000));

    QTest::keyClick(root, Qt::Key_K, Qt::ControlModifier);
    auto* palette = qobject_cast<SettingsCommandPalette*>(root->palette());
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(waitUntil([&] { return palette->field()->hasFocus(); }, 2000));
    // Keys go to whatever has the focus at that moment, as a user's would. Had Ctrl+F moved the
    // focus to History, the letters typed next would land in its field and both text checks would
    // fail.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(palette->field()->hasFocus());
    EXPECT_FALSE(history->searchField()->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), "tak");
    EXPECT_EQ(palette->field()->text(), "tak");
    EXPECT_EQ(history->searchField()->text(), "");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(root->router().showPalette());

    // Closed, Ctrl+F finds History's field again.
    QTest::keyClick(root, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return history->searchField()->hasFocus(); }, 2000));
}

// Esc then Ctrl+K read in one batch (fast typing, a slow loop): the closed palette is still
// waiting to be deleted when the new one is asked for.
TEST_F(SettingsRootTest, ThePaletteClosedAndOpenedAgainBeforeTheLoopRunsComesBack)
{
    makeHistoryAndPalette(factories);
    showActive();
    QTest::keyClick(root, Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(root->palette(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return root->palette()->hasFocus() || root->palette()->isAncestorOf(QApplication::focusWidget()); }, 2000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_FALSE(root->router().showPalette());
    QTest::keyClick(root, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(root->router().showPalette());
    // Delivers the old palette's postponed deletion, which processEvents leaves queued when no
    // event loop is running. The palette found after this must be the new one, unharmed by the old
    // one's end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_NE(root->palette(), nullptr);
    EXPECT_TRUE(root->palette()->isVisible());
    auto* palette = qobject_cast<SettingsCommandPalette*>(root->palette());
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(waitUntil([&] { return palette->field()->hasFocus(); }, 2000));
}

// The palette's box stands centred and 36 up wherever that clears the tab row; on a shorter
// window it stands under the tab row, shortening its list to keep 12 above the status strip. A
// list that fits draws no rail.
TEST_F(SettingsRootTest, ThePaletteClearsTheTabRowAndStatusStripShorteningItsListAndAListThatFitsDrawsNoRail)
{
    makeHistoryAndPalette(factories);
    struct Case {
        const char* name;
        QSize window;
        qreal ratio;
        bool centred; // where it always stood
    } cases[] = {
        { "1040 × 700", { 1040, 700 }, 1, true },
        { "1280 × 800", { 1280, 800 }, 1, true },
        { "800 × 600", { 800, 600 }, 1, false },
        { "640 × 400 at ratio 2", { 640, 400 }, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round plugs in a screen of exactly the window's size and ratio; it is unplugged
        // again when the round's scope ends.
        PluggedScreen screen(QStringLiteral("screen"), QRect(QPoint(), c.window), true, c.ratio);
        root->resize(c.window);
        showActive();
        ASSERT_EQ(root->size(), c.window);
        QTest::keyClick(root, Qt::Key_K, Qt::ControlModifier);
        auto* palette = qobject_cast<SettingsCommandPalette*>(root->palette());
        ASSERT_NE(palette, nullptr);
        auto* scroller = qobject_cast<QXScrollView*>(palette->list()->parentWidget());
        ASSERT_NE(scroller, nullptr);
        // The rail follows the list's range once the scroll view has measured it.
        const auto settled = [&] {
            QCoreApplication::processEvents();
            // A scroll area's content is as tall as its bar's range plus one page: a range of 80
            // with a page of 320 makes 400. Until the chrome reports that height and the current
            // viewport's, the rail may still stand for the previous list.
            const QXScrollGeometry g = scroller->chrome()->geometry();
            const QScrollBar* bar = palette->list()->verticalScrollBar();
            return g.viewportHeight == palette->list()->viewport()->height()
                && g.contentHeight == bar->maximum() - bar->minimum() + bar->pageStep();
        };
        ASSERT_TRUE(waitUntil(settled, 2000));

        // QRect::bottom() names the last row inside, one short of the edge: a strip at y 40 and 38
        // high has its bottom at 77 and ends at 78.
        const qreal tabsBottom = root->tabs()->geometry().bottom() + 1;
        const QRectF box = palette->boxRect();
        // The width left for a row: the box less its two outlines and the scroll gutter. The
        // heights summed for this width must exceed 320, or the checks on a full list and its rail
        // would prove nothing.
        const qreal listWidth = SettingsCommandPalette::boxWidth - 2 * Ink::lineWidth - Ink::scrollGutter;
        qreal content = 0;
        for (const SettingsSearchHit& hit : palette->model().results())
            content += SettingsCommandPalette::rowHeight(hit, listWidth);
        ASSERT_GT(content, 320) << "the opening list must want the whole 320";
        EXPECT_EQ(box.width(), 520);
        const qreal stripTop = root->statusBar()->geometry().top();
        ASSERT_LT(stripTop, c.window.height());
        EXPECT_GE(box.top(), tabsBottom + SettingsCommandPalette::tabClearance);
        // The face's bottom edge and its shadow: the last row stays whole above the strip.
        EXPECT_LE(box.bottom() + Ink::paneDepth, stripTop - SettingsCommandPalette::tabClearance);
        if (c.centred) {
            // The face and its shadow are centred as one, so half the shadow's depth is added to
            // the face's centre before it is compared. In a window 700 high that middle lies at
            // 350 - 36 = 314.
            EXPECT_NEAR(box.center().y() + Ink::paneDepth / 2, c.window.height() / 2.0 - 36, 1);
            EXPECT_EQ(scroller->height(), 320);
        } else {
            // With no room to stand centred, the box is pinned to the smallest distance allowed
            // below the tab row, and its list gives up the height.
            EXPECT_EQ(box.top(), tabsBottom + SettingsCommandPalette::tabClearance);
        }
        EXPECT_NEAR(box.center().x() + Ink::paneDepth / 2, c.window.width() / 2.0, 1);
        EXPECT_LE(scroller->height(), 320);
        EXPECT_GT(palette->list()->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(scroller->column()->railShown());

        // One result: as tall as its row, and no rail.
        QTest::keyClicks(palette->field(), "login");
        // Exactly one result is needed here, since the list's height is next compared with the
        // height of that single row.
        ASSERT_EQ(palette->model().results().size(), 1);
        ASSERT_TRUE(waitUntil(settled, 2000));
        EXPECT_EQ(scroller->height(), SettingsCommandPalette::rowHeight(palette->model().results().first(), listWidth));
        EXPECT_EQ(palette->list()->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(scroller->column()->railShown())
            << "content " << scroller->chrome()->geometry().contentHeight << " viewport "
            << scroller->chrome()->geometry().viewportHeight;
        // Of the looks offered, those at another ratio than this round's screen are skipped, so a
        // saved picture shows the window at the ratio it was laid out for.
        everyLook([&](ColorScheme scheme, qreal ratio) {
            if (ratio == c.ratio)
                saveGallery(renderWidget(*root, ratio), QStringLiteral("palette-login-%1x%2-%3")
                    .arg(c.window.width()).arg(c.window.height()).arg(look(scheme, ratio)));
        });
        // Palette and window go before the plugged screen does at the end of the round, and the
        // next round shows the window afresh on its own screen.
        root->router().setShowPalette(false);
        root->hide();
    }
}

// While the palette is up the keyboard stays in it on every page: Tab and Shift+Tab go round
// its field, and what is typed (Space included, which would arm Home's chord editor) lands there.
// A chord editor listening when the palette opens stops listening.
TEST_F(SettingsRootTest, TabShiftTabAndTypingWithThePaletteUpReachNothingUnderItOnAnyPage)
{
    useRealPages();
    storeOneTake();
    showActive();
    AppSettings& settings = AppSettings::shared();
    const QString chord = settings.chord().displayString();
    // Guarded pointers, because switching pages deletes the widgets that might be listed here.
    QList<QPointer<QWidget>> focusedUnder;
    // Notes every widget outside the palette that gets the focus while the palette is there, even
    // for a moment. Checking the focus at the end alone would miss a control that had it and gave
    // it back.
    QObject::connect(qApp, &QApplication::focusChanged, root, [&](QWidget*, QWidget* now) {
        if (now && root->palette() && !root->palette()->isAncestorOf(now))
            focusedUnder << now;
    });
    // The texts of the page under the palette, taken before and after the keys: a character that
    // slipped through to a field there makes the lists differ.
    const auto fieldTexts = [&] {
        QStringList texts;
        for (QLineEdit* field : root->pageView()->findChildren<QLineEdit*>())
            texts << field->text();
        return texts;
    };
    // False on pages other than Home, where the cast gives null, so the same check can run on
    // every page.
    const auto listening = [&] {
        auto* home = qobject_cast<HomePage*>(root->pageView());
        return home && home->chordEditor()->isListening();
    };

    for (const SettingsPage page : SettingsPages::sidebarOrder()) {
        SCOPED_TRACE(rawValue(page).toStdString());
        root->router().setPage(page);
        QCoreApplication::processEvents();
        const QStringList textsBefore = fieldTexts();
        QTest::keyClick(root, Qt::Key_K, Qt::ControlModifier);
        auto* palette = qobject_cast<SettingsCommandPalette*>(root->palette());
        ASSERT_NE(palette, nullptr);
        ASSERT_TRUE(waitUntil([&] { return palette->field()->hasFocus(); }, 2000));
        // Opening the palette may itself move the focus about, so the record starts only once its
        // field has it.
        focusedUnder.clear();
        // Looks up the focused widget anew for each key. If a Tab let the focus slip under the
        // backdrop, the next key follows it there and does its harm where the checks can see it.
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            QCoreApplication::processEvents();
        };
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        press(Qt::Key_Space);
        QTest::keyClicks(QApplication::focusWidget(), "zz");
        press(Qt::Key_Tab);
        for (int i = 0; i < 3; ++i)
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        press(Qt::Key_Space);
        EXPECT_TRUE(focusedUnder.isEmpty()) << focusedUnder.size() << " controls under the backdrop took the focus";
        EXPECT_TRUE(palette->field()->hasFocus());
        // The first Space, "zz" and the last Space, in that order. The Tabs and Shift+Tabs between
        // them moved nothing away and added no character.
        EXPECT_EQ(palette->field()->text(), " zz ");
        EXPECT_EQ(fieldTexts(), textsBefore);
        EXPECT_FALSE(listening());
        // Takes the last page when the first is shown, and the first page otherwise. It always
        // differs from the current one, so a shortcut that got through would show as a change of
        // page.
        EXPECT_EQ(settings.chord().displayString(), chord);
        // The tabs' shortcuts lie under the backdrop too.
        const SettingsPage other = page == SettingsPages::sidebarOrder().front() ? SettingsPages::sidebarOrder().back()
                                                                                 : SettingsPages::sidebarOrder().front();
        QTest::keySequence(QApplication::focusWidget(), SettingsTabs::tabShortcutKey(other));
        QCoreApplication::processEvents();
        EXPECT_EQ(root->router().page(), page);
        // The palette's own keys still work: Escape closes it.
        press(Qt::Key_Escape);
        EXPECT_FALSE(root->router().showPalette());
    }

    // A chord editor listening when the search button opens the palette lets go: the keys typed
    // are the palette's, and no chord is recorded.
    root->router().setPage(SettingsPage::home);
    auto* home = qobject_cast<HomePage*>(root->pageView());
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(waitUntil([&] { return home->chordEditor()->isVisible(); }, 2000));
    home->chordEditor()->startListening();
    ASSERT_TRUE(home->chordEditor()->capture()->isCapturing());
    // Opened by the button this time, not by Ctrl+K: a key pressed now would go to the listening
    // editor, and the click is what has to end its capture.
    root->tabs()->searchButton()->click();
    auto* palette = qobject_cast<SettingsCommandPalette*>(root->palette());
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(waitUntil([&] { return palette->field()->hasFocus(); }, 2000));
    EXPECT_FALSE(home->chordEditor()->isListening());
    // A combination that an editor still listening could record as its new chord. The palette's
    // field takes no text from it, so "ab" alone is left there and the chord in the settings stays
    // as it was.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClicks(QApplication::focusWidget(), "ab");
    EXPECT_EQ(palette->field()->text(), "ab");
    EXPECT_EQ(settings.chord().displayString(), chord);
}

TEST_F(SettingsRootTest, EverySwitchBuildsAFreshPage)
{
    showActive();
    root->router().selectPage(SettingsPage::sound);
    // A guarded pointer turns null when its widget is deleted. That lets the test see the old page
    // hidden at once and, within about half a second of served events, gone.
    QPointer<QWidget> first = root->pageView();
    root->router().selectPage(SettingsPage::home);
    root->router().selectPage(SettingsPage::sound);
    EXPECT_FALSE(first->isVisible());
    // Deleted once the event loop runs (a page may have asked for the switch itself).
    for (int i = 0; i < 50 && first; ++i)
        QTest::qWait(10);
    EXPECT_TRUE(first.isNull()) << "the old page is deleted";
    EXPECT_NE(root->pageView(), nullptr);
    EXPECT_TRUE(root->pageView()->isVisible());
}

TEST_F(SettingsRootTest, ASessionListChangeHandsHomeTheNewListAndKeepsThePage)
{
    ApiKeyStatus keys([]() -> QCoro::Task<APIKeyState> { co_return APIKeyState::absent; });
    UserDefaults flags;
    // Counts the factory's calls, so a Home page built again during the reload would be noticed
    // even if it were not the one shown.
    int built = 0;
    factories.home = [&](SessionController* session, AppSettings& settings, PermissionModel& permissions,
                         const QList<SessionSummary>& sessions, HomePageActions actions) -> QWidget* {
        ++built;
        HomePage::Services services;
        services.devices = [] { return std::vector<AudioInputDevice>(); };
        services.keyStatus = &keys;
        services.defaults = &flags;
        return new HomePage(session, settings, permissions, sessions, std::move(actions), std::move(services));
    };
    showActive();
    // Leaving for Sound and coming back makes sure that the Home page under test was built by the
    // factory set above, whichever page the root opened on.
    root->router().selectPage(SettingsPage::sound);
    root->router().selectPage(SettingsPage::home);
    QPointer<HomePage> home = qobject_cast<HomePage*>(root->pageView());
    ASSERT_NE(home, nullptr);
    const int builds = built;

    SessionSummary session;
    session.id = QStringLiteral("s1");
    session.started = QDateTime::currentDateTime().addSecs(-60);
    session.words = 3;
    stored = { session };
    root->router().reloadSessions();
    // The same widget and an unchanged count: the new list was handed to the living page. A
    // rebuild would lose whatever state that page had, such as its scroll position.
    EXPECT_EQ(root->pageView(), home.data());
    EXPECT_EQ(built, builds);
    ASSERT_EQ(home->sessions().size(), 1);
    EXPECT_EQ(home->sessions().front().id, QStringLiteral("s1"));

    delete root; // before the key status and the flags it reads
    root = nullptr;
}

// A copy of a stored session whose sheet cannot be read (a palette hit, History's or Home's Copy)
// lets the words go alone and says so above the status strip, until the next copy or page.
TEST_F(SettingsRootTest, ACopyWhoseSheetCannotBeReadIsSaidUntilTheNextCopyOrPage)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("broken"));
    QFile broken(dir.filePath("broken/sheet.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The sheet exists and starts as a PNG file does, but no picture can be decoded from it, which
    // is a different case from having no sheet.
    broken.write("\x89PNG\r\n\x1a\n not a picture");
    broken.close();
    const auto inDir = [&](const QString& id, const QString& transcript) {
        SessionSummary s;
        s.id = id;
        s.url = dir.filePath(id);
        s.transcript = transcript;
        s.preview = transcript;
        return s;
    };
    // Only the first session has a folder, with the unreadable sheet in it. The second has none,
    // so there is no picture to miss and copying it raises no banner.
    stored = { inDir("broken", "the words"), inDir("plain", "other words") };
    factories.history = [&](const QList<SessionSummary>& sessions, HistoryPageBindings bindings) -> QWidget* {
        HistoryPageServices services;
        // The History page copies to the same board as the router, so a palette hit and the page's
        // own Copy can be checked in one place.
        services.pasteboard = board;
        services.chordDisplay = QStringLiteral("Right Ctrl");
        return new HistoryPage(sessions, std::move(bindings), services);
    };
    showActive();
    InkErrorBanner* banner = root->copyProblemBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    const QString said = QStringLiteral("Couldn't put the picture of the captures on the clipboard. Your words were still copied to the clipboard.");

    SettingsSearchHit hit;
    hit.kind = SettingsSearchHit::Kind::history;
    hit.page = SettingsPage::history;
    hit.sessionID = QStringLiteral("broken");
    root->router().openHit(hit);
    // The banner comes some time after the hit is opened, so it is waited for. The words are on
    // the board even though the picture failed.
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->message(), said);
    EXPECT_EQ(board->string(), QStringLiteral("the words"));
    // Both edges are mapped into the root's coordinates: the banner must end by the top of the
    // status strip and start no higher than the page's last row, which places it between the two.
    EXPECT_LE(banner->mapTo(root, banner->rect().bottomLeft()).y(), root->statusBar()->geometry().top());
    EXPECT_GE(banner->mapTo(root, QPoint()).y(), root->pageView()->mapTo(root, root->pageView()->rect().bottomLeft()).y());

    auto* history = qobject_cast<HistoryPage*>(root->pageView());
    ASSERT_NE(history, nullptr);
    history->copy(stored[1]);
    ASSERT_TRUE(waitUntil([&] { return !banner->isVisible(); })) << "the next copy takes it back";
    history->copy(stored[0]);
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); })) << "History's own Copy says it too";
    root->router().selectPage(SettingsPage::sound);
    // Checked without waiting, since the switch itself takes the banner down, while a copy does so
    // only once it has gone through.
    EXPECT_FALSE(banner->isVisible()) << "a page switch takes it back";
}

// Until the window's first read of the sessions folder ends, it says so where it counts the
// sessions or finds none (Home's totals and recent list, History, the palette); once read, they
// read as usual.
TEST_F(SettingsRootTest, UntilTheFirstReadEndsTheWindowSaysTheSessionsAreStillBeingRead)
{
    QTemporaryDir folder;
    // Points the sessions folder at the temporary one. It has to be set before the new root is
    // built, whose first read is what the test watches.
    UserDefaults::standard().set(SessionsFolder::rootOverrideKey, folder.path());
    for (int i = 0; i < 3; ++i) {
        const QString path = folder.filePath(QStringLiteral("2025-03-01T10-0%1-00").arg(i));
        QDir().mkpath(path);
        SessionDocument d;
        d.startedAt = d.endedAt = QStringLiteral("2025-03-01T10:0%1:00Z").arg(i);
        d.coordinateSpace = SessionDocument::displayPointsSpace;
        // One session holds the word that the palette is asked for during the read. It is on the
        // disk but not yet loaded, so a plain "No matches" at that point would be untrue.
        d.words = { { i == 0 ? QStringLiteral("zq5x") : QStringLiteral("words"), 0, 1 } };
        QFile file(path + "/session.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(d.encode());
    }
    useRealPages();
    // Marks the checklist as finished, so Home is built without its checklist card.
    realPages->flags.set(QString::fromLatin1(HomeModel::completeKey), true);
    // The router gets the cache and the notifier by address, and both are locals, so the root is
    // deleted at the end of the test before they go.
    SessionLibrary::SummaryCache cache;
    AppNotifier notifier;
    SettingsRoot::Services services;
    services.router.clock = &clock();
    services.router.scheduler = scheduler.get();
    services.router.cache = &cache;
    services.router.notifier = &notifier;
    services.factories = &factories;
    // The fixture's root loads sessions from stored. This one is given no such callback, so it
    // reads the folder on the workers that the test holds back.
    delete root;
    root = new SettingsRoot(services);
    root->resize(1040, 700);
    // What the page and the palette show (a page built again is shown once events are served).
    const auto texts = [&] {
        // isVisibleTo asks whether a text would show if its page did. That gives an answer for a
        // page just built as well, whose own showing still waits for events.
        QStringList shown;
        // A palette closed earlier may still wait for its deletion: only the shown one counts.
        for (QWidget* part : { root->pageView(), root->palette() })
            if (part)
                for (const InkText* text : part->findChildren<InkText*>())
                    if (text->isVisibleTo(part))
                        shown << text->text();
        return shown;
    };
    // No event is served while the workers are held: painting the window waits for them.
    const auto paletteSays = [&](const QString& query) {
        // Setting the field's text signals the change within the same call, so the palette can be
        // opened, asked and closed without serving an event. The texts are read before it closes,
        // while it is still the shown one.
        root->router().setShowPalette(true);
        auto* field = root->palette() ? root->palette()->findChild<QLineEdit*>("paletteField") : nullptr;
        EXPECT_NE(field, nullptr);
        if (field)
            field->setText(query);
        const QStringList said = texts();
        root->router().setShowPalette(false);
        return said;
    };

    {
        // Holds the workers back until the end of the block, so the first read cannot finish and
        // every check inside sees the window in the middle of it.
        HeldWorkers workers;
        root->show();
        auto* home = qobject_cast<HomePage*>(root->pageView());
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(home->stripCells().first()->titleText()->text(), "SESSIONS SO FAR");
        EXPECT_TRUE(texts().contains("Reading sessions…")) << texts().join(" | ").toStdString();
        // The messages for an empty library are checked for absence as well as the reading message
        // for presence, since showing both would still tell the user that there are no sessions.
        EXPECT_FALSE(texts().contains("No sessions yet — press Start for your first take."));
        const QStringList palette = paletteSays("zq5x");
        EXPECT_TRUE(palette.contains("No matches so far. Still reading sessions…")) << palette.join(" | ").toStdString();
        EXPECT_FALSE(palette.contains("No matches"));
        root->router().selectPage(SettingsPage::history);
        EXPECT_TRUE(texts().contains("Reading sessions…"));
        EXPECT_FALSE(texts().contains("No sessions yet"));
    }
    // The list of sessions and the texts folded for searching are finished separately. Both are
    // awaited, so that the palette's next answer is a final one.
    ASSERT_TRUE(waitUntil([&] { return !root->router().isReading() && root->router().sessions().size() == 3; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return root->router().sessionTextsFolded().isFinished(); }, 10000));
    auto* history = qobject_cast<HistoryPage*>(root->pageView());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->header()->subtitleText()->text(), "3 sessions on disk. Click a row to read the full transcript.");
    EXPECT_TRUE(paletteSays("zqzqzq").contains("No matches"));
    root->router().selectPage(SettingsPage::home);
    auto* home = qobject_cast<HomePage*>(root->pageView());
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->stripCells().first()->titleText()->text(), "SESSIONS");

    delete root; // before the pages' services
    root = nullptr;
}

TEST_F(SettingsRootTest, StripsStackAtFortyThirtyEightAndThirtyTwoWithTheShelfInTheAccent)
{
    root->router().selectPage(SettingsPage::model);
    showActive();
    // The strips leave no gap: the title takes 0 to 40, the tabs 40 to 78, and the status strip
    // starts at 700 - 32 = 668.
    EXPECT_EQ(root->titleStrip()->geometry(), QRect(0, 0, 1040, 40));
    EXPECT_EQ(root->tabs()->geometry(), QRect(0, 40, 1040, 38));
    EXPECT_EQ(root->statusBar()->geometry(), QRect(0, 700 - 32, 1040, 32));
    const QRectF tab = root->tabs()->selectedFrame();
    ASSERT_FALSE(tab.isNull());
    // The frame that the shelf rises around has to be the selected tab's own geometry, or the line
    // would run beside the tab instead of along its edges.
    EXPECT_EQ(QRectF(root->tabs()->tab(SettingsPage::model)->geometry()), tab);

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(*root->tabs(), ratio);
        saveGallery(image, QStringLiteral("SettingsFolderTabs-%1").arg(look(scheme, ratio)));
        const QColor accent = Ink::tabOrange.resolve(scheme);
        // The shelf runs along the bottom, up and over the selected tab, leaving paper under it.
        EXPECT_EQ(pixelAt(image, { 10, 37 }), accent);
        EXPECT_EQ(pixelAt(image, { 1030, 37 }), accent);
        EXPECT_EQ(pixelAt(image, { tab.left() + 0.5, 20 }), accent);
        EXPECT_EQ(pixelAt(image, { tab.right() - 0.5, 20 }), accent);
        EXPECT_EQ(pixelAt(image, { tab.center().x(), tab.top() + 1 }), accent);
        EXPECT_EQ(pixelAt(image, { tab.center().x(), 37 }), Ink::paper.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { tab.left() + 3, 33 }), Ink::paper.resolve(scheme));
        // An unselected tab: a wash face inside its own accent outline.
        const QRectF home(root->tabs()->tab(SettingsPage::home)->geometry());
        // Sampled at the same places as the selected tab, so the pair shows what selection
        // changes: the face goes from wash to paper, and the outline is the tab's own colour, not
        // that of the page shown.
        EXPECT_EQ(pixelAt(image, { home.left() + 3, 33 }), Ink::wash.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { home.left() + 0.5, 20 }), Ink::tabRed.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { 10, 20 }), Ink::wash.resolve(scheme));
    });

    // The whole window for a person to look at.
    everyLook([&](ColorScheme scheme, qreal ratio) {
        saveGallery(renderWidget(*root, ratio), QStringLiteral("SettingsRoot-%1").arg(look(scheme, ratio)));
    });
}

TEST_F(SettingsRootTest, AHoveredTabTakesItsAccentAtFourteenPercentTheSelectedOneNothing)
{
    root->router().selectPage(SettingsPage::home);
    showActive();
    // The scheme is fixed because the expected colour below is worked out from the light palette's
    // values.
    applyAppAppearance(AppAppearance::light);
    QAbstractButton* history = root->tabs()->tab(SettingsPage::history);
    QAbstractButton* home = root->tabs()->tab(SettingsPage::home);
    QTest::mouseMove(history, QPoint(4, 15));
    RetroHover* hover = RetroHover::of(history);
    ASSERT_TRUE(waitUntil([&] { return hover->progress() == 1; }, 2000));
    const QImage image = renderWidget(*root->tabs(), 1);
    const QColor wash = Ink::wash.resolve(ColorScheme::light);
    const QColor blue = Ink::tabBlue.resolve(ColorScheme::light);
    // Each channel goes 14 percent of the way from the wash to the accent: from 200 towards 100 it
    // would come to 186. The comparison allows 2 per channel for rounding in the painting.
    const QColor expected(qRound(wash.red() + (blue.red() - wash.red()) * 0.14),
        qRound(wash.green() + (blue.green() - wash.green()) * 0.14), qRound(wash.blue() + (blue.blue() - wash.blue()) * 0.14));
    EXPECT_TRUE(near(pixelAt(image, QPointF(history->geometry().topLeft()) + QPointF(4, 26)), expected, 2))
        << pixelAt(image, QPointF(history->geometry().topLeft()) + QPointF(4, 26)).name().toStdString();

    // Moving to the selected tab does two things: the tab left behind has to fade back to 0, and
    // the selected one must offer neither the hover tint nor the hand cursor.
    QTest::mouseMove(home, QPoint(4, 15));
    ASSERT_TRUE(waitUntil([&] { return hover->progress() == 0; }, 2000));
    EXPECT_FALSE(RetroHover::of(home)->hoverActive());
    EXPECT_FALSE(RetroHover::of(home)->holdsHand());
}

TEST_F(SettingsRootTest, AJumpLightsItsRowYellowAndClearsItAfterItsTime)
{
    showActive();
    applyAppAppearance(AppAppearance::light);
    SettingsSearchHit hit;
    hit.kind = SettingsSearchHit::Kind::setting;
    hit.page = SettingsPage::sound;
    hit.highlightTitle = QStringLiteral("Volume");
    root->router().openHit(hit);
    auto rows = root->pageView()->findChildren<InkSettingRow*>();
    ASSERT_EQ(rows.size(), 2);
    // The rows are told apart by title, so the test does not depend on the order in which
    // findChildren lists them.
    InkSettingRow* volume = rows[0]->title() == "Volume" ? rows[0] : rows[1];
    InkSettingRow* theme = rows[0]->title() == "Volume" ? rows[1] : rows[0];
    ASSERT_TRUE(waitUntil([&] { return volume->highlight()->level() == 1; }, 2000));
    for (qreal ratio : { 1.0, 2.0 }) {
        // The row is rendered by itself, without the page behind it, so light paper is put under
        // it before its colour is compared.
        const QImage image = onBackground(renderWidget(*volume, ratio), Ink::paper.resolve(ColorScheme::light));
        EXPECT_TRUE(near(pixelAt(image, { 4, 4 }), QColor(255, 248, 115), 2)) << pixelAt(image, { 4, 4 }).name().toStdString();
    }
    EXPECT_EQ(theme->highlight()->level(), 0);
    // The highlight's time is counted by the manual scheduler, so without this step the row would
    // stay lit however long the test waited. The level is then given real time to come down to 0.
    scheduler->advance(1.4);
    ASSERT_TRUE(waitUntil([&] { return volume->highlight()->level() == 0; }, 2000));
}

TEST_F(SettingsRootTest, AJumpBringsItsRowIntoViewBeforeItLights)
{
    // A page much taller than the window: forty rows.
    factories.configuration = [](AppSettings&) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        for (int i = 1; i <= 40; ++i)
            layout->addWidget(new InkSettingRow(QStringLiteral("Row %1").arg(i), std::nullopt, nullptr));
        return new SettingsPageStack(QStringLiteral("General"), std::nullopt, column);
    };
    showActive();
    const auto jump = [&](const QString& title) {
        SettingsSearchHit hit;
        hit.kind = SettingsSearchHit::Kind::setting;
        hit.page = SettingsPage::configuration;
        hit.highlightTitle = title;
        root->router().openHit(hit);
    };
    const auto rowNamed = [&](const QString& title) -> InkSettingRow* {
        for (InkSettingRow* row : root->pageView()->findChildren<InkSettingRow*>())
            if (row->title() == title)
                return row;
        return nullptr;
    };
    // Where the row sits in the scroll area's viewport, once its highlight is on.
    const auto placed = [&](const QString& title) -> std::optional<std::pair<QRect, QRect>> {
        // Measures once the row is visible and fully lit, by which time the scrolling has to be
        // done, so a row that lights while out of view is caught. Nothing is returned if there is
        // no such row or it does not light within the time allowed.
        InkSettingRow* row = rowNamed(title);
        if (!row || !waitUntil([&] { return row->isVisible() && row->highlight()->level() == 1; }, 2000))
            return std::nullopt;
        QAbstractScrollArea* area = qobject_cast<SettingsPageStack*>(root->pageView())->scrollView()->scrollArea();
        const QRect viewport = area->viewport()->rect();
        // The row's rectangle comes first, in the viewport's coordinates, and the viewport's own
        // second. The checks can then use contains and compare the centres directly.
        return std::pair { QRect(row->mapTo(area->viewport(), QPoint(0, 0)), row->size()), viewport };
    };

    // From another page: the new page opens on the lit row, centred.
    jump(QStringLiteral("Row 30"));
    auto at = placed(QStringLiteral("Row 30"));
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->second.contains(at->first)) << at->first.top() << " in " << at->second.height();
    EXPECT_NEAR(at->first.center().y(), at->second.center().y(), 2);

    // On the page shown: up to a row near the top (as far as the content goes), then the last one.
    scheduler->advance(1.4);
    jump(QStringLiteral("Row 1"));
    at = placed(QStringLiteral("Row 1"));
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->second.contains(at->first));
    // The first row cannot be centred, because the bar stops at its minimum, so being in view with
    // the bar at 0 is the best a jump can do.
    EXPECT_EQ(qobject_cast<SettingsPageStack*>(root->pageView())->scrollView()->scrollArea()->verticalScrollBar()->value(), 0);
    scheduler->advance(1.4);
    jump(QStringLiteral("Row 40"));
    at = placed(QStringLiteral("Row 40"));
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->second.contains(at->first)) << at->first.top() << " in " << at->second.height();
}

TEST_F(SettingsRootTest, EverySettingJumpBringsItsRowOrBlockIntoView)
{
    useRealPages();
    showActive();

    // The targets a jump finds: rows it lights, blocks it only shows.
    const auto targets = [&](const QString& title) {
        // Searches by highlight object, whose parent is the widget the jump marked. isHighlighted
        // also holds for a block that is brought into view without being coloured, which is why
        // the level is not asked for here.
        QList<QWidget*> found;
        for (SettingsRowHighlight* h : root->pageView()->findChildren<SettingsRowHighlight*>())
            if (h->isHighlighted())
                found << qobject_cast<QWidget*>(h->parent());
        return found;
    };
    const auto inView = [&](QWidget* target) {
        // Climbs from the target to the nearest QScrollArea above it and compares there. A hidden
        // target, or one outside such an area, counts as not in view.
        QScrollArea* stack = nullptr;
        for (QWidget* w = target->parentWidget(); w && !stack; w = w->parentWidget())
            stack = qobject_cast<QScrollArea*>(w);
        if (!stack || !target->isVisible())
            return false;
        const QRect view = stack->viewport()->rect();
        const QRect at(target->mapTo(stack->viewport(), QPoint(0, 0)), target->size());
        // A block taller than the view shows its top.
        return at.height() > view.height() ? view.contains(at.topLeft()) : view.contains(at);
    };
    // Low enough that Home's lower blocks start out of view, with its checklist and without.
    root->resize(1040, 480);
    int checked = 0;
    const auto jumpToEach = [&](bool onlyHome) {
        for (const SettingsSearchHit& hit : SettingsSearch::index()) {
            // The server's section shows only with that engine.
            if (hit.kind != SettingsSearchHit::Kind::setting || hit.title == "Server"
                || onlyHome != (hit.page == SettingsPage::home))
                continue;
            SCOPED_TRACE(hit.title.toStdString());
            // From another page: the target's page opens at its top.
            root->router().setPage(hit.page == SettingsPage::home ? SettingsPage::sound : SettingsPage::home);
            // Lets the last jump's highlight end, so that the targets found afterwards belong to
            // this hit.
            scheduler->advance(SettingsRouter::highlightSeconds);
            root->router().openHit(hit);
            QList<QWidget*> found;
            // A failure here leaves only the lambda. The jumps not made are missing from the
            // count, so the comparison that follows each round fails too.
            ASSERT_TRUE(waitUntil([&] { return !(found = targets(hit.title)).isEmpty() && inView(found.first()); }, 2000))
                << found.size() << " targets";
            ++checked;
        }
    };
    jumpToEach(false);
    // The fixed numbers, 39 here and 4 for Home, catch entries that drop out of the index or are
    // passed over in silence. They have to be changed along with the index whenever a setting is
    // added or removed.
    EXPECT_EQ(checked, 39);

    // Home's checklist items light their own rows; its shortcut is the chord editor's block.
    const auto lit = [&] {
        // Asks for the full level as well as the mark, so a checklist item has to be coloured and
        // not merely scrolled to.
        for (SettingsRowHighlight* h : root->pageView()->findChildren<SettingsRowHighlight*>())
            if (h->isHighlighted() && h->level() == 1)
                return true;
        return false;
    };
    const auto homeScrolls = [&] {
        // Going by way of Sound builds Home anew, so it takes up the current state of the
        // checklist flag. It then waits until the page can scroll; if everything fitted, the
        // checks for being in view would pass without any scrolling.
        root->router().setPage(SettingsPage::sound);
        root->router().setPage(SettingsPage::home);
        auto* home = qobject_cast<HomePage*>(root->pageView());
        return home && waitUntil([&] { return home->scrollView()->scrollArea()->verticalScrollBar()->maximum() > 0; }, 2000);
    };
    ASSERT_TRUE(homeScrolls());
    ASSERT_NE(qobject_cast<HomePage*>(root->pageView())->checklistCard(), nullptr);
    checked = 0;
    jumpToEach(true);
    EXPECT_EQ(checked, 4);
    for (const QString& title : QStringList { "Permissions", "Speech model", "First take" }) {
        SettingsSearchHit hit = *std::find_if(SettingsSearch::index().cbegin(), SettingsSearch::index().cend(),
            [&](const SettingsSearchHit& h) { return h.title == title; });
        SCOPED_TRACE(title.toStdString());
        root->router().setPage(SettingsPage::sound);
        scheduler->advance(SettingsRouter::highlightSeconds);
        root->router().openHit(hit);
        EXPECT_TRUE(waitUntil(lit, 2000));
    }

    // Once the checklist is done for good, its items lead to where the page still tells of them.
    realPages->flags.set(QString::fromLatin1(HomeModel::completeKey), true);
    ASSERT_TRUE(homeScrolls());
    // Confirms that this Home was built without the checklist. The four hits must still find a
    // target, now somewhere else on the page.
    ASSERT_EQ(qobject_cast<HomePage*>(root->pageView())->checklistCard(), nullptr);
    checked = 0;
    jumpToEach(true);
    EXPECT_EQ(checked, 4);

    delete root; // before the key status and the flags it reads
    root = nullptr;
}

// On a narrow window the tabs give way to the search button instead of lying under it: their
// insets shrink first, so down to 800 every title stays whole; narrower still, the titles are cut.
TEST_F(SettingsWindowTest, OnANarrowWindowTheTabsNarrowAndNeverGoUnderTheSearchButton)
{
    // The strip is tested without a root around it. The callback does nothing, but passing one is
    // what gives the strip its search button.
    SettingsFolderTabs tabs(SettingsPage::performance, [] { });
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    for (const int width : { 1040, 830, 800, 720, 560 }) {
        SCOPED_TRACE(width);
        tabs.resize(width, int(SettingsFolderTabs::height));
        QCoreApplication::processEvents();
        const QRect search = tabs.searchButton()->geometry();
        // Starts one gap short of the side padding, so the loop's check, x no less than end plus a
        // gap, asks the first tab to keep the padding and each later tab to keep its distance from
        // the one before.
        int end = int(Ink::pageSidePadding - Ink::tabGap);
        for (const SettingsPage page : SettingsPages::sidebarOrder()) {
            const QRect tab = tabs.tab(page)->geometry();
            EXPECT_GE(tab.x(), end + int(Ink::tabGap)) << rawValue(page).toStdString();
            end = tab.x() + tab.width();
            // The label's width is rounded up, because a tab given only the rounded-down width
            // would cut the last part of a fractional one. Below 800 the titles may be cut, so
            // this is not asked there.
            const qreal label = std::ceil(SettingsPageLabel::size(page).width());
            if (width >= 800) {
                EXPECT_GE(tab.width(), label + 2 * SettingsFolderTabs::minInset) << rawValue(page).toStdString();
            }
        }
        EXPECT_LE(end + int(Ink::space8), search.x()) << "the last tab runs under the search button";
        EXPECT_EQ(tabs.selectedFrame(), QRectF(tabs.tab(SettingsPage::performance)->geometry()));
        // At the full width nothing has to give way, so the inset must have its normal value. This
        // shows that the shrinking starts only when room is short.
        if (width >= 1040) {
            EXPECT_EQ(tabs.tabInset(), Ink::space12);
        }
    }
}

TEST(SettingsShelf, StraightWithoutAFrameWideEnoughElseRoundTheSelectedTab)
{
    const QRectF strip(0, 0, 400, 38);
    const auto points = [](const QPainterPath& path) {
        QList<QPointF> out;
        for (int i = 0; i < path.elementCount(); ++i)
            out << QPointF(path.elementAt(i));
        return out;
    };
    // The shelf is drawn at y 37, one above the strip's lower edge at 38. A selected frame that is
    // null, has no height or is at most 1 wide leaves no room for a rise, and the line stays
    // straight.
    const QList<QPointF> straight { { 0, 37 }, { 400, 37 } };
    for (const QRectF& gap : { QRectF(), QRectF(50, 8, 0, 30), QRectF(50, 8, 1, 30), QRectF(50, 8, 60, 0) })
        EXPECT_EQ(points(selectedTabShelfPath(strip, gap)), straight) << gap.width() << "x" << gap.height();
    // The line runs to the frame's left edge at 50, climbs to 9, one below the frame's top at 8,
    // crosses to 50 + 60 = 110, comes down again and goes on to the end of the strip.
    EXPECT_EQ(points(selectedTabShelfPath(strip, QRectF(50, 8, 60, 30))),
        QList<QPointF>({ { 0, 37 }, { 50, 37 }, { 50, 9 }, { 110, 9 }, { 110, 37 }, { 400, 37 } }));

    // Left open, the outline has four points and no line along the bottom. Closed, it gets a fifth
    // point, back where it started.
    EXPECT_EQ(points(folderTabPath(QRectF(10, 8, 40, 30), false)),
        QList<QPointF>({ { 10, 38 }, { 10, 8 }, { 50, 8 }, { 50, 38 } }));
    const QPainterPath closed = folderTabPath(QRectF(10, 8, 40, 30), true);
    EXPECT_EQ(closed.elementCount(), 5);
    EXPECT_EQ(QPointF(closed.elementAt(4)), QPointF(10, 38));

    // Before the first layout the strip has no frame to rise around.
    SettingsFolderTabs tabs(SettingsPage::home, {});
    EXPECT_TRUE(tabs.selectedFrame().isNull());
    // With an empty callback there is nothing for a search button to do, and none is made.
    EXPECT_EQ(tabs.searchButton(), nullptr);
}

TEST_F(SettingsWindowTest, ThePaddedColumnStopsAt920AndCentresItselfInAWiderArea)
{
    const struct {
        qreal width;
        bool gutter;
        QRectF column;
        QRectF content;
    } cases[] = {
        { 1200, false, { 140, 0, 920, 500 }, { 176, 28, 848, 436 } },
        { 1200, true, { 133, 0, 920, 500 }, { 169, 28, 848, 436 } },
        { 700, false, { 0, 0, 700, 500 }, { 36, 28, 628, 436 } },
        { 700, true, { 0, 0, 686, 500 }, { 36, 28, 614, 436 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + (c.gutter ? " gutter" : ""));
        // The column is at most 920 wide and centred in what the gutter leaves: (1200 - 920) / 2 =
        // 140, or with a gutter of 14, (1186 - 920) / 2 = 133. The content keeps 36 at the sides
        // and the bottom and 28 at the top, so 920 gives 848 across and 500 gives 436 down.
        const QRectF column = SettingsPageLayout::columnRect(QSizeF(c.width, 500), c.gutter);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(SettingsPageLayout::contentRect(column), c.content);
    }

    // A laid-out page stack places its header in that column.
    everyLook([&](ColorScheme scheme, qreal ratio) {
        SettingsPageStack wide(QStringLiteral("Sound"), std::nullopt, new QWidget);
        wide.resize(1200, 500);
        wide.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
        // Centred in the page's own width (the scroller's column stands beside it).
        const QWidget* layout = wide.pageLayout();
        const QPoint headerLeft = wide.header()->mapTo(layout, QPoint(0, 0));
        EXPECT_GE(layout->width(), 1200 - 14);
        EXPECT_EQ(wide.header()->width(), 848);
        // The space to the left of the header equals the space to its right, give or take one for
        // an odd remainder.
        EXPECT_NEAR(headerLeft.x(), layout->width() - headerLeft.x() - 848, 1);
        // No subtitle: the title alone, no gap below it.
        EXPECT_EQ(wide.header()->subtitleText(), nullptr);
        EXPECT_EQ(wide.header()->height(), wide.header()->titleText()->height());
        const QImage image = renderWidget(wide, ratio);
        EXPECT_EQ(pixelAt(image, { 100, 200 }), Ink::paper.resolve(scheme));
    });
}

TEST_F(SettingsWindowTest, ASectionShowsItsFooterAloneAsACaptionAndNothingWithout)
{
    SettingsSection both(QStringLiteral("Output"), QStringLiteral("Where tones play"), new QWidget);
    SettingsSection footer(std::nullopt, QStringLiteral("Where tones play"), new QWidget);
    SettingsSection neither(std::nullopt, std::nullopt, new QWidget);
    // The header's class depends on what it is given: with a title, the footer becomes the caption
    // of a section header; alone, it is a plain text in the caption's font; with neither, no
    // header widget exists, so callers must expect null.
    EXPECT_EQ(qobject_cast<InkSectionHeader*>(both.headerWidget())->captionText()->text(), "Where tones play");
    EXPECT_EQ(qobject_cast<InkText*>(footer.headerWidget())->text(), "Where tones play");
    EXPECT_EQ(qobject_cast<InkText*>(footer.headerWidget())->textFont(), InkFont::mono11());
    EXPECT_EQ(neither.headerWidget(), nullptr);
}

TEST_F(SettingsWindowTest, AnAppearanceSegmentWritesItsValueAlsoWhenAlreadySelected)
{
    // A QObject, so that the binding has a signal to listen to. The count of writes shows a write
    // that leaves the value as it was.
    struct Holder : QObject {
        AppAppearance value = AppAppearance::light;
        int writes = 0;
    } holder;
    QObject signalSource;
    // Reads and writes go straight to the holder, and its objectNameChanged signal serves as the
    // notice that the value has changed.
    Binding<AppAppearance> binding(&holder, [&] { return holder.value; },
        [&](const AppAppearance& v) {
            holder.value = v;
            ++holder.writes;
        },
        &QObject::objectNameChanged);
    InkAppearanceSegment segment(binding);
    segment.resize(300, segment.sizeHint().height());
    EXPECT_TRUE(segment.segment(AppAppearance::light)->isSelected());
    EXPECT_FALSE(segment.segment(AppAppearance::dark)->isSelected());
    // Light is already selected, so the value cannot show whether this click was passed on; the
    // count going to 1 does.
    segment.segment(AppAppearance::light)->click();
    EXPECT_EQ(holder.writes, 1);
    EXPECT_EQ(holder.value, AppAppearance::light);
    segment.segment(AppAppearance::dark)->click();
    EXPECT_EQ(holder.value, AppAppearance::dark);

    everyLook([&](ColorScheme scheme, qreal ratio) {
        holder.value = AppAppearance::light;
        // The value was set directly, past the binding, so the segment has to be told. Qt sends
        // objectNameChanged only for a name that differs, which is why the scheme and the ratio
        // are part of it.
        holder.setObjectName(QStringLiteral("changed-%1-%2").arg(int(scheme)).arg(ratio));
        const QImage image = renderWidget(segment, ratio);
        const QRect light = segment.segment(AppAppearance::light)->geometry();
        EXPECT_EQ(pixelAt(image, QPointF(light.topLeft()) + QPointF(3, 3)), Ink::buttonFill.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { 0.5, 10 }), Ink::border.resolve(scheme));
        // Half a point left of the light segment is the middle of the line that separates it from
        // its neighbour, drawn in the same colour as the outer border.
        EXPECT_EQ(pixelAt(image, QPointF(light.left() - 0.5, 10)), Ink::border.resolve(scheme));
    });
}
