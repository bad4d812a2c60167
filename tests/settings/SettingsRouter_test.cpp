#include "settings/SettingsRouter.h"

#include "app/AppNotifier.h"
#include "documents/SessionDocument.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsSearch.h"
#include "support/FakePasteboard.h"
#include "support/HeldWorkers.h"
#include "support/ManualScheduler.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

SessionSummary summary(const QString& id, const QString& url = {}, const QString& transcript = {})
{
    SessionSummary s;
    s.id = id;
    s.url = url;
    s.transcript = transcript;
    return s;
}

// A router over a manual clock and scheduler, a private notifier, a fake pasteboard and a loader
// that hands out the test's list and counts its reads.
class SettingsRouterTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        scheduler = std::make_unique<ManualScheduler>(clock());
        SettingsRouter::Services services;
        services.clock = &clock();
        services.scheduler = scheduler.get();
        services.pasteboard = board;
        services.loadSessions = [this] {
            ++loads;
            return stored;
        };
        services.pendingPage = &pending;
        services.notifier = &notifier;
        router = std::make_unique<SettingsRouter>(services);
    }
    void TearDown() override
    {
        router.reset();
        PlatformTest::TearDown();
    }

    SettingsSearchHit settingHit(SettingsPage page, const QString& title)
    {
        SettingsSearchHit hit;
        hit.kind = SettingsSearchHit::Kind::setting;
        hit.page = page;
        hit.title = title;
        hit.highlightTitle = title;
        return hit;
    }

    std::unique_ptr<ManualScheduler> scheduler;
    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    AppNotifier notifier;
    std::optional<SettingsPage> pending;
    QList<SessionSummary> stored;
    int loads = 0;
    std::unique_ptr<SettingsRouter> router;
};

} // namespace

TEST_F(SettingsRouterTest, AppearingReadsTheSessionsAndTakesThePendingPageOnce)
{
    stored = { summary("a"), summary("b") };
    pending = SettingsPage::clipboard;
    router->appear();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(router->sessions().size(), 2);
    EXPECT_EQ(router->page(), SettingsPage::clipboard);
    EXPECT_FALSE(pending.has_value());

    // A later appearance without a request stays where the user went.
    router->setPage(SettingsPage::sound);
    router->appear();
    EXPECT_EQ(router->page(), SettingsPage::sound);
}

TEST_F(SettingsRouterTest, AShowingWithinHalfASecondOfAReadDoesNotReadAgain)
{
    QSignalSpy shown(router.get(), &SettingsRouter::windowShown);
    router->appear();
    ASSERT_EQ(loads, 1);
    clock().advance(0.3);
    Q_EMIT notifier.scrivoltSettingsShown();
    EXPECT_EQ(loads, 1);
    clock().advance(0.19);
    Q_EMIT notifier.scrivoltSettingsShown();
    EXPECT_EQ(loads, 1) << "0.49 s after the read";
    clock().advance(0.01);
    Q_EMIT notifier.scrivoltSettingsShown();
    EXPECT_EQ(loads, 2) << "0.5 s after the read";
    // The window refreshes its permissions and level on every showing, read or not.
    EXPECT_EQ(shown.count(), 3);
    EXPECT_DOUBLE_EQ(router->lastReloadAt().value, clock().monotonicSeconds());

    // A saved session reads again at once, however fresh the list.
    stored = { summary("new") };
    Q_EMIT notifier.scrivoltSessionsChanged();
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(router->sessions().size(), 1);
}

TEST_F(SettingsRouterTest, APageRequestClearsThePendingPageAndSelectsOnlyAnExactRawName)
{
    const struct {
        const char* raw;
        std::optional<SettingsPage> expected;
    } cases[] = {
        { "configuration", SettingsPage::configuration },
        { "General", std::nullopt },
        { "Configuration", std::nullopt },
        { "model ", std::nullopt },
        { "", std::nullopt },
        { "model", SettingsPage::model },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        router->setPage(SettingsPage::home);
        pending = SettingsPage::sound;
        Q_EMIT notifier.scrivoltSettingsSelectPage(QString::fromUtf8(c.raw));
        EXPECT_FALSE(pending.has_value());
        EXPECT_EQ(router->page(), c.expected.value_or(SettingsPage::home));
    }
}

TEST_F(SettingsRouterTest, ArrowsStepThroughTheTabOrderWithoutWrapping)
{
    const struct {
        SettingsPage from;
        PageMove move;
        SettingsPage expected;
    } cases[] = {
        { SettingsPage::home, PageMove::left, SettingsPage::home },
        { SettingsPage::home, PageMove::right, SettingsPage::appearance },
        { SettingsPage::clipboard, PageMove::right, SettingsPage::model },
        { SettingsPage::model, PageMove::right, SettingsPage::configuration },
        { SettingsPage::configuration, PageMove::left, SettingsPage::model },
        { SettingsPage::performance, PageMove::right, SettingsPage::performance },
        { SettingsPage::performance, PageMove::left, SettingsPage::sound },
        { SettingsPage::history, PageMove::up, SettingsPage::history },
        { SettingsPage::history, PageMove::down, SettingsPage::history },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.from).toStdString() + " " + std::to_string(int(c.move)));
        router->setPage(c.from);
        router->movePage(c.move);
        EXPECT_EQ(router->page(), c.expected);
    }
    // Not while the palette is shown.
    router->setPage(SettingsPage::history);
    router->setShowPalette(true);
    router->movePage(PageMove::right);
    EXPECT_EQ(router->page(), SettingsPage::history);
}

TEST_F(SettingsRouterTest, SelectingTheShownPageChangesNothing)
{
    QSignalSpy changed(router.get(), &SettingsRouter::pageChanged);
    router->selectPage(SettingsPage::home);
    EXPECT_EQ(changed.count(), 0);
    router->selectPage(SettingsPage::sound);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(router->page(), SettingsPage::sound);
}

TEST_F(SettingsRouterTest, FindFocusesTheHistorySearchThereAndOpensThePaletteElsewhere)
{
    router->setPage(SettingsPage::history);
    router->find();
    EXPECT_TRUE(router->focusHistorySearch());
    EXPECT_FALSE(router->showPalette());

    router->setPage(SettingsPage::sound);
    router->find();
    EXPECT_TRUE(router->showPalette());

    // With the palette up on History the keys stay with the palette.
    router->setFocusHistorySearch(false);
    router->setPage(SettingsPage::history);
    router->find();
    EXPECT_FALSE(router->focusHistorySearch());
    EXPECT_TRUE(router->showPalette());
}

TEST_F(SettingsRouterTest, ASettingHitOpensItsPageAndLightsItsRowForItsFullTime)
{
    router->openHit(settingHit(SettingsPage::configuration, "Launch at login"));
    EXPECT_EQ(router->page(), SettingsPage::configuration);
    EXPECT_EQ(router->highlightTitle(), QString("Launch at login"));
    scheduler->advance(1.39);
    EXPECT_EQ(router->highlightTitle(), QString("Launch at login"));
    scheduler->advance(0.02);
    EXPECT_FALSE(router->highlightTitle().has_value());

    // A hit without a row to light only switches.
    SettingsSearchHit page;
    page.page = SettingsPage::sound;
    router->openHit(page);
    EXPECT_EQ(router->page(), SettingsPage::sound);
    EXPECT_FALSE(router->highlightTitle().has_value());
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(SettingsRouterTest, ASecondJumpWithinTheHighlightKeepsItsOwnFullTime)
{
    for (const char* second : { "Theme", "Updates" }) {
        SCOPED_TRACE(second);
        router->openHit(settingHit(SettingsPage::appearance, "Theme"));
        scheduler->advance(1.0);
        router->openHit(settingHit(SettingsPage::configuration, second));
        // The first jump's time is up; the second has 1.0 s left.
        scheduler->advance(0.5);
        EXPECT_EQ(router->highlightTitle(), QString(second));
        scheduler->advance(0.89);
        EXPECT_EQ(router->highlightTitle(), QString(second));
        scheduler->advance(0.02);
        EXPECT_FALSE(router->highlightTitle().has_value());
    }
}

TEST_F(SettingsRouterTest, AHistoryHitSelectsItsSessionFillsTheQueryAndCopiesItsResult)
{
    QTemporaryDir dir;
    const QString withSheet = dir.filePath("with-sheet");
    const QString withoutSheet = dir.filePath("without-sheet");
    QDir().mkpath(withSheet);
    QDir().mkpath(withoutSheet);
    QImage sheet(8, 6, QImage::Format_ARGB32);
    sheet.fill(Qt::red);
    ASSERT_TRUE(sheet.save(withSheet + "/sheet.png"));
    stored = { summary("s1", withSheet, "alpha beta gamma"), summary("s2", withoutSheet, "only words") };
    router->reloadSessions();

    const struct {
        const char* name;
        QString session;
        std::optional<QString> snippet;
        std::optional<SettingsSearchHit::Range> range;
        QString expectedQuery; // after a query of "before"
        bool expectImage;
        QString expectedText;
    } cases[] = {
        { "range in the snippet", "s1", "…alpha beta gamma", SettingsSearchHit::Range { 7, 4 }, "beta", true,
            "alpha beta gamma" },
        { "range at the very end", "s2", "only words", SettingsSearchHit::Range { 5, 5 }, "words", false,
            "only words" },
        { "range past the end", "s1", "short", SettingsSearchHit::Range { 3, 5 }, "before", true, "alpha beta gamma" },
        { "negative location", "s1", "short", SettingsSearchHit::Range { -1, 2 }, "before", true, "alpha beta gamma" },
        { "no range", "s2", "only words", std::nullopt, "before", false, "only words" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board->clearContents();
        router->setPage(SettingsPage::home);
        router->setHistoryQuery("before");
        router->setFocusHistorySearch(true);
        SettingsSearchHit hit;
        hit.kind = SettingsSearchHit::Kind::history;
        hit.page = SettingsPage::history;
        hit.sessionID = c.session;
        hit.snippet = c.snippet;
        hit.matchRange = c.range;
        router->openHit(hit);
        // The sheet is read on a worker.
        ASSERT_TRUE(waitUntil([&] { return !board->items().empty(); }));

        EXPECT_EQ(router->page(), SettingsPage::history);
        EXPECT_EQ(router->selectHistoryID(), c.session);
        EXPECT_EQ(router->historyQuery(), c.expectedQuery);
        EXPECT_FALSE(router->focusHistorySearch());
        EXPECT_FALSE(router->highlightTitle().has_value());
        bool hasImage = false;
        QString text;
        for (const PasteboardItem& item : board->items()) {
            hasImage = hasImage || item.data(PasteboardType::png).has_value();
            if (const auto t = item.data(PasteboardType::string))
                text = QString::fromUtf8(*t);
        }
        EXPECT_EQ(hasImage, c.expectImage);
        EXPECT_EQ(text, c.expectedText);
    }
}

TEST_F(SettingsRouterTest, AHistoryHitForAGoneSessionOnlySwitchesAndSelects)
{
    router->reloadSessions(); // nothing stored
    const int before = board->changeCount();
    SettingsSearchHit hit;
    hit.kind = SettingsSearchHit::Kind::history;
    hit.page = SettingsPage::history;
    hit.sessionID = QString("gone");
    router->openHit(hit);
    EXPECT_EQ(router->page(), SettingsPage::history);
    EXPECT_EQ(router->selectHistoryID(), QString("gone"));
    EXPECT_EQ(board->changeCount(), before);

    // Without a session id nothing is selected.
    router->setSelectHistoryID(std::nullopt);
    router->setPage(SettingsPage::home);
    hit.sessionID.reset();
    router->openHit(hit);
    EXPECT_EQ(router->page(), SettingsPage::history);
    EXPECT_FALSE(router->selectHistoryID().has_value());
}

TEST(SettingsRouterStatus, StatusCells)
{
    const struct {
        QString status;
        std::optional<QString> hint;
        qsizetype sessions;
        bool reading;
        QStringList expected;
    } cases[] = {
        { "Recording", std::nullopt, 0, false, { "recording", "small.en_217MB", "0 sessions", "Right Ctrl" } },
        // A result waiting to be pasted: the hint, which names the keys to paste with
        { "", QString("Ready to paste: use the terminal's own paste keys"), 1, false,
            { "Ready to paste: use the terminal's own paste keys", "small.en_217MB", "1 session", "Right Ctrl" } },
        { "", QString(""), 2, false, { "idle", "small.en_217MB", "2 sessions", "Right Ctrl" } },
        { "", std::nullopt, 1000, false, { "idle", "small.en_217MB", "1000 sessions", "Right Ctrl" } },
        // The sessions still being read: a count so far, never a bare "0 sessions".
        { "", std::nullopt, 0, true, { "idle", "small.en_217MB", "reading sessions…", "Right Ctrl" } },
        { "", std::nullopt, 1, true, { "idle", "small.en_217MB", "1 session, reading…", "Right Ctrl" } },
        { "", std::nullopt, 4690, true, { "idle", "small.en_217MB", "4690 sessions, reading…", "Right Ctrl" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.join(", ").toStdString());
        EXPECT_EQ(SettingsRouter::statusCells(c.status, c.hint, "small.en_217MB", c.sessions, "Right Ctrl", c.reading),
            c.expected);
    }
    EXPECT_EQ(SettingsRouter::modelTitles({ "Tiny", "Small" }, { "mine" }, "small.en_217MB"),
        QStringList({ "Tiny", "Small", "mine", "small.en_217MB" }));
}

namespace {

class StoredSessionsTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        UserDefaults::standard().set(SessionsFolder::rootOverrideKey, root.path());
    }
    QString folder(const QString& name, std::optional<QString> startedAt = std::nullopt)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        if (startedAt) {
            SessionDocument d;
            d.startedAt = *startedAt;
            d.endedAt = *startedAt;
            d.coordinateSpace = SessionDocument::displayPointsSpace;
            QFile file(path + "/session.json");
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(d.encode());
        }
        return path;
    }
    static QStringList ids(const QList<SessionSummary>& sessions)
    {
        QStringList out;
        for (const SessionSummary& s : sessions)
            out << s.id;
        return out;
    }
    // A session of the given minute whose transcript is that many words.
    QString session(int minute, int words = 3)
    {
        const QString name = QStringLiteral("2025-03-01T10-%1-00").arg(minute, 2, 10, QLatin1Char('0'));
        const QString path = folder(name);
        SessionDocument d;
        d.startedAt = d.endedAt = QStringLiteral("2025-03-01T10:%1:00Z").arg(minute, 2, 10, QLatin1Char('0'));
        d.coordinateSpace = SessionDocument::displayPointsSpace;
        for (int i = 0; i < words; ++i)
            d.words.append({ QStringLiteral("word%1").arg(i), double(i), double(i) + 1 });
        QFile file(path + "/session.json");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(d.encode());
        return path;
    }
    // A router that reads the sessions root, as the settings window's does, through its own cache.
    std::unique_ptr<SettingsRouter> readingRouter()
    {
        SettingsRouter::Services services;
        services.clock = &clock();
        services.scheduler = &scheduler;
        services.cache = &cache;
        services.notifier = &notifier;
        return std::make_unique<SettingsRouter>(services);
    }
    // Every worker of the pool waits until the guard goes: nothing runs in the background meanwhile.
    auto holdTheWorkers()
    {
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int workers = pool.maxThreadCount();
        auto holding = std::make_shared<QSemaphore>();
        auto held = std::make_shared<QSemaphore>();
        for (int i = 0; i < workers; ++i)
            pool.start([holding, held] {
                holding->release();
                held->acquire();
            });
        holding->acquire(workers);
        return qScopeGuard([held, workers] { held->release(workers); });
    }

    QTemporaryDir scratch;
    QDir root { scratch.path() };
    ManualScheduler scheduler { clock() };
    SessionLibrary::SummaryCache cache;
    AppNotifier notifier;
};

} // namespace

TEST_F(StoredSessionsTest, OnlyVisibleFoldersNewestFirstUndatedLastEqualDatesInNameOrder)
{
    folder("2025-03-01T10-00-00");
    folder("undated-b");
    folder("2025-03-04T10-00-00");
    folder("same-z", QString("2025-03-02T09:00:00Z"));
    folder("same-a", QString("2025-03-02T09:00:00Z"));
    folder("undated-a");
    folder(".hidden-2025-03-09T10-00-00");
    QFile file(root.filePath("2025-03-08T10-00-00"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString elsewhere = scratch.path() + "-target-2025-03-07T10-00-00";
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, root.filePath("2025-03-07T10-00-00")));

    SessionLibrary::SummaryCache cache;
    const QList<SessionSummary> sessions = SettingsRouter::loadStoredSessions(cache);
    EXPECT_EQ(ids(sessions),
        QStringList({ "2025-03-04T10-00-00", "same-a", "same-z", "2025-03-01T10-00-00", "undated-a", "undated-b" }));
    QDir(elsewhere).removeRecursively();
}

TEST_F(StoredSessionsTest, ARootThatCannotBeMadeGivesNoSessions)
{
    // A folder cannot be made under a file.
    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults::standard().set(SessionsFolder::rootOverrideKey, root.filePath("file/sessions"));
    SessionLibrary::SummaryCache cache;
    const QList<SessionSummary> sessions = SettingsRouter::loadStoredSessions(cache);
    EXPECT_TRUE(sessions.isEmpty());
    EXPECT_EQ(SettingsRouter::sessionCount(sessions.size()), "0 sessions");
}

// After launch the stored sessions are read and their texts folded on a worker, so that the
// settings window's first search, whenever it opens, folds nothing; with no sessions folder yet,
// nothing is made.
TEST_F(StoredSessionsTest, TheStoredSessionsAreFoldedAheadOfTheWindow)
{
    const QString missing = root.filePath("not yet");
    UserDefaults::standard().set(SessionsFolder::rootOverrideKey, missing);
    SettingsRouter::foldStoredSessionsAhead().waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(missing));

    UserDefaults::standard().set(SessionsFolder::rootOverrideKey, root.path());
    // More text than a search folds itself.
    const QString sentence = QStringLiteral("the harbour notes before Friday ");
    for (int i = 0; i < 80; ++i) {
        const QString path = folder(QStringLiteral("2025-03-01T10-%1-00").arg(i, 2, 10, QLatin1Char('0')));
        SessionDocument d;
        d.startedAt = d.endedAt = QStringLiteral("2025-03-01T10:00:00Z");
        d.coordinateSpace = SessionDocument::displayPointsSpace;
        d.words = { { sentence.repeated(60) + QString::number(i), 0, 1 } };
        QFile file(path + "/session.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(d.encode());
    }
    ASSERT_FALSE(SettingsSearch::readyToSearch(SettingsRouter::loadStoredSessions()));
    SettingsRouter::foldStoredSessionsAhead().waitForFinished();
    EXPECT_TRUE(SettingsSearch::readyToSearch(SettingsRouter::loadStoredSessions()));
}

// The window's read runs on a worker: while every worker is held the window keeps what it shows,
// and the summaries arrive once one can read them, newest first, into the cache. A list read again
// unchanged is not told again, and a document read once is not decoded again.
TEST_F(StoredSessionsTest, TheWindowsReadRunsOnAWorkerAndTheCacheSparesTheNextOne)
{
    for (int minute = 0; minute < 30; ++minute)
        session(minute);
    auto router = readingRouter();
    QSignalSpy changed(router.get(), &SettingsRouter::sessionsChanged);
    QSignalSpy read(router.get(), &SettingsRouter::sessionsRead);
    {
        auto workers = holdTheWorkers();
        router->reloadSessions();
        EXPECT_TRUE(router->isReading());
        QCoreApplication::processEvents();
        EXPECT_TRUE(router->sessions().isEmpty()) << "read on the GUI thread";
    }
    ASSERT_TRUE(waitUntil([&] { return read.count() == 1; }, 10000));
    ASSERT_EQ(router->sessions().size(), 30);
    EXPECT_EQ(router->sessions().first().id, "2025-03-01T10-29-00");
    EXPECT_EQ(router->sessions().first().words, 3);
    EXPECT_EQ(cache.entries().size(), 30);
    const int told = int(changed.count());
    EXPECT_GE(told, 1);

    // The same words in another document of the same size and date: the cache answers, so the
    // document was not decoded again, and the list, unchanged, is not told again.
    const QString oldest = root.filePath("2025-03-01T10-00-00/session.json");
    const QDateTime modified = QFileInfo(oldest).lastModified();
    const qint64 size = QFileInfo(oldest).size();
    {
        QFile file(oldest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    {
        QFile file(oldest);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    router->reloadSessions();
    ASSERT_TRUE(waitUntil([&] { return read.count() == 2; }, 10000));
    EXPECT_EQ(router->sessions().last().words, 3);
    EXPECT_EQ(changed.count(), told);

    // A new session is read and told.
    session(45);
    router->reloadSessions();
    ASSERT_TRUE(waitUntil([&] { return read.count() == 3; }, 10000));
    EXPECT_EQ(router->sessions().size(), 31);
    EXPECT_EQ(router->sessions().first().id, "2025-03-01T10-45-00");
    EXPECT_EQ(changed.count(), told + 1);
}

// One read per showing: the shown notice during the appearance's read (however long it takes)
// reads nothing more. Saved sessions told during a read are read once, after it.
TEST_F(StoredSessionsTest, OneReadPerShowingAndOneMoreForSessionsSavedDuringIt)
{
    session(1);
    auto router = readingRouter();
    QSignalSpy read(router.get(), &SettingsRouter::sessionsRead);
    {
        auto workers = holdTheWorkers();
        router->appear();
        clock().advance(2);
        Q_EMIT notifier.scrivoltSettingsShown();
    }
    ASSERT_TRUE(waitUntil([&] { return read.count() >= 1 && !router->isReading(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(read.count(), 1);
    EXPECT_EQ(router->sessions().size(), 1);

    {
        auto workers = holdTheWorkers();
        router->reloadSessions();
        session(2);
        Q_EMIT notifier.scrivoltSessionsChanged();
        session(3);
        Q_EMIT notifier.scrivoltSessionsChanged();
    }
    ASSERT_TRUE(waitUntil([&] { return read.count() >= 3 && !router->isReading(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(read.count(), 3);
    EXPECT_EQ(router->sessions().size(), 3);
}

// The exit waits for the workers: a read under way when the application is about to quit ends
// at its next document instead of decoding the rest.
TEST_F(StoredSessionsTest, AReadUnderWayEndsWhenTheApplicationIsAboutToQuit)
{
    for (int minute = 0; minute < 20; ++minute)
        session(minute);
    auto router = readingRouter();
    {
        auto workers = holdTheWorkers();
        router->reloadSessions();
        ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    }
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(cache.entries().isEmpty()) << cache.entries().size() << " documents decoded after the quit";
    EXPECT_TRUE(router->sessions().isEmpty());
}

// Neither full read of the sessions root waits for another under way: on a machine of two cores
// the two would fill the pool, and a stopped dictation's writes would wait for the whole read.
// The fold ahead leaves the reading to the read under way; the window's reads beside it.
TEST_F(StoredSessionsTest, AReadOfTheSessionsNeverWaitsForAnotherUnderWay)
{
    session(1);
    auto router = readingRouter();
    QSignalSpy read(router.get(), &SettingsRouter::sessionsRead);
    {
        QMutexLocker underWay(&SettingsRouter::storedSessionsReading());
        QFuture<void> fold = SettingsRouter::foldStoredSessionsAhead();
        EXPECT_TRUE(waitUntil([&] { return fold.isFinished(); }, 10000)) << "the fold ahead waited";
        router->reloadSessions();
        EXPECT_TRUE(waitUntil([&] { return read.count() == 1; }, 10000)) << "the window's read waited";
        EXPECT_EQ(router->sessions().size(), 1);
    }
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
}

// A large old document takes seconds to decode: the newer sessions are told before it is begun,
// and the window says it is still reading until it is done.
TEST_F(StoredSessionsTest, TheNewerSessionsAreToldWhileALargeOldDocumentIsStillRead)
{
    session(0, 40000); // over a megabyte
    for (int minute = 1; minute <= 3; ++minute)
        session(minute);
    auto router = readingRouter();
    QList<std::pair<qsizetype, bool>> told; // the count told, and whether reading was said with it
    QObject::connect(router.get(), &SettingsRouter::sessionsChanged, router.get(),
        [&] { told.append({ router->sessions().size(), router->showsReading() }); });
    QSignalSpy read(router.get(), &SettingsRouter::sessionsRead);
    router->reloadSessions();
    EXPECT_TRUE(router->showsReading()) << "nothing read yet";
    ASSERT_TRUE(waitUntil([&] { return read.count() == 1; }, 60000));
    // A loaded machine may tell a list of fewer newer ones first.
    ASSERT_GE(told.size(), 2);
    EXPECT_TRUE(told.contains(std::pair<qsizetype, bool> { 3, true })) << "the newer three before the large one";
    EXPECT_EQ(told.last(), (std::pair<qsizetype, bool> { 4, false }));
    for (qsizetype i = 0; i + 1 < told.size(); ++i)
        EXPECT_TRUE(told[i].second) << "a list told before the end says it is still reading";
    EXPECT_EQ(ids(router->sessions()).first(), "2025-03-01T10-03-00");
    EXPECT_FALSE(router->showsReading());
}

// Another sessions folder during a read ends that read: the old folder's list goes at once, none
// of its read is told, the window says it is reading until the new folder is read, and a fold
// ahead of the old folder ends too.
TEST_F(StoredSessionsTest, AnotherSessionsFolderEndsTheReadUnderWayAndShowsTheNewOneAtOnce)
{
    for (int minute = 0; minute < 5; ++minute)
        session(minute);
    QTemporaryDir other;
    auto router = readingRouter();
    QSignalSpy read(router.get(), &SettingsRouter::sessionsRead);
    router->reloadSessions();
    ASSERT_TRUE(waitUntil([&] { return read.count() == 1; }, 10000));
    ASSERT_EQ(router->sessions().size(), 5);

    QList<QStringList> told;
    QObject::connect(router.get(), &SettingsRouter::sessionsChanged, router.get(), [&] { told << ids(router->sessions()); });
    {
        HeldWorkers workers;
        session(5); // the old folder's read has something new to tell
        router->reloadSessions();
        ASSERT_TRUE(router->isReading());
        QFuture<void> fold = SettingsRouter::foldStoredSessionsAhead();
        cache.replaceEntries({});
        SessionLibrary::SummaryCache::shared().replaceEntries({});
        UserDefaults::standard().set(SessionsFolder::rootOverrideKey, other.path());
        QDir().mkpath(other.filePath("2026-12-16T09-00-00"));
        router->reloadSessions();
        EXPECT_TRUE(router->sessions().isEmpty()) << "the old folder's list stayed";
        EXPECT_TRUE(router->showsReading());
        workers.letGo();
        ASSERT_TRUE(waitUntil([&] { return fold.isFinished(); }, 10000));
        EXPECT_TRUE(SessionLibrary::SummaryCache::shared().entries().isEmpty()) << "the fold ahead read the old folder";
    }
    ASSERT_TRUE(waitUntil([&] { return !router->isReading() && read.count() >= 2; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ids(router->sessions()), QStringList { "2026-12-16T09-00-00" });
    for (const QStringList& list : told)
        EXPECT_FALSE(list.contains("2025-03-01T10-05-00")) << list.join(", ").toStdString();
    EXPECT_FALSE(router->showsReading());
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
}

// After every document changed at once (a restore), the read decodes them all again: every list it
// tells holds every session, the unchanged summary standing in until the new one is read.
TEST_F(StoredSessionsTest, AReReadAfterEveryDocumentChangedTellsNoShorterList)
{
    for (int minute = 0; minute < 40; ++minute)
        session(minute);
    session(59, 120000); // the newest, megabytes: read last, after a list is told
    auto router = readingRouter();
    QSignalSpy read(router.get(), &SettingsRouter::sessionsRead);
    router->reloadSessions();
    ASSERT_TRUE(waitUntil([&] { return read.count() == 1; }, 60000));
    ASSERT_EQ(router->sessions().size(), 41);

    for (int minute = 0; minute < 40; ++minute)
        session(minute, 4);
    session(59, 120001);
    QList<qsizetype> told;
    QObject::connect(router.get(), &SettingsRouter::sessionsChanged, router.get(),
        [&] { told << router->sessions().size(); });
    router->reloadSessions();
    ASSERT_TRUE(waitUntil([&] { return read.count() == 2; }, 60000));
    ASSERT_GE(told.size(), 2) << "a list was told before the large document was read";
    for (const qsizetype count : told)
        EXPECT_EQ(count, 41);
    EXPECT_EQ(router->sessions().first().words, 120001);
    EXPECT_EQ(router->sessions().last().words, 4);
}
