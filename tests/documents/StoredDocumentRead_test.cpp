/*
 * Checks how readStoredDocument answers for different kinds of path, and how it stops on request.
 * The fixture makes files and links in a temporary folder. One test runs a table of paths on a
 * worker thread under a deadline, so a read that blocks becomes a failure instead of hanging the
 * suite. The other passes a stop callback and counts how often it is asked.
 */
#include "documents/StoredDocumentRead.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvane;
using Outcome = StoredDocumentRead::Outcome;

namespace {

class StoredDocumentReadTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    // The target need not exist, which is how the dangling link is made.
    QString link(const QString& name, const QString& target)
    {
        EXPECT_TRUE(QFile::link(target, dir.filePath(name)));
        return dir.filePath(name);
    }

    // Must stay above dir, which is initialised from its path; members are initialised in order of
    // declaration.
    QTemporaryDir scratch;
    QDir dir { scratch.path() };
};

} // namespace

// Only a regular file within the bound is read, however it is reached; anything else is refused
// unread, and nothing is waited for.
TEST_F(StoredDocumentReadTest, OnlyARegularFileWithinTheBoundIsRead)
{
    const QString fifo = dir.filePath("pipe");
    // Nothing opens the pipe for writing, so an ordinary blocking open for reading would wait here
    // for good.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.filePath("folder"));
    // The bound is 4096 bytes: a file of exactly that size is read whole, while 4097 gives
    // tooLarge and no bytes. A path that runs through a regular file, doc/session.json, counts as
    // missing.
    const struct {
        const char* name;
        QString path;
        Outcome expected;
        QByteArray bytes;
    } cases[] = {
        { "a regular file", write("doc", "{\"a\":1}"), Outcome::read, "{\"a\":1}" },
        { "an empty file", write("empty", {}), Outcome::read, {} },
        { "a link to a regular file", link("to-doc", dir.filePath("doc")), Outcome::read, "{\"a\":1}" },
        { "exactly the bound", write("at-bound", QByteArray(4096, 'x')), Outcome::read, QByteArray(4096, 'x') },
        { "one byte over the bound", write("over", QByteArray(4097, 'x')), Outcome::tooLarge, {} },
        { "a pipe", fifo, Outcome::notRegular, {} },
        { "a link to a pipe", link("to-pipe", fifo), Outcome::notRegular, {} },
        { "a folder", dir.filePath("folder"), Outcome::notRegular, {} },
        { "a link to a device without end", link("to-zero", "/dev/zero"), Outcome::notRegular, {} },
        { "nothing", dir.filePath("absent"), Outcome::missing, {} },
        { "a dangling link", link("dangling", dir.filePath("absent")), Outcome::missing, {} },
        { "under a file", dir.filePath("doc/session.json"), Outcome::missing, {} },
    };
    for (const auto& c : cases) {
        // The lambda borrows c, so the read has to finish before the loop moves on, even when it
        // is late.
        QFuture<StoredDocumentRead> reading = QtConcurrent::run([&] { return readStoredDocument(c.path, 4096); });
        QDeadlineTimer bound(10000);
        while (!reading.isFinished() && !bound.hasExpired())
            QThread::msleep(5);
        if (!reading.isFinished()) {
            // A read left waiting for a writer is let go by one, then judged.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when nobody has the pipe open for reading, so
            // the descriptor may be negative.
            if (writer >= 0)
                ::close(writer); // the end of what it reads
            reading.waitForFinished();
            ADD_FAILURE() << c.name << ": the read waited";
            continue;
        }
        const StoredDocumentRead read = reading.result();
        EXPECT_EQ(int(read.outcome), int(c.expected)) << c.name;
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
    }
}

// A read asked to stop between chunks ends there, holding nothing.
TEST_F(StoredDocumentReadTest, AStopEndsTheReadBetweenChunks)
{
    const QString path = write("large", QByteArray(3 * 1024 * 1024, 'x'));
    int asked = 0;
    // The callback answers false the first time and true the second, so one chunk is read before
    // the stop.
    const StoredDocumentRead stopped = readStoredDocument(path, storedDocumentMaxBytes, [&] { return ++asked > 1; });
    EXPECT_EQ(int(stopped.outcome), int(Outcome::stopped));
    // The chunk already read is dropped, not handed back as a partial document.
    EXPECT_TRUE(stopped.bytes.isEmpty());
    EXPECT_EQ(asked, 2) << "one chunk read, then asked again";

    // The same file read without a stop gives all 3,145,728 bytes, so the size bound played no
    // part above.
    const StoredDocumentRead whole = readStoredDocument(path, storedDocumentMaxBytes, [] { return false; });
    EXPECT_EQ(int(whole.outcome), int(Outcome::read));
    EXPECT_EQ(whole.bytes.size(), 3 * 1024 * 1024);
}
