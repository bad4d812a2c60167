/*
 * Checks the two log files and the size-capped append function against real files on disk. AppLog
 * writes through a queue, so a test drains it before reading app.log, while logError also writes
 * the error log directly, but only when app.errorLog is set. The fixture pins the time zone and
 * the wall clock, which lets whole lines be compared with fixed text. The appendLineCapped tests
 * need no fixture, since path and cap are passed in and each works in its own temporary folder.
 */
#include "app/AppLog.h"
#include "app/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <ctime>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// A file that can't be opened reads as empty, the same as an empty one, so absence has to be
// tested with QFile::exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The data reaches the disk at the latest when the QFile goes out of scope and closes, before
    // the caller looks at the file.
    file.write(data);
}

class AppLogTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        // Each test case is a process of its own, so pinning the zone here touches no other test.
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library take up the new TZ value.
        tzset();
        PlatformTest::SetUp();
        // In mid-March Berlin is still on winter time, one hour ahead of UTC: 09:26:53 here is
        // 08:26:53Z in the error log.
        clock().setWall(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 412)));
    }

    QString dataHome() const { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
};

} // namespace

TEST_F(AppLogTest, LogFilesLiveInTheScrivoltFolder)
{
    EXPECT_EQ(AppLog::fileURL(), dataHome() + "/Scrivolt/Logs/app.log");
    EXPECT_EQ(errorLogURL(), dataHome() + "/Scrivolt/errors.log");
    EXPECT_EQ(AppLog::queue().label(), QStringLiteral("com.halvorn.Scrivolt.applog"));
}

TEST_F(AppLogTest, LinesCarryLocalTimeWithMillisecondsAndTheLevel)
{
    AppLog::info("launch 1.0.1 (10)");
    AppLog::error("two\nlines");
    AppLog::info("");
    AppLog::queue().drain();

    EXPECT_EQ(readAll(AppLog::fileURL()),
        "2025-03-14T09:26:53.412+01:00 [info] launch 1.0.1 (10)\n"
        "2025-03-14T09:26:53.412+01:00 [error] two\nlines\n"
        "2025-03-14T09:26:53.412+01:00 [info] \n");

    // The folders and the file are the user's alone.
    EXPECT_EQ(QFileInfo(dataHome() + "/Scrivolt").permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(dataHome() + "/Scrivolt/Logs").permissions() & 0x0077, 0);
    // Qt reports the owner's rights a second time as the current user's, so mode 0600 shows up as
    // four flags.
    EXPECT_EQ(QFileInfo(AppLog::fileURL()).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(AppLogTest, LogErrorWritesTheErrorLogOnlyWhileTheSettingIsOn)
{
    logError("Transcription failed: no model");
    AppLog::queue().drain();
    EXPECT_EQ(readAll(AppLog::fileURL()), "2025-03-14T09:26:53.412+01:00 [error] Transcription failed: no model\n");
    EXPECT_FALSE(QFile::exists(errorLogURL()));

    platform().defaults->set("app.errorLog", true);
    logError("Couldn't start the session: busy");
    // Written synchronously, in UTC without fractions.
    EXPECT_EQ(readAll(errorLogURL()), "2025-03-14T08:26:53Z Couldn't start the session: busy\n");
    AppLog::queue().drain();
    EXPECT_TRUE(readAll(AppLog::fileURL()).endsWith("[error] Couldn't start the session: busy\n"));
}

TEST(AppendLineCapped, RotatesOnlyWhenTheLineWouldPassTheCap)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/sub/x.log";
    const QString older = path + ".1";
    const QByteArray line = "0123456789\n";
    const qint64 cap = 100;

    // A file that the line fills exactly to the cap keeps growing.
    writeFile(path, QByteArray(cap - line.size(), 'a'));
    // 89 bytes plus the 11 of the line make exactly 100, so "stale" must survive the append.
    writeFile(older, "stale");
    appendLineCapped(QString::fromUtf8(line), path, cap);
    EXPECT_EQ(QFileInfo(path).size(), cap);
    EXPECT_EQ(readAll(older), "stale");

    // One byte more and the line starts a new file; the old ".1" is replaced, never shifted on.
    const QByteArray previous = QByteArray(cap - line.size() + 1, 'b');
    // 90 + 11 = 101 passes the cap of 100, so these 90 bytes move to ".1" and the line stands
    // alone in the new file.
    writeFile(path, previous);
    appendLineCapped(QString::fromUtf8(line), path, cap);
    EXPECT_EQ(readAll(path), line);
    EXPECT_EQ(readAll(older), previous);
    EXPECT_FALSE(QFile::exists(path + ".2"));
}

TEST(AppendLineCapped, AnEmptyFileNeverRotatesAndAMissingFolderIsCreated)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Logs/x.log";
    // 301 bytes, three times the cap: rotating could not make it fit, so it is written whole.
    const QByteArray longLine = QByteArray(300, 'z') + "\n";

    appendLineCapped(QString::fromUtf8(longLine), path, 100); // no folder, no file yet
    EXPECT_EQ(readAll(path), longLine);

    writeFile(path, "");
    appendLineCapped(QString::fromUtf8(longLine), path, 100);
    EXPECT_EQ(readAll(path), longLine);
    EXPECT_FALSE(QFile::exists(path + ".1"));
}
