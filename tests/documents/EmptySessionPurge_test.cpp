/*
 * These tests cover the removal of session folders that hold nothing worth keeping. They build
 * folders under a temporary sessions root, run the purge, and compare both its count and the names
 * left behind. The first group calls purgeEmptySessionFolders directly and checks which folders it
 * may touch. The later ones go through purgeEmptySessionsOnce, which runs on a worker, remembers
 * in the user defaults that it is done, and tells the session lists. The last tests stop a purge
 * part way and check that whatever was not judged stays.
 */
#include "app/AppNotifier.h"
#include "documents/EmptySessionPurge.h"
#include "documents/SessionDocument.h"
#include "documents/SessionsFolder.h"
#include "documents/StoredDocumentRead.h"
#include "platform/UserDefaults.h"
#include "support/HeldWorkers.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace tolvane;

namespace {

// Gives each test its own sessions root inside a temporary folder, so that a purge under test
// works on folders the test made.
class EmptySessionPurgeTest : public test::PlatformTest {
protected:
    // The order matters: the base class comes first because platform() is used next, and the
    // override must be in the defaults before ensureRoot() is asked for the root.
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().defaults->set(SessionsFolder::rootOverrideKey, scratch.filePath("Sessions"));
        root = SessionsFolder::ensureRoot();
    }

    // The new folder is stamped with the present time. A direct purge with default bounds removes
    // it all the same if it is empty; tests of the launch's purge use earlierSession() for folders
    // that should go.
    QString session(const QString& name)
    {
        const QString path = QDir(root).filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Makes missing parent folders, so a test can name a file such as frames/01.png in one step. A
    // failed ASSERT leaves only this helper, not the calling test, though the test is still marked
    // as failed.
    static void writeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Encodes a complete document in which only the words, the number of groups and the failure
    // text vary, the three inputs that isSessionEmpty() takes.
    static QByteArray document(QList<TimedWord> words, int groups, std::optional<QString> failure)
    {
        SessionDocument d;
        d.startedAt = "2025-03-01T13:05:09Z";
        d.endedAt = "2025-03-01T13:05:19Z";
        d.coordinateSpace = SessionDocument::displayPointsSpace;
        d.words = words;
        d.transcriptionError = failure;
        for (int i = 1; i <= groups; ++i)
            {
            GroupDocument g;
            g.index = i;
            g.frame = "frames/01.png";
            d.groups.append(g);
        }
        return d.encode();
    }

    // Made an hour before the purge began, as the folders of earlier runs were.
    static void madeEarlier(const QString& path)
    {
        const QDateTime earlier = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // utimes() expects the access time first and the modification time second.
        const timeval times[2] = { { time_t(earlier.toSecsSinceEpoch()), 0 }, { time_t(earlier.toSecsSinceEpoch()), 0 } };
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
    // The stamp is set after the folder is made, since making it sets the time to now.
    QString earlierSession(const QString& name)
    {
        const QString path = session(name);
        madeEarlier(path);
        return path;
    }

    // The purge's count once its worker is done and the GUI thread has taken its answer.
    static int purged(QFuture<int> purging)
    {
        EXPECT_TRUE(test::waitUntil([&] { return purging.isFinished(); }, 60000));
        // Its continuation on the GUI thread has run once the future it makes is finished.
        return purging.result();
    }
    // Lets the same checks accept a purge that returns its count directly instead of a future.
    static int purged(int count) { return count; }

    // Hidden and system entries are listed as well, so dot folders and links cannot go unnoticed.
    // The result is sorted by name, so expected lists must be in that order too.
    QStringList remaining() const
    {
        return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Deletes itself and its contents when the fixture is destroyed.
    QTemporaryDir scratch;
    QString root;
};

} // namespace

TEST(IsSessionEmpty, Rule)
{
    const QList<TimedWord> hello { { "Hello", 0, 1 }, { "world", 1, 2 } };
    // One captured group is enough to keep a session, even without words or a failure.
    EXPECT_FALSE(isSessionEmpty({}, 1, std::nullopt));
    EXPECT_TRUE(isSessionEmpty({}, 0, std::nullopt));
    EXPECT_FALSE(isSessionEmpty(hello, 0, std::nullopt));
    // Words are judged by what remains after cleaning: a noise marker and a blank leave nothing,
    // so the session counts as empty although its list has two entries.
    EXPECT_TRUE(isSessionEmpty({ { "[BLANK_AUDIO]", 0, 1 }, { " ", 1, 2 } }, 0, std::nullopt));
    EXPECT_FALSE(isSessionEmpty({}, 0, QStringLiteral("Model missing.")));
    // A failure made only of white space counts as none.
    EXPECT_TRUE(isSessionEmpty({}, 0, QStringLiteral(" \n ")));
}

TEST_F(EmptySessionPurgeTest, JudgesEachFolderByDocumentOrFrames)
{
    const QString removedByDocument = session("2025-03-01T10-00-00");
    writeFile(removedByDocument + "/session.json", document({}, 0, std::nullopt));
    writeFile(session("2025-03-01T10-00-01") + "/session.json", document({}, 0, QStringLiteral("Server down.")));
    writeFile(session("2025-03-01T10-00-02") + "/session.json", document({}, 0, QStringLiteral("   ")));
    writeFile(session("2025-03-01T10-00-03") + "/session.json", document({ { "[BLANK_AUDIO]", 0, 1 } }, 0, {}));
    writeFile(session("2025-03-01T10-00-04") + "/session.json", document({ { "hi", 0, 1 } }, 0, {}));
    writeFile(session("2025-03-01T10-00-05") + "/session.json", document({}, 1, {}));
    // Without a (readable) document, PNG frames decide.
    writeFile(session("2025-03-01T10-00-06") + "/frames/01.png");
    // The extension is matched without regard to case, so this folder is kept.
    writeFile(session("2025-03-01T10-00-07") + "/frames/01.PNG");
    writeFile(session("2025-03-01T10-00-08") + "/frames/notes.txt");
    QDir().mkpath(session("2025-03-01T10-00-09") + "/frames");
    session("2025-03-01T10-00-10");
    const QString undecodable = session("2025-03-01T10-00-11");
    // Valid JSON, but required keys are missing, so decoding fails and the frames decide. This
    // folder has a PNG and stays; the one ending in 12 has the same document and no frames, and
    // goes.
    writeFile(undecodable + "/session.json", "{\"version\": 1}");
    writeFile(undecodable + "/frames/02.png");
    writeFile(session("2025-03-01T10-00-12") + "/session.json", "{\"version\": 1}");

    QSignalSpy changed(&AppNotifier::shared(), &AppNotifier::scrivoltSessionsChanged);
    // The folders ending in 00, 02, 03, 09, 10 and 12 go: an empty document, a blank failure, only
    // noise, an empty frames folder, nothing at all, and an unreadable document without frames.
    EXPECT_EQ(purgeEmptySessionFolders(root), 6);
    // 08 holds a file the app never writes.
    EXPECT_EQ(remaining(),
        (QStringList { "2025-03-01T10-00-01", "2025-03-01T10-00-04", "2025-03-01T10-00-05", "2025-03-01T10-00-06",
            "2025-03-01T10-00-07", "2025-03-01T10-00-08", "2025-03-01T10-00-11" }));
    EXPECT_EQ(changed.count(), 0) << "only the once-per-user entry point tells the lists";
}

TEST_F(EmptySessionPurgeTest, KeepsRecordingsLinksAndAnythingNotNamedLikeASession)
{
    // A session whose write failed still holds its recording.
    writeFile(session("2025-03-01T10-00-00") + "/audio.m4a", QByteArray(1024, 'a'));
    // An empty recording is nothing to keep.
    writeFile(session("2025-03-01T10-00-01") + "/audio.m4a", QByteArray());
    // A numeric suffix still makes a session name, unlike the "-copy" below.
    writeFile(session("2025-03-01T10-00-02-2") + "/audio.m4a", QByteArray());
    // Not sessions: other folders, plain files, hidden entries, links.
    session("Photos");
    session("2025-03-01T10-00-03-copy");
    session(".2025-03-01T10-00-04");
    // The name fits, but it is a plain file and not a folder.
    writeFile(QDir(root).filePath("2025-03-01T10-00-05"));
    const QString outside = scratch.filePath("outside/2025-03-01T10-00-06");
    QDir().mkpath(outside);
    // The link has a session's name but leads to a folder outside the root, so following it would
    // put the user's files at risk.
    ASSERT_TRUE(QFile::link(QFileInfo(outside).absolutePath(), QDir(root).filePath("2025-03-01T10-00-07")));

    // Only the two folders with an empty recording go.
    EXPECT_EQ(purgeEmptySessionFolders(root), 2);
    EXPECT_EQ(remaining(),
        (QStringList { ".2025-03-01T10-00-04", "2025-03-01T10-00-00", "2025-03-01T10-00-03-copy",
            "2025-03-01T10-00-05", "2025-03-01T10-00-07", "Photos" }));
    EXPECT_TRUE(QFileInfo(outside).isDir());
}

TEST_F(EmptySessionPurgeTest, RemovesOnlyFoldersHoldingNothingButWhatTheAppWrites)
{
    const QByteArray empty = document({}, 0, std::nullopt);
    // Everything the app writes into an empty session, a frame write cut short included.
    const QString appOnly = session("2025-03-01T10-00-00");
    writeFile(appOnly + "/session.json", empty);
    writeFile(appOnly + "/session.md", "# Session");
    writeFile(appOnly + "/audio.m4a", QByteArray());
    // A hidden name alone does not keep a folder: this is the form of an unfinished frame, while
    // the .keep file below is not the app's.
    writeFile(appOnly + "/frames/.01.png.3.part");
    // The target for a link below; it must still be there at the end.
    const QString outside = scratch.filePath("outside.txt");
    writeFile(outside);

    struct Case {
        const char* name;
        std::function<void(const QString&)> add;
    };
    // Every folder here also gets an empty document, so the one added entry is the only thing that
    // can save it. The kind of entry counts as well as its name: a folder called 01.png or a link
    // called session.md is not something the app wrote.
    const QList<Case> kept {
        { "a file of the user's", [&](const QString& f) { writeFile(f + "/notes.txt"); } },
        { "a hidden file", [&](const QString& f) { writeFile(f + "/.keep"); } },
        { "a folder of the user's", [&](const QString& f) { QDir().mkpath(f + "/drafts"); } },
        { "a file of the user's among the frames", [&](const QString& f) { writeFile(f + "/frames/notes.txt"); } },
        { "a folder among the frames", [&](const QString& f) { QDir().mkpath(f + "/frames/01.png"); } },
        { "a link in the place of an app file",
            [&](const QString& f) { ASSERT_TRUE(QFile::link(outside, f + "/session.md")); } },
        { "a link in the place of the frames",
            [&](const QString& f) { ASSERT_TRUE(QFile::link(scratch.path(), f + "/frames")); } },
    };
    QStringList keptNames;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // The number is padded to two digits, so the names sort in the order of the cases and
        // keptNames can be compared with remaining() directly.
        const QString name = QStringLiteral("2025-03-01T11-00-%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString folder = session(name);
        writeFile(folder + "/session.json", empty);
        kept[i].add(folder);
        keptNames << name;
    }

    EXPECT_EQ(purgeEmptySessionFolders(root), 1);
    EXPECT_EQ(remaining(), keptNames);
    // Both link targets must survive. The second is the scratch folder, which contains the
    // sessions root itself.
    EXPECT_TRUE(QFileInfo(outside).isFile());
    EXPECT_TRUE(QFileInfo(scratch.path()).isDir());
}

TEST_F(EmptySessionPurgeTest, NeverPurgesHomeDocumentsOrTheFileSystemRoot)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString inDocuments = QDir(documents).filePath("2025-03-01T10-00-00");
    const QString inHome = QDir::home().filePath("2025-03-01T10-00-00");
    // Both places get an empty folder with a session's name, which an ordinary root would lose.
    // The zero counts therefore show that the root itself was refused.
    QDir().mkpath(inDocuments);
    QDir().mkpath(inHome);
    EXPECT_EQ(purgeEmptySessionFolders(documents), 0);
    EXPECT_EQ(purgeEmptySessionFolders(QDir::homePath()), 0);
    // The same folder spelled differently: the path has to be resolved before it is compared, or
    // the check would miss it.
    EXPECT_EQ(purgeEmptySessionFolders(documents + "/../Documents/"), 0);
    EXPECT_EQ(purgeEmptySessionFolders("/"), 0);
    EXPECT_TRUE(QFileInfo(inDocuments).isDir());
    EXPECT_TRUE(QFileInfo(inHome).isDir());
}

TEST_F(EmptySessionPurgeTest, RunsOncePerUserAndTellsTheListsWhenItRemovedAny)
{
    UserDefaults& defaults = *platform().defaults;
    earlierSession("2025-03-01T10-00-00");
    earlierSession("2025-03-01T10-00-01");
    QSignalSpy changed(&AppNotifier::shared(), &AppNotifier::scrivoltSessionsChanged);

    // The second argument forces a run even when the flag is already set; with false the flag
    // decides.
    EXPECT_EQ(purged(purgeEmptySessionsOnce(defaults, false)), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(defaults.typedBool(purgedEmptyKey), true);

    // A removable folder is added, so a count of 0 next can only mean that the purge was skipped.
    earlierSession("2025-03-01T10-00-02");
    EXPECT_EQ(purged(purgeEmptySessionsOnce(defaults, false)), 0);
    EXPECT_EQ(remaining().size(), 1) << "skipped: nothing listed or removed";

    EXPECT_EQ(purged(purgeEmptySessionsOnce(defaults, true)), 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(purged(purgeEmptySessionsOnce(defaults, true)), 0);
    EXPECT_EQ(changed.count(), 2) << "nothing removed, nothing posted";
    EXPECT_EQ(defaults.typedBool(purgedEmptyKey), true);
}

TEST_F(EmptySessionPurgeTest, RootThatCannotBeMadeStillSetsTheFlag)
{
    UserDefaults& defaults = *platform().defaults;
    // A plain file stands where a parent folder of the root would have to be, so the root cannot
    // be created.
    writeFile(scratch.filePath("file"));
    defaults.set(SessionsFolder::rootOverrideKey, scratch.filePath("file/Sessions"));
    EXPECT_EQ(purged(purgeEmptySessionsOnce(defaults, false)), 0);
    EXPECT_EQ(defaults.typedBool(purgedEmptyKey), true);
}

// A document too large to read holds something: its folder is never judged by its frames alone
// (it was removed as empty); one that is no regular file is no folder of the app's.
TEST_F(EmptySessionPurgeTest, ADocumentTooLargeToReadOrNoRegularFileKeepsItsFolder)
{
    const QString large = session("2025-03-01T10-00-00");
    {
        QFile file(large + "/session.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(65 * 1024 * 1024)); // sparse: nothing written
    }
    const QString piped = session("2025-03-01T10-00-01");
    // Opening a pipe for reading normally blocks until something writes to it, so the purge must
    // look at the file's type before opening it or this test would hang.
    ASSERT_EQ(mkfifo(QFile::encodeName(piped + "/session.json").constData(), 0600), 0);
    // An ordinary empty session beside the other two shows that the purge did run and judge.
    const QString gone = session("2025-03-01T10-00-02");
    writeFile(gone + "/session.json", document({}, 0, std::nullopt));

    EXPECT_EQ(purgeEmptySessionFolders(root), 1);
    EXPECT_EQ(remaining(), (QStringList { "2025-03-01T10-00-00", "2025-03-01T10-00-01" }));
}

// The launch's purge judges thousands of documents: it runs on a worker, and a session started
// meanwhile (empty until its first write) is never removed. The flag is set once it is done.
TEST_F(EmptySessionPurgeTest, TheLaunchsPurgeRunsOnAWorkerAndLeavesAloneWhatWasMadeSince)
{
    UserDefaults& defaults = *platform().defaults;
    earlierSession("2025-03-01T10-00-00");
    writeFile(earlierSession("2025-03-01T10-00-01") + "/session.json", document({ { "hi", 0, 1 } }, 0, {}));
    // Keeps the workers busy until reset() below, so the purge is queued but cannot start yet.
    auto workers = std::make_unique<test::HeldWorkers>();
    auto purging = purgeEmptySessionsOnce(defaults, false);
    EXPECT_EQ(remaining().size(), 2) << "judged on the GUI thread";
    EXPECT_NE(defaults.typedBool(purgedEmptyKey), true);

    // A session begins while the purge waits for a worker; another folder's stamp is older.
    const QString started = session("2026-12-16T09-00-00");
    // From here the purge can run. The new folder is just as empty as the one that goes, so only
    // its later stamp protects it.
    workers.reset();
    EXPECT_EQ(purged(purging), 1);
    EXPECT_EQ(remaining(), (QStringList { "2025-03-01T10-00-01", "2026-12-16T09-00-00" }));
    EXPECT_EQ(defaults.typedBool(purgedEmptyKey), true);
}

// The exit waits for the workers: a purge under way when the application is about to quit ends at
// its next folder, and the next launch purges again.
TEST_F(EmptySessionPurgeTest, AQuitCutsThePurgeShortAndTheNextLaunchPurgesAgain)
{
    UserDefaults& defaults = *platform().defaults;
    for (int i = 0; i < 5; ++i)
        earlierSession(QStringLiteral("2025-03-01T10-00-0%1").arg(i));
    {
        // The purge is asked for and the quit announced while the workers are held. They are let
        // go at the end of this block, so the purge first runs with the stop already given.
        test::HeldWorkers workers;
        purgeEmptySessionsOnce(defaults, false);
        // Invoked by name because aboutToQuit is a private signal of Qt that other code cannot
        // emit; the application itself keeps running.
        ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    }
    // First the worker must finish, then the GUI thread must handle whatever it posted. Without
    // both steps the flag could still be set after the checks below.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(remaining().size(), 5);
    EXPECT_NE(defaults.typedBool(purgedEmptyKey), true);
}

// A document of hours is decoded and cleaned for seconds: a quit during that judgement ends it
// there, and the folder, unjudged, stays, even one the judgement would remove.
TEST_F(EmptySessionPurgeTest, AQuitWhileADocumentIsJudgedKeepsItsFolder)
{
    // Every word is a noise marker, so the document is empty once judged, but only after all 20000
    // words have been cleaned.
    QList<TimedWord> noise;
    for (int i = 0; i < 20000; ++i)
        noise.append({ "[BLANK_AUDIO]", double(i), i + 0.5 });
    const QString path = session("2025-03-01T10-00-00");
    writeFile(path + "/session.json", document(noise, 0, std::nullopt));
    // Counts how often reading alone asks whether to stop. The number depends on the reader, so it
    // is measured here instead of assumed.
    int readLooks = 0;
    ASSERT_TRUE(readStoredDocument(path + "/session.json", storedDocumentMaxBytes, [&] {
        ++readLooks;
        return false;
    }).isRead());

    // Asked once before the folder, then while its document is read, then while it is judged.
    int asked = 0;
    PurgeBounds bounds;
    // Answers false once for the folder and readLooks times for the reading, then true at the
    // first question of the judgement. If reading asks 3 times, questions 1 to 4 continue and the
    // fifth stops, so asked ends at 5, or 2 + 3.
    bounds.stop = [&] { return ++asked > 1 + readLooks; };
    EXPECT_EQ(purgeEmptySessionFolders(root, bounds), 0);
    EXPECT_EQ(asked, 2 + readLooks) << "the judgement did not ask the stop, or went on after it";
    EXPECT_EQ(remaining(), QStringList { "2025-03-01T10-00-00" });

    // The same folder goes when nothing stops the purge, so it was the stop that kept it above.
    EXPECT_EQ(purgeEmptySessionFolders(root), 1) << "judged whole, it is empty";
}
