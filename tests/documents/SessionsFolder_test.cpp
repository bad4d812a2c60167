/*
 * Checks which folder session recordings go to and how each session's own folder is named. The
 * tests change the stored defaults, or pick a folder through storeBookmark, and then ask root()
 * again. Together they fix an order: an absolute override wins, then a picked folder that exists,
 * then the folder under Documents. makeSessionFolder builds on that root and adds a name made from
 * the local start time. The picked folder is reached through static calls, so the fixture clears
 * it before each test.
 */
#include "app/AppError.h"
#include "documents/SessionWriter.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cstdlib>
#include <gtest/gtest.h>
#include <time.h>

using namespace tolvane;

namespace {

class SessionsFolderTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The expected names are wall-clock times in Berlin, so the process zone is pinned; tzset
        // makes the C library take up the changed variable.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        SessionsFolder::clearBookmark();
    }
    UserDefaults& defaults() { return *platform().defaults; }
    QString documents() const { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
    QTemporaryDir scratch;
};

// Starting 400 ms into the second leaves room: adding 200 or 300 ms gives .600 or .700, still
// 14:05:09.
const QDateTime kStart(QDate(2025, 3, 1), QTime(14, 5, 9, 400), QTimeZone("Europe/Berlin"));

} // namespace

TEST_F(SessionsFolderTest, DefaultRootIsInDocuments)
{
    EXPECT_EQ(SessionsFolder::root(), documents() + "/Scrivolt/Sessions");
    EXPECT_FALSE(QFileInfo::exists(SessionsFolder::root())) << "root() creates nothing";
    EXPECT_TRUE(QFileInfo(SessionsFolder::ensureRoot()).isDir());
}

TEST_F(SessionsFolderTest, SessionsStartedInTheSameSecondGetSuffixes)
{
    const QString first = SessionWriter::makeSessionFolder(kStart);
    const QString second = SessionWriter::makeSessionFolder(kStart.addMSecs(300));
    // The first folder has no suffix and the second takes -2, so -3 is the next candidate;
    // occupying it pushes the following session to -4.
    QFile plain(SessionsFolder::root() + "/2025-03-01T14-05-09-3");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); // a plain file takes a name too
    plain.close();
    const QString fourth = SessionWriter::makeSessionFolder(kStart);

    EXPECT_EQ(QFileInfo(first).fileName(), "2025-03-01T14-05-09");
    EXPECT_EQ(QFileInfo(second).fileName(), "2025-03-01T14-05-09-2");
    EXPECT_EQ(QFileInfo(fourth).fileName(), "2025-03-01T14-05-09-4");
    // Local time names the folder, whatever zone the date carries.
    EXPECT_EQ(QFileInfo(SessionWriter::makeSessionFolder(kStart.toUTC().addSecs(1))).fileName(), "2025-03-01T14-05-10");

    QDir fresh(first);
    // Hidden entries are listed as well, so a stray dot file would fail the test too.
    EXPECT_EQ(fresh.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { "frames" });
    EXPECT_TRUE(QDir(first + "/frames").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(SessionsFolderTest, AFolderNameIsNeverGivenTwiceInOneRun)
{
    // A session cancelled within the second its folder was made: its folder is gone, yet the next
    // session gets a name of its own, so nothing late of the first can land in it.
    const QString cancelled = SessionWriter::makeSessionFolder(kStart);
    // With the folder gone the name is free on disk, so a check of the disk alone would hand it
    // out again.
    ASSERT_TRUE(QDir(cancelled).removeRecursively());
    const QString next = SessionWriter::makeSessionFolder(kStart.addMSecs(200));
    EXPECT_NE(next, cancelled);
    // The trailing dash demands a suffix but leaves its number open.
    EXPECT_TRUE(QFileInfo(next).fileName().startsWith("2025-03-01T14-05-09-"));
    EXPECT_TRUE(QFileInfo(next + "/frames").isDir());
}

TEST_F(SessionsFolderTest, FolderCreationFailureIsThrown)
{
    const QString blocker = scratch.filePath("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The override is absolute and so accepted, but no directory can be made beneath a plain file,
    // whatever rights the user has.
    defaults().set(SessionsFolder::rootOverrideKey, blocker + "/Sessions");
    EXPECT_THROW(SessionsFolder::ensureRoot(), AppError);
    EXPECT_THROW(SessionWriter::makeSessionFolder(kStart), AppError);
}

TEST_F(SessionsFolderTest, DeveloperRootWinsOnlyAsAnAbsolutePath)
{
    // Picking a folder first makes an ignored override visible: root() then answers
    // scratch.path().
    SessionsFolder::storeBookmark(scratch.path());
    defaults().set(SessionsFolder::rootOverrideKey, scratch.filePath("dev"));
    EXPECT_EQ(SessionsFolder::root(), scratch.filePath("dev"));

    // Qt does not expand a tilde, so "~/x" is as relative as "relative/dir".
    for (const QString& bad : { QString(), QStringLiteral("relative/dir"), QStringLiteral("~/x") }) {
        defaults().set(SessionsFolder::rootOverrideKey, bad);
        EXPECT_EQ(SessionsFolder::root(), scratch.path()) << bad.toStdString();
    }
}

TEST_F(SessionsFolderTest, OverrideSkipsThePickedFolderEntirely)
{
    // Written straight to the defaults, because storeBookmark would itself set accessedFolder()
    // and spoil the check below.
    defaults().set(SessionsFolder::bookmarkKey, scratch.path().toUtf8());
    defaults().set(SessionsFolder::rootOverrideKey, scratch.filePath("dev"));
    SessionsFolder::root();
    EXPECT_EQ(SessionsFolder::accessedFolder(), std::nullopt) << "the stored choice was not even resolved";
}

TEST_F(SessionsFolderTest, PickedFolderIsRememberedAndCleared)
{
    const QString a = scratch.filePath("a"), b = scratch.filePath("b");
    QDir().mkpath(a);
    QDir().mkpath(b);

    SessionsFolder::storeBookmark(a);
    EXPECT_TRUE(SessionsFolder::hasBookmark());
    EXPECT_EQ(SessionsFolder::root(), a);
    // The second pick replaces the first with no clearing between them, and accessedFolder() is
    // checked before root() is called again.
    SessionsFolder::storeBookmark(b);
    EXPECT_EQ(SessionsFolder::accessedFolder(), b);
    EXPECT_EQ(SessionsFolder::root(), b);

    SessionsFolder::clearBookmark();
    EXPECT_FALSE(SessionsFolder::hasBookmark());
    EXPECT_EQ(SessionsFolder::accessedFolder(), std::nullopt);
    EXPECT_EQ(SessionsFolder::root(), documents() + "/Scrivolt/Sessions");

    EXPECT_THROW(SessionsFolder::storeBookmark(scratch.filePath("missing")), AppError);
    EXPECT_FALSE(SessionsFolder::hasBookmark()) << "a failed pick changes nothing";
}

TEST_F(SessionsFolderTest, PickedFolderThatVanishedFallsBackButStaysStored)
{
    const QString gone = scratch.filePath("gone");
    // storeBookmark throws for a missing folder, so the key is set directly to stand for one that
    // disappeared later.
    defaults().set(SessionsFolder::bookmarkKey, gone.toUtf8());
    EXPECT_EQ(SessionsFolder::root(), documents() + "/Scrivolt/Sessions");
    EXPECT_TRUE(SessionsFolder::hasBookmark());

    // It is tried again on the next call.
    QDir().mkpath(gone);
    EXPECT_EQ(SessionsFolder::root(), gone);
}
