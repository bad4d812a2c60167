#include "documents/SessionDocument.h"
#include "documents/SessionLibrary.h"
#include "documents/StoredDocumentRead.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::SessionLibrary;

namespace {

class SessionLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pinned zone and locale; 30 March 2025 is the spring-forward day in Berlin.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    QString folder(const QString& name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static SessionDocument document(QList<TimedWord> words, int groups = 0)
    {
        SessionDocument d;
        d.startedAt = "2025-03-01T13:05:09Z";
        d.endedAt = "2025-03-01T13:06:39Z";
        d.coordinateSpace = SessionDocument::displayPointsSpace;
        d.model = "tiny";
        d.words = words;
        for (int i = 1; i <= groups; ++i)
            {
            GroupDocument g;
            g.index = i;
            g.committedAt = i;
            g.frame = QStringLiteral("frames/%1.png").arg(i, 2, 10, QLatin1Char('0'));
            d.groups.append(g);
        }
        return d;
    }

    QTemporaryDir scratch;
    QDir root { scratch.path() };
    const QTimeZone berlin { "Europe/Berlin" };
};

SessionSummary withWords(std::optional<QDateTime> started, qint64 words)
{
    SessionSummary s;
    s.started = started;
    s.words = words;
    return s;
}

} // namespace

TEST_F(SessionLibraryTest, SummaryFromTheDocument)
{
    const QString path = folder("2025-03-01T14-05-09");
    writeFile(path + "/session.json",
        document({ { "Hello", 0, 1 }, { "  ", 1, 2 }, { "world", 2, 3 }, { "[BLANK_AUDIO]", 3, 4 } }, 2).encode());
    const SessionSummary s = loadSummary(path);
    EXPECT_EQ(s.id, "2025-03-01T14-05-09");
    EXPECT_EQ(s.url, path);
    EXPECT_EQ(s.words, 3) << "blank texts do not count; noise tags do";
    EXPECT_EQ(s.transcript, "Hello world");
    EXPECT_EQ(s.preview, "Hello world");
    EXPECT_EQ(s.tiles, 2);
    EXPECT_EQ(s.model, "tiny");
    EXPECT_EQ(s.started, QDateTime(QDate(2025, 3, 1), QTime(13, 5, 9), QTimeZone::utc()));
    EXPECT_EQ(s.duration(), 90);
}

TEST_F(SessionLibraryTest, EntriesWithoutWordTimingsCountTheWordsTheyHold)
{
    // A server without word timings answers its segments, or its whole text, as single entries.
    struct Case {
        const char* name;
        QList<TimedWord> words;
        qint64 count;
    };
    const Case cases[] = {
        { "one whole text", { { "The quick brown fox jumps over the lazy dog today.", 0, 4 } }, 10 },
        { "segments", { { " Hello there,", 0, 1 }, { "  general\tKenobi \n", 1, 2 }, { " ", 2, 3 } }, 4 },
        { "timed words", { { "Hello", 0, 1 }, { " world", 1, 2 } }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder("2025-03-01T14-05-09");
        writeFile(path + "/session.json", document(c.words).encode());
        EXPECT_EQ(loadSummary(path).words, c.count);
    }
}

TEST_F(SessionLibraryTest, FallbackSummaries)
{
    // No document: the date comes from the name, in local time.
    const SessionSummary plain = loadSummary(folder("2025-03-01T14-05-09"));
    EXPECT_EQ(plain.started, QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), berlin));
    EXPECT_EQ(plain.ended, std::nullopt);
    EXPECT_EQ(plain.tiles, 0);
    EXPECT_EQ(plain.words, 0);
    EXPECT_TRUE(plain.transcript.isEmpty());
    EXPECT_EQ(loadSummary(folder("2025-03-01T14-05-09-2")).started, std::nullopt);

    // A document without a required key is unreadable as a whole.
    const QString broken = folder("2025-03-02T10-00-00");
    QJsonObject object = document({ { "hi", 0, 1 } }).toJson();
    object.remove("groups");
    writeFile(broken + "/session.json", QJsonDocument(object).toJson());
    const SessionSummary b = loadSummary(broken);
    EXPECT_EQ(b.words, 0);
    EXPECT_EQ(b.started, QDateTime(QDate(2025, 3, 2), QTime(10, 0), berlin));

    // A readable document with a bad date keeps everything but the date.
    const QString badDate = folder("2025-03-03T10-00-00");
    SessionDocument d = document({ { "hi", 0, 1 } });
    d.startedAt = "yesterday";
    writeFile(badDate + "/session.json", d.encode());
    const SessionSummary bd = loadSummary(badDate);
    EXPECT_EQ(bd.started, std::nullopt);
    EXPECT_EQ(bd.words, 1);
}

TEST_F(SessionLibraryTest, PreviewLine)
{
    const QString ninety(90, QLatin1Char('a'));
    const QString ninetyOne = QString(89, QLatin1Char('b')) + "cd";
    EXPECT_EQ(SessionSummary::previewLine(ninety), ninety);
    EXPECT_EQ(SessionSummary::previewLine(ninetyOne), QString(89, QLatin1Char('b')) + "...");
    EXPECT_EQ(SessionSummary::previewLine("\nNext line\nmore"), "Next line");
    EXPECT_EQ(SessionSummary::previewLine("one\r\ntwo"), "one");
    EXPECT_EQ(SessionSummary::previewLine("one\u2028two"), "one");
    EXPECT_EQ(SessionSummary::previewLine("\n\n"), "\n\n");
    EXPECT_EQ(SessionSummary::previewLine(""), "");
    // Characters are user-perceived: 91 flags (each two code points twice over) are cut to 89.
    QString flags;
    for (int i = 0; i < 91; ++i)
        flags += QString::fromUtf8("\U0001F1F3\U0001F1F4");
    const QString cut = SessionSummary::previewLine(flags);
    EXPECT_EQ(cut, flags.left(89 * 4) + "...");
    // Long characters (a letter with four marks, a family of three joined) and lines that begin
    // after many breaks, in a long transcript.
    const QString marked = QString::fromUtf8("e\u0301\u0302\u0303\u0304");
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_EQ(SessionSummary::previewLine(marked.repeated(90)), marked.repeated(90));
    EXPECT_EQ(SessionSummary::previewLine(marked.repeated(91)), marked.repeated(89) + "...");
    EXPECT_EQ(SessionSummary::previewLine(QString(88, u'a') + family + family + family), QString(88, u'a') + family + "...");
    const QString heavy = "e" + QString(300, QChar(0x0301)); // the 89th character, far past its 89th code unit
    EXPECT_EQ(SessionSummary::previewLine(QString(88, u'a') + heavy + "bb"), QString(88, u'a') + heavy + "...");
    EXPECT_EQ(SessionSummary::previewLine(QString("\r\n").repeated(1000) + "Next\n" + QString(200'000, u'x')), "Next");
}

// A document of hours decodes and cleans for seconds, and the quit waits for the worker doing it:
// the stop is asked all along that work, not only while the file is read, and a stop at any point
// ends the work there, with the folder's own summary.
TEST_F(SessionLibraryTest, AStopWhileTheDocumentIsDecodedOrCleanedEndsTheWorkThere)
{
    // Long words with spaces and bracketed text, and a bracket pair of words: every walk of the
    // clean-up runs, over more than one of its strides.
    const QString spoken = QStringLiteral("lorem ipsum [Speaker 1] dolor ").repeated(2500);
    const QString run = QStringLiteral("sitamet").repeated(10000);
    const QString path = folder("2025-03-01T14-05-09");
    writeFile(path + "/session.json",
        document({ { spoken, 0, 1 }, { "[", 1, 2 }, { "Speaker", 2, 3 }, { "]", 3, 4 }, { run, 4, 5 } }).encode());

    int readLooks = 0;
    ASSERT_TRUE(readStoredDocument(path + "/session.json", storedDocumentMaxBytes, [&] {
        ++readLooks;
        return false;
    }).isRead());
    int looks = 0;
    const SessionSummary whole = loadSummary(path, [&] {
        ++looks;
        return false;
    });
    EXPECT_EQ(whole.transcript, spoken.trimmed() + " [ Speaker ] " + run) << "the whole transcript";
    EXPECT_EQ(whole.words, 5 * 2500 + 3 + 1);
    ASSERT_GT(looks, readLooks) << "nothing after the read asks the stop";

    SessionSummary unread;
    unread.id = "2025-03-01T14-05-09";
    unread.url = path;
    unread.started = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), berlin);
    for (int from = readLooks; from < looks; ++from) {
        int asked = 0;
        const SessionSummary cut = loadSummary(path, [&] { return ++asked > from; });
        EXPECT_EQ(asked, from + 1) << "the work went on after the stop at look " << from;
        EXPECT_EQ(cut, unread) << "stopped at look " << from;
    }
}

TEST_F(SessionLibraryTest, ThumbnailAndDuration)
{
    SessionSummary s;
    s.url = folder("2025-03-01T14-05-09");
    s.tiles = 2;
    EXPECT_EQ(s.thumbnailURL(), std::nullopt);
    writeFile(s.url + "/frames/01.png", "x");
    EXPECT_EQ(s.thumbnailURL(), s.url + "/frames/01.png");
    writeFile(s.url + "/sheet.png", "x");
    EXPECT_EQ(s.thumbnailURL(), s.url + "/sheet.png");
    s.tiles = 0;
    EXPECT_EQ(s.thumbnailURL(), std::nullopt);

    // A picture that is no regular file would hold the worker decoding it for good.
    SessionSummary piped;
    piped.url = folder("2025-03-02T14-05-09");
    piped.tiles = 1;
    QDir().mkpath(piped.url + "/frames");
    ASSERT_EQ(mkfifo(QFile::encodeName(piped.url + "/sheet.png").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", piped.url + "/frames/01.png"));
    EXPECT_EQ(piped.thumbnailURL(), std::nullopt);
    QFile::remove(piped.url + "/frames/01.png");
    writeFile(piped.url + "/frames/01.png", "x");
    EXPECT_EQ(piped.thumbnailURL(), piped.url + "/frames/01.png");

    const QDateTime t(QDate(2025, 3, 1), QTime(12, 0), berlin);
    s.started = t;
    EXPECT_EQ(s.duration(), 0) << "no end";
    s.ended = t.addSecs(-10);
    EXPECT_EQ(s.duration(), 0) << "end before start";
    s.ended = t.addSecs(75);
    EXPECT_EQ(s.duration(), 75);
}

TEST_F(SessionLibraryTest, TotalsRoundMinutesHalfUp)
{
    const QDateTime t(QDate(2025, 3, 1), QTime(12, 0), berlin);
    auto session = [&](int seconds, qint64 tiles, qint64 words) {
        SessionSummary s;
        s.started = t;
        s.ended = t.addSecs(seconds);
        s.tiles = tiles;
        s.words = words;
        return s;
    };
    EXPECT_EQ(totals({ session(30, 1, 5), session(59, 2, 7) }), (Totals { 2, 3, 12, 1 }));
    EXPECT_EQ(totals({ session(45, 0, 0), session(45, 0, 0) }), (Totals { 2, 0, 0, 2 }));
    EXPECT_EQ(totals({}), (Totals {}));
}

TEST_F(SessionLibraryTest, WordsPerDayAcrossADaylightSavingChange)
{
    // Today is 1 April; six days ago (26 March) is before the switch on 30 March.
    const QDateTime now(QDate(2025, 4, 1), QTime(0, 30), berlin);
    const QList<SessionSummary> summaries {
        withWords(QDateTime(QDate(2025, 4, 1), QTime(0, 10), berlin), 1), // today, just after midnight
        withWords(QDateTime(QDate(2025, 3, 26), QTime(0, 0), berlin), 10), // six days ago, at its first instant
        withWords(QDateTime(QDate(2025, 3, 30), QTime(3, 30), berlin), 100), // the short day
        withWords(QDateTime(QDate(2025, 3, 25), QTime(23, 59), berlin), 1000), // seven days ago
        withWords(QDateTime(QDate(2025, 4, 2), QTime(9, 0), berlin), 10000), // tomorrow
        withWords(std::nullopt, 100000),
        // 22:30 UTC on 31 March is 00:30 on 1 April in Berlin.
        withWords(QDateTime(QDate(2025, 3, 31), QTime(22, 30), QTimeZone::utc()), 5),
    };
    const std::array<qint64, 7> expected { 10, 0, 0, 0, 100, 0, 6 };
    EXPECT_EQ(wordsPerDay(summaries, now, berlin), expected);
}

TEST_F(SessionLibraryTest, DayLabels)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime now(QDate(2025, 4, 1), QTime(15, 0), berlin); // a Tuesday
    auto at = [&](QDate day, QTime time) { return std::optional<QDateTime>(QDateTime(day, time, berlin)); };
    EXPECT_EQ(dayLabel(std::nullopt, now, berlin, english), "\u2014");
    EXPECT_EQ(dayLabel(at(QDate(2025, 4, 1), QTime(9, 5)), now, berlin, english), "9:05");
    EXPECT_EQ(dayLabel(at(QDate(2025, 3, 29), QTime(9, 5)), now, berlin, english), "Sat");
    EXPECT_EQ(dayLabel(at(QDate(2025, 3, 26), QTime(0, 0)), now, berlin, english), "Wed") << "six days ago";
    EXPECT_EQ(dayLabel(at(QDate(2025, 3, 22), QTime(9, 5)), now, berlin, english), "Mar 22");
    EXPECT_EQ(dayLabel(at(QDate(2025, 4, 2), QTime(9, 5)), now, berlin, english), "Wed") << "tomorrow";
    // The zone decides the day: 23:30 UTC on 31 March is already today in Berlin.
    EXPECT_EQ(dayLabel(QDateTime(QDate(2025, 3, 31), QTime(23, 30), QTimeZone::utc()), now, berlin, english), "1:30");
}

TEST_F(SessionLibraryTest, CacheKeepsSummariesUntilTheDocumentChanges)
{
    SummaryCache cache;
    const QString a = folder("2025-03-01T14-05-09"), b = folder("2025-03-01T15-00-00");
    writeFile(a + "/session.json", document({ { "one", 0, 1 } }).encode());
    writeFile(b + "/session.json", document({ { "two", 0, 1 } }).encode());
    const QDateTime stamp(QDate(2025, 3, 1), QTime(14, 0), QTimeZone::utc());
    auto setModified = [](const QString& path, const QDateTime& when) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    setModified(a + "/session.json", stamp);

    EXPECT_EQ(summaries({ a, b }, cache).size(), 2);
    EXPECT_EQ(cache.entries().size(), 2);
    EXPECT_EQ(summaries({ a }, cache)[0].transcript, "one");
    EXPECT_EQ(cache.entries().keys(), QStringList { a });

    // Same size and date: the cached summary is answered, even though the words changed.
    writeFile(a + "/session.json", document({ { "eno", 0, 1 } }).encode());
    setModified(a + "/session.json", stamp);
    EXPECT_EQ(summaries({ a }, cache)[0].transcript, "one");
    // A new date: read again.
    setModified(a + "/session.json", stamp.addSecs(1));
    EXPECT_EQ(summaries({ a }, cache)[0].transcript, "eno");
    // A new size with the same date: read again.
    writeFile(a + "/session.json", document({ { "three", 0, 1 } }).encode());
    setModified(a + "/session.json", stamp.addSecs(1));
    EXPECT_EQ(summaries({ a }, cache)[0].transcript, "three");

    // A folder without a document is rebuilt every time and picks up a document when it appears.
    const QString c = folder("2025-03-01T16-00-00");
    EXPECT_EQ(summaries({ c }, cache)[0].words, 0);
    writeFile(c + "/session.json", document({ { "x", 0, 1 }, { "y", 1, 2 } }).encode());
    EXPECT_EQ(summaries({ c }, cache)[0].words, 2);

    // A session read ahead, beside the folders kept, is found by the next list: its words are the
    // ones read ahead, though the document changed since at the same size and date.
    const QString d = folder("2025-03-01T17-00-00");
    writeFile(d + "/session.json", document({ { "ahead", 0, 1 } }).encode());
    setModified(d + "/session.json", stamp);
    // A read ahead stopped (a quit) leaves nothing: what it read is not the document's.
    readAhead(d, cache, [] { return true; });
    EXPECT_EQ(cache.entries().size(), 1);
    readAhead(d, cache);
    EXPECT_EQ(cache.entries().size(), 2) << "the folders listed before stay";
    writeFile(d + "/session.json", document({ { "later", 0, 1 } }).encode());
    setModified(d + "/session.json", stamp);
    EXPECT_EQ(summaries({ c, d }, cache)[1].transcript, "ahead");
}

// A long read hands out what the cache knows with the first documents it decodes, then the rest,
// the newest (last) folder first; the result keeps the folders' order. Stopped, it answers nothing and the
// cache keeps what it knew and what was read.
TEST_F(SessionLibraryTest, ALongReadHandsOutTheKnownSummariesFirstThenTheRestNewestFirst)
{
    QList<QString> folders;
    for (int i = 0; i < 5; ++i) {
        folders << folder(QStringLiteral("2025-03-01T1%1-00-00").arg(i));
        writeFile(folders.last() + "/session.json", document({ { QStringLiteral("w%1").arg(i), 0, 1 } }).encode());
    }
    SummaryCache cache;
    summaries({ folders[0], folders[2] }, cache);

    QList<QStringList> handed;
    SummaryBatches batches;
    batches.firstInterval = 0;
    batches.interval = 0;
    batches.batch = [&](QList<SessionSummary> batch) {
        QStringList words;
        for (const SessionSummary& s : batch)
            words << s.transcript;
        handed << words;
    };
    const QList<SessionSummary> all = summaries(folders, cache, batches);
    EXPECT_EQ(handed, QList<QStringList>({ { "w0", "w2", "w4" }, { "w3" } })) << "the last one is the result's";
    ASSERT_EQ(all.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(all[i].transcript, QStringLiteral("w%1").arg(i));
    EXPECT_EQ(cache.entries().size(), 5);

    // All known: nothing to hand out.
    handed.clear();
    EXPECT_EQ(summaries(folders, cache, batches).size(), 5);
    EXPECT_TRUE(handed.isEmpty());

    // Stopped after two documents.
    SummaryCache partial;
    summaries({ folders[0] }, partial);
    int calls = 0;
    batches.batch = [&](QList<SessionSummary>) { ++calls; };
    batches.stop = [&] { return calls >= 2; };
    EXPECT_TRUE(summaries(folders, partial, batches).isEmpty());
    EXPECT_EQ(partial.entries().size(), 3) << "the one known and the two read";
}

// A session saved during a long read is read ahead into the cache; the read, which listed the
// folders before the save, keeps it there, so that the next list does not decode it again.
TEST_F(SessionLibraryTest, ASessionReadAheadDuringALongReadStaysInTheCache)
{
    QList<QString> folders;
    for (int i = 0; i < 3; ++i) {
        folders << folder(QStringLiteral("2025-03-01T1%1-00-00").arg(i));
        writeFile(folders.last() + "/session.json", document({ { QStringLiteral("w%1").arg(i), 0, 1 } }).encode());
    }
    const QString saved = folder("2025-03-01T19-00-00");
    writeFile(saved + "/session.json", document({ { "saved", 0, 1 } }).encode());

    SummaryCache cache;
    SummaryBatches batches;
    batches.firstInterval = 0;
    batches.interval = 0;
    bool readAheadDone = false;
    batches.batch = [&](QList<SessionSummary>) {
        if (!std::exchange(readAheadDone, true))
            readAhead(saved, cache);
    };
    EXPECT_EQ(summaries(folders, cache, batches).size(), 3);
    ASSERT_TRUE(readAheadDone);
    EXPECT_TRUE(cache.entries().contains(SummaryCache::key(saved)));
    EXPECT_EQ(cache.entries().size(), 4);

    // A folder gone from the next list still leaves the cache.
    EXPECT_EQ(summaries({ folders[0], saved }, cache).size(), 2);
    EXPECT_EQ(cache.entries().size(), 2);
}

// A document replaced by a pipe kept the whole list waiting for a writer (and the app from
// quitting); one replaced by a link to a device without end was read until memory ran out. Both
// are listed as folders without a document, at once.
TEST_F(SessionLibraryTest, ADocumentThatIsNoRegularFileIsListedByItsFolderAtOnce)
{
    const QString normal = folder("2025-03-01T14-05-09");
    writeFile(normal + "/session.json", document({ { "kept", 0, 1 } }).encode());
    const QString piped = folder("2025-03-02T10-00-00");
    const QString pipe = piped + "/session.json";
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    SummaryCache cache;
    QFuture<QList<SessionSummary>> listing = QtConcurrent::run([&] { return summaries({ normal, piped }, cache); });
    QDeadlineTimer bound(10000);
    while (!listing.isFinished() && !bound.hasExpired())
        QThread::msleep(5);
    if (!listing.isFinished()) {
        // Let go by a writer, then judged.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer); // the end of what it reads
        listing.waitForFinished();
        FAIL() << "the list waited for the pipe";
    }
    const QList<SessionSummary> listed = listing.result();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].transcript, "kept");
    EXPECT_EQ(listed[1].started, QDateTime(QDate(2025, 3, 2), QTime(10, 0), berlin));
    EXPECT_EQ(listed[1].words, 0);

    const QString device = folder("2025-03-03T10-00-00");
    ASSERT_TRUE(QFile::link("/dev/zero", device + "/session.json"));
    EXPECT_EQ(loadSummary(device).started, QDateTime(QDate(2025, 3, 3), QTime(10, 0), berlin));
}

// One large document decodes for seconds: the sessions read before it are handed out before it is
// begun, whenever that is, and every other document is read before it, the older ones too.
TEST_F(SessionLibraryTest, ALargeDocumentIsReadLastAndWhatCameBeforeIsHandedOutFirst)
{
    QList<QString> folders;
    for (int i = 0; i < 3; ++i) {
        folders << folder(QStringLiteral("2025-03-01T1%1-00-00").arg(i));
        writeFile(folders.last() + "/session.json", document({ { QStringLiteral("w%1").arg(i), 0, 1 } }).encode());
    }
    // The newest, of more than a megabyte.
    QList<TimedWord> many;
    for (int i = 0; i < 20000; ++i)
        many.append({ QStringLiteral("large"), i * 0.3, i * 0.3 + 0.2 });
    folders << folder("2025-03-01T19-00-00");
    writeFile(folders.last() + "/session.json", document(many).encode());
    ASSERT_GT(QFileInfo(folders.last() + "/session.json").size(), 1024 * 1024);

    SummaryCache cache;
    QList<QStringList> handed;
    SummaryBatches batches;
    batches.firstInterval = 3600; // no batch falls due by time
    batches.interval = 3600;
    batches.batch = [&](QList<SessionSummary> batch) {
        QStringList ids;
        for (const SessionSummary& s : batch)
            ids << s.id;
        handed << ids;
    };
    const QList<SessionSummary> all = summaries(folders, cache, batches);
    EXPECT_EQ(handed, QList<QStringList>({ { "2025-03-01T12-00-00", "2025-03-01T11-00-00", "2025-03-01T10-00-00" } }));
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[3].words, 20000);
    EXPECT_EQ(cache.entries().size(), 4);
}
