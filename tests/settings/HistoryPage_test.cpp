/*
 * Tests the history page of the settings window against a real router, with fakes for the
 * pasteboard, workspace, clock and scheduler. A test fills `stored`, and `makePage` has the router
 * load it and builds a page whose query, focus request and selection are bound to that router.
 * From there a test acts as the user, with keys and mouse events on the page's widgets, or as the
 * window, through the router and `setSessions`. It then compares the router's state, the page's
 * model and what the page shows. Work done on a worker, such as folding long texts or reading a
 * sheet image, is waited for with `waitUntil` or kept back with `HeldWorkers`.
 */
#include "settings/pages/HistoryPage.h"

#include "app/AppNotifier.h"
#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkRows.h"
#include "design/InkText.h"
#include "settings/SettingsPageChrome.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSearch.h"
#include "support/FakePasteboard.h"
#include "support/FakeWorkspace.h"
#include "support/HeldWorkers.h"
#include "support/Looks.h"
#include "support/ManualScheduler.h"
#include "support/QtPrinters.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Without a url the session gets "/sessions/" plus its id, so "b" yields "/sessions/b". The
// preview comes from the same function the program offers for it, so it agrees with the transcript
// given here. A test that edits the transcript later leaves the preview as it was.
SessionSummary session(const QString& id, const QString& transcript, const QString& url = {})
{
    SessionSummary s;
    s.id = id;
    s.url = url.isEmpty() ? QStringLiteral("/sessions/") + id : url;
    s.transcript = transcript;
    s.preview = SessionSummary::previewLine(transcript);
    return s;
}

// A page bound to a real router, as the settings window builds it.
class HistoryPageTest : public LooksTest {
protected:
    // The default locale is fixed before a page exists, because the expected texts are written in
    // US English and numbers are grouped by it. With the machine's own locale the comparisons
    // would depend on where the tests run.
    void SetUp() override
    {
        LooksTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        scheduler = std::make_unique<ManualScheduler>(clock());
        SettingsRouter::Services services;
        services.clock = &clock();
        services.scheduler = scheduler.get();
        services.pasteboard = routerBoard;
        // Reads `stored` at the time of the call, so a test changes the list first and then calls
        // `reloadSessions` to have the router take it up.
        services.loadSessions = [this] { return stored; };
        services.notifier = &notifier;
        router = std::make_unique<SettingsRouter>(services);
    }
    // The page goes before the router, because its bindings call the router through a raw pointer.
    // The default locale is process-wide, so it is set back to the C locale for the tests that
    // follow.
    void TearDown() override
    {
        page.reset();
        router.reset();
        QLocale::setDefault(QLocale::c());
        LooksTest::TearDown();
    }

    // Builds a page over what `stored` holds now, and may be called again within a test. The new
    // page is constructed before the assignment destroys the old one, so for a moment both are
    // bound to the same router; a test that must not have that resets `page` first.
    HistoryPage& makePage(bool show = true)
    {
        router->reloadSessions();
        // The binding lambdas copy this raw pointer, so the router must outlive the page.
        // `TearDown` sees to that.
        SettingsRouter* r = router.get();
        HistoryPageBindings bindings {
            .reload = [r] { r->reloadSessions(); },
            .query = Binding<QString>(r, [r] { return r->historyQuery(); }, [r](const QString& q) { r->setHistoryQuery(q); },
                &SettingsRouter::historyQueryChanged),
            .focusSearch = Binding<bool>(r, [r] { return r->focusHistorySearch(); },
                [r](const bool& f) { r->setFocusHistorySearch(f); }, &SettingsRouter::focusHistorySearchChanged),
            .selectedID = Binding<std::optional<QString>>(r, [r] { return r->selectHistoryID(); },
                [r](const std::optional<QString>& id) { r->setSelectHistoryID(id); }, &SettingsRouter::selectHistoryIDChanged),
        };
        HistoryPageServices services;
        // Not the board the router was given, so what a test finds on `board` was put there
        // through the page's services.
        services.pasteboard = board;
        services.workspace = workspace;
        services.chordDisplay = QStringLiteral("Right Ctrl");
        // Looked up when the page asks for it, so a test sets `snapshot` before it calls
        // `makePage`.
        services.snapshotExpand = [this] { return snapshot; };
        page = std::make_unique<HistoryPage>(router->sessions(), bindings, services);
        page->resize(900, 640);
        // With `show` false neither the show nor the event processing happens, which leaves the
        // page built but not yet on screen. The hand-over test needs that state.
        if (show) {
            page->show();
            QCoreApplication::processEvents();
        }
        return *page;
    }
    std::optional<QString> expanded() { return page->model().expandedID(); }
    // The offset is added to the row's top left corner in viewport coordinates, so a test can aim
    // inside a row without knowing where it lies. A failed assertion here returns from this helper
    // alone and the test goes on, which is also why the helper must return void.
    void click(const QString& id, QPointF offsetFromRowTopLeft)
    {
        const QRect row = page->rowRect(id);
        ASSERT_TRUE(row.isValid()) << id.toStdString();
        QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, row.topLeft() + offsetFromRowTopLeft.toPoint());
        QCoreApplication::processEvents();
    }
    // The point (60, 20) lies in the row's text, clear of the Copy and Show buttons, so the click
    // folds or unfolds the row.
    void clickData(const QString& id) { click(id, { 60, 20 }); }

    // Members are destroyed in reverse order, so the page and the router, declared last, go before
    // the things they were handed. The router's services carry raw pointers to the scheduler and
    // the notifier, so keep those two above it.
    std::unique_ptr<ManualScheduler> scheduler;
    AppNotifier notifier;
    std::shared_ptr<FakePasteboard> routerBoard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    // The value of the snapshot switch as text; nullopt means it was not given.
    std::optional<QString> snapshot;
    QList<SessionSummary> stored;
    std::unique_ptr<SettingsRouter> router;
    std::unique_ptr<HistoryPage> page;
};

} // namespace

// With no sessions the search field and the list do not exist, rather than being hidden, so code
// using them must expect null. `setSessions` with a first session creates them on the page already
// shown.
TEST_F(HistoryPageTest, WithoutSessionsOnlyTheHeaderAndTheEmptyNoticeShow)
{
    makePage();
    EXPECT_EQ(page->searchField(), nullptr);
    EXPECT_EQ(page->list(), nullptr);
    auto* stack = page->findChild<SettingsPageStack*>();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->header()->titleText()->text(), "History");
    EXPECT_EQ(stack->header()->subtitleText()->text(), "Takes land here when you stop a session.");
    EXPECT_NE(page->findChild<InkDashedEmpty*>(), nullptr);
    // The key name is a parameter, so the notice follows whatever chord is set up.
    EXPECT_EQ(HistoryPageModel::emptyDetail("Right Ctrl"),
        "Press Right Ctrl — or Start on Home — for your first take. Transcripts land here when you stop.");

    // The first take arrives while the page is shown: the table replaces the notice.
    stored = { session("one", "first words") };
    router->reloadSessions();
    page->setSessions(router->sessions());
    ASSERT_NE(page->list(), nullptr);
    EXPECT_EQ(page->header()->subtitleText()->text(), "1 session on disk. Click a row to read the full transcript.");
}

// These labels come from static functions that take the locale and time zone as arguments, so no
// page is needed and the results do not hang on the machine's settings.
TEST_F(HistoryPageTest, LabelsCountAndDateTheSessions)
{
    EXPECT_EQ(HistoryPageModel::subtitle(2), "2 sessions on disk. Click a row to read the full transcript.");
    SessionSummary s = session("2026-12-16_10-02-00", "Hi");
    const QTimeZone utc = QTimeZone::utc();
    s.started = QDateTime(QDate(2026, 12, 16), QTime(10, 2), utc);
    // 75 seconds is one minute and fifteen, shown as "1:15" below.
    s.ended = s.started->addSecs(75);
    s.tiles = 1;
    s.words = 1;
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(HistoryPageModel::whenLabel(s, us, utc), "Dec 16 10:02");
    // Newer locale data puts a narrow no-break space (U+202F) before AM and PM where older data
    // has a plain one. Replacing it lets one expected text serve both.
    EXPECT_EQ(HistoryPageModel::detailLine(s, us, utc).replace(QChar(0x202F), ' '),
        "Dec 16, 2026, 10:02 AM · 1:15 · 1 tile · 1 word");
    // Zero takes the plural, as twelve does; the singular forms were checked above with one tile
    // and one word.
    s.tiles = 0;
    s.words = 12;
    EXPECT_TRUE(HistoryPageModel::detailLine(s, us, utc).endsWith("· 0 tiles · 12 words"));
    // Without a start the id stands in for the date. The duration falls to 0:00 although the end
    // is still set, since there is nothing to measure it from.
    s.started.reset();
    EXPECT_EQ(HistoryPageModel::whenLabel(s, us, utc), s.id);
    EXPECT_EQ(HistoryPageModel::detailLine(s, us, utc), s.id + " · 0:00 · 0 tiles · 12 words");

    // The index counts from one, so zero and negative numbers give nullopt. A plus sign is
    // accepted, but a leading blank or trailing letters are not: the whole text has to be the
    // number.
    for (const auto& [text, n] : std::vector<std::pair<QString, std::optional<qint64>>> {
             { "2", 2 }, { "+2", 2 }, { "-2", std::nullopt }, { "0", std::nullopt }, { " 2", std::nullopt },
             { "2x", std::nullopt }, { "", std::nullopt }, { "x", std::nullopt } })
        EXPECT_EQ(HistoryPageModel::parseExpandIndex(text), n) << text.toStdString();
}

// The matching ignores case but not accents: "CAFÉ" finds "un café noir" and leaves out "a plain
// cafe", while "cafe" does the opposite. If the filter hides the selected session, the first
// visible one is selected without being unfolded.
TEST_F(HistoryPageTest, TheSearchNarrowsTheRowsAndKeepsTheSelectionOnAVisibleOne)
{
    stored = { session("a", "un café noir"), session("b", "a plain cafe"), session("c", "nothing"),
        session("d", "x") };
    // Session "d" has "x" as its transcript, so a match on "LARGE" can only come from the model
    // name: the search covers more than the spoken text.
    stored[3].model = QStringLiteral("large-v3");
    makePage();
    const auto visibleIDs = [&] {
        QStringList ids;
        for (const auto& s : page->model().visibleSessions())
            ids.append(s.id);
        return ids;
    };
    EXPECT_EQ(router->selectHistoryID(), "a") << "the first row is chosen when the page comes on screen";
    EXPECT_EQ(expanded(), std::nullopt) << "without unfolding it";

    // A query of nothing but blanks filters nothing out.
    router->setHistoryQuery("   ");
    EXPECT_EQ(visibleIDs(), (QStringList { "a", "b", "c", "d" }));
    router->setHistoryQuery("CAFÉ");
    EXPECT_EQ(visibleIDs(), (QStringList { "a" }));
    router->setHistoryQuery("LARGE");
    EXPECT_EQ(visibleIDs(), (QStringList { "d" }));
    EXPECT_EQ(router->selectHistoryID(), "d") << "the hidden selection moves to the first visible row";
    EXPECT_EQ(expanded(), std::nullopt);

    // Typing in the field is the window's query.
    page->searchField()->clear();
    // The keys arrive one by one and the filter follows them: "caf" still fits both "a" and "b",
    // and the final "e" leaves "b", because "é" does not count as "e".
    QTest::keyClicks(page->searchField(), "cafe");
    EXPECT_EQ(router->historyQuery(), "cafe");
    EXPECT_EQ(visibleIDs(), (QStringList { "b" }));

    clickData("b");
    EXPECT_EQ(expanded(), "b");
    // With no row left there is nothing to move the selection to, so both the selection and the
    // unfolded row are cleared.
    router->setHistoryQuery("zzz");
    EXPECT_TRUE(visibleIDs().isEmpty());
    EXPECT_EQ(router->selectHistoryID(), std::nullopt);
    EXPECT_EQ(expanded(), std::nullopt);
    EXPECT_TRUE(page->findChild<InkText*>("historyNoMatches")->isVisible());
}

// A click on a row selects it and toggles it, while a selection set through the router unfolds the
// row on a page already shown.
TEST_F(HistoryPageTest, ClicksUnfoldOneRowAndAnOutsideSelectionUnfoldsItsRow)
{
    stored = { session("a", "alpha"), session("b", "beta"), session("c", "gamma") };
    makePage();
    ASSERT_EQ(router->selectHistoryID(), "a");

    // "a" is selected at this point, so the click has to change both the selection and the
    // unfolded row.
    clickData("b");
    EXPECT_EQ(expanded(), "b");
    EXPECT_EQ(router->selectHistoryID(), "b");
    ASSERT_NE(page->transcriptLabel(), nullptr);
    EXPECT_EQ(page->transcriptLabel()->text(), "beta");

    clickData("b");
    EXPECT_EQ(expanded(), std::nullopt);
    EXPECT_EQ(router->selectHistoryID(), "b") << "folding keeps the selection";

    clickData("a");
    clickData("c");
    EXPECT_EQ(expanded(), "c") << "one row at most is unfolded";

    router->setSelectHistoryID(QStringLiteral("a"));
    EXPECT_EQ(expanded(), "a") << "a selection from outside unfolds its row";

    // The window's find request focuses the field once.
    page->window()->activateWindow();
    // The page answers the request by writing false back through the binding, so the next request
    // is a change again and is noticed. The window was activated first because `hasFocus` needs an
    // active window.
    router->setFocusHistorySearch(true);
    EXPECT_FALSE(router->focusHistorySearch());
    EXPECT_TRUE(page->searchField()->hasFocus());
}

// Whether a picked session unfolds depends on when the pick arrives: before the page is on screen
// it is a starting value and the row stays folded, afterwards it unfolds the row.
TEST_F(HistoryPageTest, APaletteHandOverSelectsOnANewPageAndUnfoldsOnAShownOne)
{
    stored = { session("a", "alpha one"), session("b", "beta two"), session("c", "gamma three") };
    router->reloadSessions();
    SettingsSearchHit hit;
    hit.kind = SettingsSearchHit::Kind::history;
    hit.page = SettingsPage::history;
    hit.sessionID = QStringLiteral("b");
    hit.snippet = QStringLiteral("beta two");
    // The range is an offset and a length within the snippet, and the text it covers becomes the
    // query. Here {0, 4} of "beta two" gives "beta"; further down {6, 5} of "gamma three" gives
    // "three" and {5, 3} of "beta two" gives "two".
    hit.matchRange = SettingsSearchHit::Range { 0, 4 };
    router->openHit(hit);
    makePage();
    EXPECT_EQ(router->selectHistoryID(), "b");
    EXPECT_EQ(router->historyQuery(), "beta");
    EXPECT_EQ(page->searchField()->text(), "beta");
    EXPECT_EQ(expanded(), std::nullopt) << "a new page starts from the hand-over without unfolding";

    router->setHistoryQuery(QString());
    hit.sessionID = QStringLiteral("c");
    hit.snippet = QStringLiteral("gamma three");
    hit.matchRange = SettingsSearchHit::Range { 6, 5 };
    router->openHit(hit);
    EXPECT_EQ(router->historyQuery(), "three");
    EXPECT_EQ(expanded(), "c") << "the shown page unfolds it";

    // A query already typed that hides the picked session: the hit's own query comes first.
    for (const QString& typed : { QString("alpha"), QString("one") }) {
        // Both typed queries fit only "alpha one", so "b" is hidden and "a" is selected before the
        // hit opens.
        SCOPED_TRACE(typed.toStdString());
        page->searchField()->clear();
        QTest::keyClicks(page->searchField(), typed);
        ASSERT_EQ(router->historyQuery(), typed);
        ASSERT_EQ(router->selectHistoryID(), "a");
        hit.sessionID = QStringLiteral("b");
        hit.snippet = QStringLiteral("beta two");
        hit.matchRange = SettingsSearchHit::Range { 5, 3 };
        // The order inside the hand-over matters. Were the selection set first, "b" would be
        // selected while the typed query still hid it, and a hidden selection moves to the first
        // visible row.
        router->openHit(hit);
        EXPECT_EQ(router->historyQuery(), "two");
        EXPECT_EQ(page->searchField()->text(), "two");
        EXPECT_EQ(router->selectHistoryID(), "b");
        EXPECT_EQ(expanded(), "b") << "the picked session arrives unfolded";
    }

    // The window builds the page when the hit switches to it, before the selection arrives:
    // values that come before the page is on screen are its starting values.
    router->setHistoryQuery(QString());
    makePage(false);
    // The page is built but not shown, so this hit reaches its bindings between construction and
    // the first show.
    hit.sessionID = QStringLiteral("a");
    hit.snippet = QStringLiteral("alpha one");
    hit.matchRange = SettingsSearchHit::Range { 0, 5 };
    router->openHit(hit);
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(router->selectHistoryID(), "a");
    EXPECT_EQ(page->searchField()->text(), "alpha");
    EXPECT_EQ(expanded(), std::nullopt);
}

// `setSessions` looks for the selected id in the new list when the number of sessions has changed.
// With an equal count the selection is left alone, even if its session is gone.
TEST_F(HistoryPageTest, AReloadChecksTheSelectionOnlyWhenTheCountMoves)
{
    stored = { session("a", "alpha"), session("b", "beta") };
    makePage();
    ASSERT_EQ(router->selectHistoryID(), "a");
    // "x" takes the place of "a", so the count stays at two while the selected id is no longer in
    // the list.
    stored = { session("x", "new"), session("b", "beta") };
    router->reloadSessions();
    page->setSessions(router->sessions());
    EXPECT_EQ(router->selectHistoryID(), "a") << "same count: no check";
    // Now there are three. The check runs, does not find "a" and falls back to the first row, "x".
    stored.append(session("y", "more"));
    router->reloadSessions();
    page->setSessions(router->sessions());
    EXPECT_EQ(router->selectHistoryID(), "x");
    EXPECT_EQ(page->header()->subtitleText()->text(), "3 sessions on disk. Click a row to read the full transcript.");
}

// The value is a position among the visible rows, counted from one: "2" unfolds "b" and "+1"
// unfolds "a". With two rows "3" is past the end, and like text that is no number it unfolds
// nothing.
TEST_F(HistoryPageTest, TheSnapshotSwitchUnfoldsTheNthVisibleRowOnlyWhenValid)
{
    stored = { session("a", "alpha"), session("b", "beta") };
    for (const auto& [value, expect] : std::vector<std::pair<std::optional<QString>, std::optional<QString>>> {
             { "2", "b" }, { "+1", "a" }, { "0", std::nullopt }, { "3", std::nullopt }, { "two", std::nullopt },
             { std::nullopt, std::nullopt } }) {
        snapshot = value;
        // Cleared so that no round inherits a selection from the one before. The page then selects
        // the first row, "a", even when the switch unfolds "b".
        router->setSelectHistoryID(std::nullopt);
        makePage();
        EXPECT_EQ(expanded(), expect) << value.value_or("none").toStdString();
        EXPECT_EQ(router->selectHistoryID(), "a") << "the selection is not changed";
    }
}

// A query typed while the sessions' texts are not folded yet (the window has only just read
// them) leaves the fold to a worker: the rows stay as they were until it is done, then the
// filter leaves what its rule leaves.
TEST_F(HistoryPageTest, AQueryTypedBeforeTheTextsAreFoldedFiltersOnceAWorkerHasFoldedThem)
{
    // 56 characters repeated 40 times make 2,240 for each session, some 134,000 over sixty
    // sessions, which is enough text for the folding to be left to a worker.
    const QString words = QStringLiteral("notes from the harbour meeting on the quarterly numbers ").repeated(40);
    // Sessions whose number divides by three get the word searched for: 0, 3, up to 57, which is
    // 20 of the 60. Padding the number to two digits gives ids from "s00" to "s59".
    for (int i = 0; i < 60; ++i)
        stored.append(session(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), words + (i % 3 ? "plain" : "QUOKKA")));
    makePage();
    ASSERT_EQ(page->model().visibleSessions().size(), 60);
    // Created after the page is built, so the changes made while it was set up are not counted.
    QSignalSpy filtered(&page->model(), &HistoryPageModel::visibleSessionsChanged);
    // The window's own fold of this list may be done already: a list whose texts changed is not.
    QList<SessionSummary> readAgain = stored;
    for (SessionSummary& s : readAgain)
        s.transcript.prepend(QStringLiteral("edited "));
    page->setSessions(readAgain);
    // A precondition of the test: were these texts already folded, the filter could run at once
    // and the check below would prove nothing.
    ASSERT_FALSE(SettingsSearch::readyToSearch(readAgain));

    // Every worker held until the typing is judged, so the fold cannot end between two keys.
    HeldWorkers workers;
    QTest::keyClicks(page->searchField(), "quokka");
    EXPECT_EQ(page->model().visibleSessions().size(), 60) << "no filter before the texts are folded";
    workers.letGo();
    // The result comes in after the workers are released, so the test waits for the model's signal
    // before it reads the rows.
    ASSERT_TRUE(waitUntil([&] { return filtered.count() > 0; }));
    const QList<SessionSummary> visible = page->model().visibleSessions();
    EXPECT_EQ(visible.size(), 20);
    EXPECT_EQ(visible.first().id, "s00");
    EXPECT_EQ(page->list()->model()->rowCount(), 20) << "the rows follow";
    EXPECT_EQ(router->selectHistoryID(), "s00");
}

// A new list from the window (a read's batch, every document changed) keeps the table filtered and
// the unfolded row unfolded while a worker folds its texts: the rows shown stay, with their new
// summaries, and the filter then runs over the new list. A page that opens on a query before the
// texts are folded lists no session the query may leave out.
TEST_F(HistoryPageTest, ANewListKeepsTheFilterAndTheUnfoldedRowUntilItsTextsAreFolded)
{
    const QString words = QStringLiteral("notes from the harbour meeting on the quarterly numbers ").repeated(40);
    for (int i = 0; i < 60; ++i)
        stored.append(session(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), words + (i % 3 ? "plain" : "QUOKKA")));
    // Works on a copy and leaves `stored` as it is. Every transcript changes, so a fold made of
    // the earlier texts does not serve for the new list.
    const auto edited = [&](const QString& change) {
        QList<SessionSummary> list = stored;
        for (SessionSummary& s : list)
            s.transcript.prepend(change);
        return list;
    };
    makePage();
    QSignalSpy filtered(&page->model(), &HistoryPageModel::visibleSessionsChanged);
    router->setHistoryQuery("quokka");
    // The window's fold of this list may be done already, or a worker folds it now.
    ASSERT_TRUE(waitUntil([&] { return page->model().visibleSessions().size() == 20; }));
    // Three divides by three, so "s03" is among the 20 rows the query leaves.
    clickData("s03");
    ASSERT_EQ(expanded(), "s03");

    QList<SessionSummary> readAgain = edited("again ");
    // This session fits the query too. It must stay out of the rows until the filter has run over
    // the new list, which then shows 21 instead of 20.
    readAgain.append(session("s60", words + "QUOKKA")); // the count moves, as with a batch
    {
        HeldWorkers workers;
        // Drops the signals of the first filtering, so that the wait further down needs a new one.
        filtered.clear();
        page->setSessions(readAgain);
        ASSERT_FALSE(SettingsSearch::readyToSearch(readAgain));
        // While the workers are held, the 20 rows are the sessions that passed the last filter,
        // now with the texts of the new list. Showing the whole list instead would make the table
        // jump from 20 rows to 61 and back to 21.
        const QList<SessionSummary> visible = page->model().visibleSessions();
        EXPECT_EQ(visible.size(), 20) << "every session listed, unfiltered";
        EXPECT_TRUE(!visible.isEmpty() && visible.first().transcript.startsWith("again ")) << "the new summaries";
        EXPECT_EQ(page->list()->model()->rowCount(), 20);
        EXPECT_EQ(expanded(), "s03");
        EXPECT_EQ(router->selectHistoryID(), "s03");
    }
    ASSERT_TRUE(waitUntil([&] { return filtered.count() > 0; }));
    EXPECT_EQ(page->model().visibleSessions().size(), 21);
    EXPECT_EQ(page->list()->model()->rowCount(), 21);
    EXPECT_EQ(expanded(), "s03");
    EXPECT_EQ(router->selectHistoryID(), "s03");

    // A fresh page on a standing query, its texts not folded yet.
    page.reset();
    // Made from `stored`, which has 60 sessions and not the extra "s60", so the filter ends at 20
    // rows again. The router still holds the query "quokka".
    stored = edited("anew ");
    // Declared outside the block so that it is still there for the wait, but created inside it,
    // since the model to watch exists only after `makePage`.
    std::unique_ptr<QSignalSpy> filteredAnew;
    {
        HeldWorkers workers;
        makePage();
        filteredAnew = std::make_unique<QSignalSpy>(&page->model(), &HistoryPageModel::visibleSessionsChanged);
        EXPECT_TRUE(page->model().visibleSessions().isEmpty()) << "rows the query may leave out";
        EXPECT_EQ(page->findChild<InkText*>("historyNoMatches")->text(), "Searching…");
        // Here an empty table does not clear the selection, unlike a query that was answered with
        // no matches. Clearing it now would lose "s03" before the filter could confirm it.
        EXPECT_EQ(router->selectHistoryID(), "s03") << "the selection waits for the filter's answer";
    }
    ASSERT_TRUE(waitUntil([&] { return filteredAnew->count() > 0; }));
    EXPECT_EQ(page->model().visibleSessions().size(), 20);
    EXPECT_EQ(page->list()->model()->rowCount(), 20);
    EXPECT_FALSE(page->findChild<InkText*>("historyNoMatches")->isVisible());
    EXPECT_EQ(router->selectHistoryID(), "s03");
}

TEST_F(HistoryPageTest, CopyPutsTheSheetAndTranscriptOnThePasteboardAndShowRevealsTheFolder)
{
    QTemporaryDir dir;
    // Only this folder is created and given a sheet. The one for "none" does not exist, so copying
    // that session has to manage with the text alone.
    const QString withSheet = dir.filePath("with");
    QDir().mkpath(withSheet);
    QImage sheet(8, 6, QImage::Format_ARGB32);
    sheet.fill(Qt::blue);
    ASSERT_TRUE(sheet.save(withSheet + "/sheet.png"));
    stored = { session("with", "a transcript", withSheet), session("none", "only text", dir.filePath("none")) };
    makePage();
    // Looks through the items for a PNG and for text, because the two need not be on the same
    // item.
    const auto boardHolds = [&] {
        bool image = false;
        QString text;
        for (const PasteboardItem& item : board->items()) {
            image = image || item.data(PasteboardType::png).has_value();
            if (const auto t = item.data(PasteboardType::string))
                text = QString::fromUtf8(*t);
        }
        return std::pair(image, text);
    };
    const QRectF row(page->rowRect("none"));
    // `copyRect` works in viewport coordinates while `click` wants an offset within the row, hence
    // the subtraction. The offset is used for "with" as well, which relies on both rows being
    // folded and laid out alike.
    click("none", HistoryRowDelegate::copyRect(row).center() - row.topLeft());
    EXPECT_EQ(boardHolds(), std::pair(false, QStringLiteral("only text")));
    click("with", HistoryRowDelegate::copyRect(row).center() - row.topLeft());
    // The sheet is read on a worker.
    ASSERT_TRUE(waitUntil([&] { return boardHolds().first; }));
    // The wait was for the image, since the board held text from the first copy already. This
    // makes sure that the text now belongs to the same session as the image.
    EXPECT_EQ(boardHolds(), std::pair(true, QStringLiteral("a transcript")));
    EXPECT_EQ(expanded(), std::nullopt) << "the buttons do not unfold";

    click("with", HistoryRowDelegate::showRect(row).center() - row.topLeft());
    EXPECT_EQ(workspace->revealed, QStringList { withSheet });
}

// A transcript far beyond any spoken session (a stored answer of a few very long "words")
// unfolds as its beginning, in the height its label lays it out in, says it is cut, and Copy
// still takes it whole. A transcript of ordinary length is shown whole, with no such line.
TEST_F(HistoryPageTest, AHugeTranscriptUnfoldsAsItsBeginningSaysSoAndCopiesWhole)
{
    // 150 words of 20,000 letters, each with a numbered prefix and a blank after it, come to
    // 3,000,640 characters. The numbers make the words differ, so a piece from elsewhere in the
    // text would not pass for its beginning.
    QString huge;
    for (int i = 0; i < 150; ++i)
        huge += QStringLiteral("y%1").arg(i) + QString(20000, QLatin1Char('z')) + QLatin1Char(' ');
    const QString plain = QStringLiteral("a take of ordinary length");
    stored = { session("huge", huge), session("plain", plain) };
    makePage();

    clickData("huge");
    QLabel* label = page->transcriptLabel();
    ASSERT_NE(label, nullptr);
    const QString shown = label->text();
    // The two limits allow the cut to fall up to 199 characters short of the maximum, but not
    // beyond it.
    EXPECT_LE(shown.size(), HistoryPageModel::transcriptShownCharacters);
    EXPECT_GT(shown.size(), HistoryPageModel::transcriptShownCharacters - 200);
    EXPECT_TRUE(huge.startsWith(shown));
    // A wrapped label needs the height that belongs to its width; given less, its last lines would
    // be cut off inside the row.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    const auto notice = HistoryPageModel::cutNotice(huge);
    ASSERT_TRUE(notice);
    // The numbers are grouped by the default locale that `SetUp` fixed. The total counts the
    // stored text with its final blank, so it is one more than what Copy hands on.
    EXPECT_EQ(*notice,
        QStringLiteral("Shows the first %1 of %2 characters. Copy takes them all.")
            .arg(QLocale().toString(shown.size()), QLocale().toString(huge.size())));
    // The line saying so lies under the label, inside the row.
    const int noticeBottom = label->geometry().bottom() + int(Ink::space8) + QFontMetrics(InkFont::mono11()).height();
    // The notice is not part of the label, so the row must have room under it for the gap and one
    // line of the small font.
    EXPECT_GE(page->rowRect("huge").bottom(), noticeBottom);

    // Asked for after the unfolding, because the row's rectangle has changed with its height.
    const QRectF row(page->rowRect("huge"));
    click("huge", HistoryRowDelegate::copyRect(row).center() - row.topLeft());
    // Whole, as a copy hands any transcript on (trimmed); one this long is made ready on a worker.
    EXPECT_TRUE(waitUntil([&] { return board->string() == huge.trimmed(); }))
        << board->string().value_or(QString()).size() << " characters copied";

    clickData("plain");
    ASSERT_NE(page->transcriptLabel(), nullptr);
    EXPECT_EQ(page->transcriptLabel()->text(), plain);
    EXPECT_EQ(HistoryPageModel::cutNotice(plain), std::nullopt);
}

// One pair of real buttons serves the list: it is moved to the row under the pointer and hidden
// when the pointer leaves. The pointers fetched at the start therefore stay good while the buttons
// go from "a" to "b".
TEST_F(HistoryPageTest, TheRowUnderThePointerHasCopyAndShowButtonsThatHoverAndPress)
{
    stored = { session("a", "alpha"), session("b", "beta") };
    makePage();
    // Pointer movement is sent to a window that is really on screen, so the test waits for it to
    // be exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QWidget* viewport = page->list()->viewport();
    InkSecondaryButton* copyButton = page->rowCopyButton();
    InkSecondaryButton* showButton = page->rowShowButton();
    ASSERT_TRUE(copyButton && showButton);
    EXPECT_TRUE(copyButton->isHidden());
    // Both rectangles are taken once and used throughout, which holds as long as no row is
    // unfolded in this test.
    const QRectF rowA(page->rowRect("a"));
    const QRectF rowB(page->rowRect("b"));

    // Over a row, the buttons stand over its painted faces.
    QTest::mouseMove(viewport, (rowA.topLeft() + QPointF(60, 20)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return copyButton->isVisible(); }, 2000));
    // The painted face may lie on fractions of a pixel while a widget has whole ones, so the
    // button takes the smallest whole rectangle around the face.
    EXPECT_EQ(copyButton->geometry(), HistoryRowDelegate::copyRect(rowA).toAlignedRect());
    EXPECT_EQ(showButton->geometry(), HistoryRowDelegate::showRect(rowA).toAlignedRect());

    // On Copy: the design system's hover, with the pointing hand.
    QTest::mouseMove(viewport, HistoryRowDelegate::copyRect(rowA).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return copyButton->hover()->hoverActive(); }, 2000));
    EXPECT_TRUE(copyButton->hover()->holdsHand());
    EXPECT_EQ(copyButton->cursor().shape(), Qt::PointingHandCursor);
    // The hover is animated. Its lift is judged at the end, when the progress has reached 1; a
    // negative y is upwards.
    ASSERT_TRUE(waitUntil([&] { return copyButton->hover()->progress() == 1; }, 2000));
    EXPECT_LT(copyButton->hover()->liftOffset().y(), 0) << "the face rises";

    // Pressed it looks pressed; released, it copies that row.
    const QPoint middle = copyButton->rect().center();
    // Sent to the button itself, which now lies over the row, and not to the list's viewport as
    // `click` does.
    QTest::mousePress(copyButton, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(copyButton->isDown());
    QTest::mouseRelease(copyButton, Qt::LeftButton, {}, middle);
    EXPECT_FALSE(copyButton->isDown());
    EXPECT_EQ(board->string(), QStringLiteral("alpha"));
    EXPECT_EQ(expanded(), std::nullopt) << "the buttons do not unfold";

    // To the next row they follow; out of the list they go, and so does the hand.
    QTest::mouseMove(viewport, (rowB.topLeft() + QPointF(60, 20)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return showButton->geometry() == HistoryRowDelegate::showRect(rowB).toAlignedRect(); }, 2000));
    QTest::mouseMove(showButton, showButton->rect().center());
    ASSERT_TRUE(waitUntil([&] { return showButton->hover()->hoverActive(); }, 2000));
    QTest::mouseClick(showButton, Qt::LeftButton, {}, showButton->rect().center());
    // The url of "b", which proves that the button acts for the row it has moved to and not for
    // the one it first appeared on.
    EXPECT_EQ(workspace->revealed, QStringList { stored[1].url });
    QTest::mouseMove(page->searchField(), QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return showButton->isHidden() && copyButton->isHidden(); }, 2000));
    EXPECT_FALSE(showButton->hover()->holdsHand());
    // Checks that no hold on the pointing hand is left over, beyond the Show button's own.
    EXPECT_EQ(HandCursor::depth(), 0);
}

TEST_F(HistoryPageTest, DrawsTheHeaderRowTheHighlightBarAndThePlainTranscript)
{
    // One transcript looks like markup and the other is empty. The first must appear letter by
    // letter, which is why the label's format has to be plain text: automatic detection could take
    // the tags for formatting.
    stored = { session("a", "<img src=x> <b>bold</b> words"), session("b", "") };
    makePage();
    clickData("b");
    ASSERT_NE(page->transcriptLabel(), nullptr);
    EXPECT_EQ(page->transcriptLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->transcriptLabel()->text(), "No speech in this session.");
    // Clicked last so that "a" is the selected and unfolded row in the pictures below, with "b" as
    // the plain one to compare it with.
    clickData("a");
    EXPECT_EQ(page->transcriptLabel()->text(), "<img src=x> <b>bold</b> words");
    EXPECT_EQ(page->transcriptLabel()->textFormat(), Qt::PlainText);

    // The body runs once per look, so the expected colours are read from the tokens inside it and
    // follow the scheme in force.
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(*page, ratio);
        saveGallery(image, "history-page-" + look(scheme, ratio));
        QWidget* table = page->table();
        const QPointF origin = table->mapTo(page.get(), QPointF(0, 0));
        const qreal header = HistoryColumns::headerHeight;
        // The frame, the washed header and the ink line closing it at 28.
        EXPECT_TRUE(near(pixelAt(image, origin + QPointF(0.5, 10)), Ink::ink.current()));
        // The table's frame is 2 wide, so points within the header are measured from there: 4
        // further down is wash, and half a unit before the header's end is its closing line.
        EXPECT_TRUE(near(pixelAt(image, origin + QPointF(table->width() / 2.0, 2 + 4)), Ink::wash.current()));
        EXPECT_TRUE(near(pixelAt(image, origin + QPointF(table->width() / 2.0, 2 + header - 0.5)), Ink::ink.current()));
        // The selected row ("a", unfolded): washed, with the 2-wide bar at its leading edge.
        const QRect row = page->rowRect("a");
        // `rowRect` is in the viewport's coordinates and the picture is of the page, so the corner
        // has to be mapped.
        const QPointF rowOrigin = page->list()->viewport()->mapTo(page.get(), QPointF(row.topLeft()));
        EXPECT_TRUE(near(pixelAt(image, rowOrigin + QPointF(1, row.height() / 2.0)), Ink::ink.current()));
        // At 3 across the point is just past the bar, which covers 0 to 2, and 4 above the row's
        // lower edge it keeps clear of the text.
        EXPECT_TRUE(near(pixelAt(image, rowOrigin + QPointF(3, row.height() - 4)), Ink::wash.current()));
        // The other row is clear.
        const QRect other = page->rowRect("b");
        const QPointF otherOrigin = page->list()->viewport()->mapTo(page.get(), QPointF(other.topLeft()));
        EXPECT_TRUE(near(pixelAt(image, otherOrigin + QPointF(1, 8)), Ink::paper.current()));
        // Column widths: the header's labels start at their columns.
        const HistoryColumns::Layout l = HistoryColumns::layout(table->width() - 4 - Ink::scrollGutter);
        // The layout gets the width inside the frame, 2 off at either side, less the scroll
        // gutter. The date column is 140 wide and the text starts at 344.
        EXPECT_EQ(l.duration - l.when, 140);
        EXPECT_EQ(l.textLeft, 344);
    });
}

TEST_F(HistoryPageTest, TheSearchTextFollowsAThemeChange)
{
    stored = { session("a", "alpha words"), session("b", "beta") };
    useScheme(ColorScheme::light);
    makePage();
    QTest::keyClicks(page->searchField(), "a");
    page->searchField()->clearFocus(); // no text cursor in the way

    // Built in the light scheme; each look is switched to while the page is shown.
    everyLook([&](ColorScheme scheme, qreal ratio) {
        QCoreApplication::processEvents(); // windows take a new application palette from their queue
        QLineEdit* field = page->searchField();
        // The parent is rendered because the field's geometry is given in the parent's
        // coordinates, so it can be used on the picture without shifting.
        const QImage row = renderWidget(*field->parentWidget(), ratio);
        EXPECT_GT(countToward(row, QRectF(field->geometry()), Ink::fieldFill.current(), Ink::ink.current()), 10)
            << "typed text in the ink of the scheme";
    });
}

TEST_F(HistoryPageTest, APaletteJumpBringsItsSessionIntoViewOnANewPageAndOnAShownOne)
{
    // Three digits keep the ids equally long up to "s449".
    const auto id = [](int i) { return QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')); };
    const auto jump = [&](const QString& sessionID) {
        SettingsSearchHit hit;
        hit.kind = SettingsSearchHit::Kind::history;
        hit.page = SettingsPage::history;
        hit.sessionID = sessionID;
        // {3, 4} covers "the " in this snippet. Every transcript built below contains it, so the
        // query hides no row and the picked session has to be reached by scrolling.
        hit.snippet = QStringLiteral("of the walk");
        hit.matchRange = SettingsSearchHit::Range { 3, 4 };
        router->openHit(hit);
    };
    // The whole row must lie within the viewport. A row that cannot be found has an invalid
    // rectangle and counts as not in view.
    const auto inView = [&](const QString& sessionID) {
        const QRect row = page->rowRect(sessionID);
        return row.isValid() && page->list()->viewport()->rect().contains(row);
    };
    // Thirty sessions, and more than the list lays out in one batch.
    for (int count : { 30, 450 }) {
        SCOPED_TRACE(count);
        // The old page goes before the next round's jump, which would otherwise reach it as a
        // shown page.
        page.reset();
        stored.clear();
        for (int i = 0; i < count; ++i)
            stored.append(session(id(i), QStringLiteral("take %1 of the walk").arg(i)));
        router->reloadSessions();

        // The oldest, picked from another page: History is built on it, selected, folded, in view.
        const QString oldest = id(count - 1);
        // Comes before `makePage`, so the session is a starting value: it is scrolled to but stays
        // folded.
        jump(oldest);
        makePage();
        ASSERT_EQ(page->model().highlightedSession()->id, oldest);
        EXPECT_EQ(expanded(), std::nullopt);
        EXPECT_TRUE(waitUntil([&] { return inView(oldest); }, 2000)) << page->rowRect(oldest).top();

        // On the shown page: one near the top, then one far down, unfolded and in view.
        for (const QString& picked : { id(0), id(count * 2 / 3) }) {
            // The targets are number 0 and number 20 of 30, or 300 of 450. Unfolding is checked at
            // once, while the scrolling is given time, since a long list is laid out in batches.
            jump(picked);
            EXPECT_EQ(expanded(), picked);
            EXPECT_TRUE(waitUntil([&] { return inView(picked); }, 2000)) << picked.toStdString();
        }

        // The one already picked, once the list has been scrolled away from it: back into view.
        const QString again = id(count * 2 / 3);
        page->list()->verticalScrollBar()->setValue(0);
        ASSERT_TRUE(waitUntil([&] { return !inView(again); }, 2000));
        // The selected id is the same as before, so a page that reacted to a changed selection
        // alone would stay where it is. The row also has to remain unfolded, where a second click
        // on it would fold it.
        jump(again);
        EXPECT_EQ(expanded(), again);
        EXPECT_TRUE(waitUntil([&] { return inView(again); }, 2000)) << "picked again";
    }
}
