#include "app/AppError.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Formatters.h"
#include "documents/SessionDocument.h"
#include "documents/SessionWriter.h"
#include "support/Await.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

using namespace tolvane;

namespace {

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

ExportGroup group(qint64 index, double committedAt, QList<AnnotationShape> shapes = {})
{
    return ExportGroup { index, committedAt, DisplaySnapshot { 1, 800, 600, 1600, 1200, 0, 0, 800, 600 }, shapes,
        solid(160, 120, Qt::darkCyan) };
}

QList<TimedWord> words(const QList<std::pair<const char*, double>>& list)
{
    QList<TimedWord> result;
    for (const auto& [text, start] : list)
        result.append(TimedWord { QString::fromUtf8(text), start, start + 0.2 });
    return result;
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SessionWriterTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        qputenv("TZ", "Europe/Berlin");
        tzset();
        dir = scratch.path();
    }

    SessionWriter::Saved write(const QList<ExportGroup>& groups, const QList<TimedWord>& spoken,
        std::optional<QString> model = QStringLiteral("tiny"), std::optional<QString> failure = std::nullopt,
        QDateTime end = QDateTime(), double duration = 21, bool failureInPaste = true)
    {
        return SessionWriter::write(dir, start, end.isValid() ? end : start.addSecs(21), duration, groups, spoken, model,
            failure, failureInPaste);
    }

    QTemporaryDir scratch;
    QString dir;
    const QDateTime start { QDate(2025, 3, 1), QTime(14, 5, 9), QTimeZone("Europe/Berlin") };
};

} // namespace

TEST_F(SessionWriterTest, WritesAllThreeFilesAndTheFramePathsAndPasteText)
{
    AnnotationShape pen { QUuid::createUuid(), AnnotationTool::pen, InkColor::named("blue"), { { 1, 2 }, { 30, 40 } }, {} };
    // Unsorted on purpose; "later" starts after the end and is in no section.
    const QList<TimedWord> spoken
        = words({ { "button", 6 }, { "open", 1 }, { "the", 1.5 }, { "file", 2 }, { "this", 5.5 }, { "then", 9 },
            { "save", 9.4 }, { "later", 21.2 } });
    const SessionWriter::Saved saved = write({ group(1, 3, { pen }), group(12, 7.4) }, spoken);

    EXPECT_EQ(saved.directory, dir);
    EXPECT_EQ(saved.pasteText.toStdString(), "1. open the file\n\n12. this button then save");
    ASSERT_TRUE(saved.sheetPath.has_value());
    EXPECT_EQ(*saved.sheetPath, dir + "/sheet.png");
    EXPECT_EQ(QImageReader(*saved.sheetPath).format(), "png");

    EXPECT_EQ(read(dir + "/session.md"), saved.notes.toUtf8());
    EXPECT_TRUE(saved.notes.startsWith("# tolvane\n\nStarted: 2025-03-01 14:05:09\nEnded: 2025-03-01 14:05:30\nModel: tiny\n"));
    EXPECT_TRUE(saved.notes.contains("![12](frames/12.png)"));
    EXPECT_FALSE(saved.notes.contains("later"));

    const SessionDocument doc = SessionDocument::decode(read(dir + "/session.json"));
    EXPECT_EQ(doc.startedAt, "2025-03-01T13:05:09Z");
    EXPECT_EQ(doc.endedAt, "2025-03-01T13:05:30Z");
    EXPECT_EQ(doc.model, "tiny");
    EXPECT_TRUE(TimedWord::arraysEqual(doc.words, spoken)) << "stored in the order given";
    ASSERT_EQ(doc.groups.size(), 2);
    EXPECT_EQ(doc.groups[0].frame, "frames/01.png");
    EXPECT_EQ(doc.groups[1].frame, "frames/12.png");
    EXPECT_EQ(TimedWord::joinedText(doc.groups[1].words), "this button");
    EXPECT_EQ(TimedWord::joinedText(doc.groups[1].closingNote), "then save");
    ASSERT_EQ(doc.groups[0].shapes.size(), 1);
    EXPECT_EQ(doc.groups[0].shapes[0], ShapeRecord::fromShape(pen));
    EXPECT_EQ(doc.groups[0].display, group(1, 3).display);
}

TEST_F(SessionWriterTest, NoGroupsGiveTheWholeTranscriptAndNoSheet)
{
    const SessionWriter::Saved saved = write({}, words({ { "world", 2 }, { "hello", 1 }, { "late", 40 } }));
    EXPECT_EQ(saved.pasteText, "hello world late");
    EXPECT_EQ(saved.sheetPath, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(dir + "/sheet.png"));
    EXPECT_TRUE(SessionDocument::decode(read(dir + "/session.json")).groups.isEmpty());

    // Each file was written beside its place and moved in: nothing else is left, and the files
    // get the permissions a plain new file gets, as before.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList { "session.json", "session.md" }));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QFile reference(dir + "/plain");
    ASSERT_TRUE(reference.open(QIODevice::WriteOnly));
    reference.close();
    for (const char* name : { "session.md", "session.json" })
        EXPECT_EQ(QFileInfo(dir + "/" + name).permissions(), reference.permissions()) << name << " umask " << mask;
    // A second write replaces both.
    write({}, words({ { "again", 1 } }));
    EXPECT_TRUE(read(dir + "/session.md").contains("again"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList { "plain", "session.json", "session.md" }));
}

TEST_F(SessionWriterTest, GroupsWithoutWordsAndFailures)
{
    struct Case {
        const char* name;
        QList<ExportGroup> groups;
        std::optional<QString> failure;
        QString paste;
        bool failureInPaste = true;
    };
    const Case cases[] = {
        { "captures, no words", { group(1, 2) }, std::nullopt, "" },
        { "captures and a failure", { group(1, 2) }, QStringLiteral("Model missing."), "Transcription failed: Model missing." },
        { "failure only", {}, QStringLiteral("Model missing."), "Transcription failed: Model missing." },
        { "empty failure", {}, QString(), "" },
        // A text about the recording alone: the documents keep it, the paste does not.
        { "failure kept out of the paste", {}, QStringLiteral("The microphone went away."), "", false },
    };
    for (const Case& c : cases) {
        const SessionWriter::Saved saved = write(c.groups, {}, std::nullopt, c.failure, {}, 21, c.failureInPaste);
        EXPECT_EQ(saved.pasteText, c.paste) << c.name;
        const SessionDocument doc = SessionDocument::decode(read(dir + "/session.json"));
        EXPECT_EQ(doc.transcriptionError, c.failure) << c.name;
        EXPECT_EQ(saved.notes.contains("Transcription failed"), c.failure && !c.failure->isEmpty()) << c.name;
    }
    // Without text the sheet has no caption band: the tile starts right at the margin.
    const QImage sheet(dir + "/sheet.png");
    EXPECT_EQ(sheet.size(), QSize(160 + 72, 120 + 72));
}

TEST_F(SessionWriterTest, TheLengthNotTheDatesBoundsTheWords)
{
    // A negative length counts as none: only words up to 0.05 s reach the closing note.
    SessionWriter::Saved saved
        = write({ group(1, 0) }, words({ { "kept", 0.03 }, { "dropped", 0.2 } }), {}, {}, start.addSecs(21), -5);
    EXPECT_EQ(saved.pasteText, "1. kept");

    // The wall clock was set back an hour during a 21 s session: every word stays, and the dates
    // are written as the clock gave them.
    saved = write({ group(1, 4) }, words({ { "look", 2 }, { "then", 10 }, { "save", 20.5 }, { "past", 21.2 } }), {}, {},
        start.addSecs(-3600 + 21), 21);
    EXPECT_EQ(saved.pasteText, "1. look then save");
    const SessionDocument doc = SessionDocument::decode(read(dir + "/session.json"));
    EXPECT_EQ(doc.endedAt, isoTimestampFormatter().string(start.addSecs(-3600 + 21)));
}

TEST_F(SessionWriterTest, FramePaths)
{
    EXPECT_EQ(SessionWriter::framePath(1), "frames/01.png");
    EXPECT_EQ(SessionWriter::framePath(9), "frames/09.png");
    EXPECT_EQ(SessionWriter::framePath(12), "frames/12.png");
    EXPECT_EQ(SessionWriter::framePath(123), "frames/123.png");
}

TEST_F(SessionWriterTest, AFrameWriteIsReadBackAndMakesNoFolder)
{
    QDir().mkpath(dir + "/frames");
    const QString path = dir + "/frames/03.png";
    test::awaitTask(SessionWriter::writeAsync(solid(20, 10, Qt::red), path));
    const QImage back(path);
    EXPECT_EQ(back.size(), QSize(20, 10));
    EXPECT_EQ(back.pixelColor(3, 3), QColor(Qt::red));

    // A folder removed meanwhile (a cancelled session's) stays removed.
    try {
        test::awaitTask(SessionWriter::writeAsync(solid(20, 10, Qt::red), dir + "/gone/frames/03.png"));
        ADD_FAILURE() << "no error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), "Couldn't open 03.png for writing.");
    }
    EXPECT_FALSE(QFileInfo::exists(dir + "/gone"));
}

TEST_F(SessionWriterTest, FailureTable)
{
    // A target that cannot be opened (a folder nobody may create files in, root included).
    try {
        test::awaitTask(SessionWriter::writeAsync(solid(4, 4, Qt::red), "/proc/03.png"));
        ADD_FAILURE() << "no error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), "Couldn't open 03.png for writing.");
    }
    // An image that cannot be encoded.
    try {
        SessionWriter::writePNG(QImage(), dir + "/sheet.png");
        ADD_FAILURE() << "no error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), "Couldn't write sheet.png.");
    }
    // A folder that cannot be made is the file system's error.
    QFile blocker(dir + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(SessionWriter::writePNG(solid(4, 4, Qt::red), dir + "/file/01.png"), AppError);

    // session.md cannot be written: nothing else is, and no part of it stays behind.
    QDir().mkpath(dir + "/session.md");
    EXPECT_THROW(write({ group(1, 1) }, words({ { "hi", 0.5 } })), AppError);
    EXPECT_FALSE(QFileInfo::exists(dir + "/session.json"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/sheet.png"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "file" });
}

TEST_F(SessionWriterTest, FailuresAfterTheMarkdownKeepWhatWasWritten)
{
    // A non-finite time: session.md stays, session.json is not written.
    QList<TimedWord> bad = words({ { "hi", 0.5 } });
    bad[0].end = std::nan("");
    EXPECT_THROW(write({}, bad), ExportError);
    EXPECT_TRUE(QFileInfo::exists(dir + "/session.md"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/session.json"));

    // sheet.png cannot be written: both documents stay and nothing is answered.
    QDir().mkpath(dir + "/sheet.png");
    EXPECT_THROW(write({ group(1, 1) }, words({ { "hi", 0.5 } })), ExportError);
    EXPECT_TRUE(QFileInfo::exists(dir + "/session.json"));
}

// A disk that fills while session.json is written: the write is cut short by the disk rather than
// refused, and the failure still carries the system's reason, so the user reads the disk-full
// sentence, not "Unknown error".
TEST_F(SessionWriterTest, ADiskThatFillsDuringTheWriteIsToldAsFull)
{
    // The sizes of the two documents, learnt on a disk with room.
    QList<TimedWord> spoken;
    for (int i = 0; i < 2000; ++i)
        spoken.append(TimedWord { QStringLiteral("word%1").arg(i), i * 0.3, i * 0.3 + 0.2 });
    write({}, spoken);
    const qint64 page = 4096;
    const qint64 notes = (QFileInfo(dir + "/session.md").size() + page - 1) / page * page;
    const qint64 document = QFileInfo(dir + "/session.json").size();
    ASSERT_GT(document, 4 * page);

    // A small tmpfs with room for the notes and half the document.
    QTemporaryDir mountPoint;
    if (::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::unique_ptr<QTemporaryDir, void (*)(QTemporaryDir*)> unmount(&mountPoint,
        [](QTemporaryDir* at) { ::umount2(QFile::encodeName(at->path()).constData(), MNT_DETACH); });
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint.path()).constData(), &disk), 0);
    const qint64 room = notes + document / 2 / page * page;
    QFile filler(mountPoint.filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(qsizetype(qint64(disk.f_bavail) * qint64(disk.f_frsize) - room), 'f')),
        qint64(disk.f_bavail) * qint64(disk.f_frsize) - room);
    filler.close();

    dir = mountPoint.filePath("session");
    ASSERT_TRUE(QDir().mkpath(dir));
    std::exception_ptr failure;
    try {
        write({}, spoken);
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "the document fitted";
    EXPECT_TRUE(isDiskFullError(errorChain(failure))) << errorDescription(failure).toStdString();
    EXPECT_EQ(errorDescription(failure), "Couldn't write session.json: No space left on device");
    EXPECT_EQ(sessionSaveErrorMessage(failure),
        "Couldn't save the session because the disk is full. Free some space and try again.");
    // The notes stay; no part of the document does.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "session.md" });
}

TEST_F(SessionWriterTest, SessionWriteRunsAsync)
{
    const SessionWriter::Saved saved = test::awaitTask(SessionWriter::writeAsync(
        dir, start, start.addSecs(10), 10, { group(1, 4) }, words({ { "look", 2 } }), std::nullopt, std::nullopt));
    EXPECT_EQ(saved.pasteText, "1. look");
    EXPECT_TRUE(QFileInfo::exists(dir + "/sheet.png"));

    QDir().mkpath(dir + "/other/session.json");
    EXPECT_THROW(test::awaitTask(SessionWriter::writeAsync(dir + "/other", start, start, 0, {}, {}, std::nullopt, std::nullopt)),
        AppError);
    EXPECT_TRUE(QFileInfo::exists(dir + "/other/session.md"));
}
