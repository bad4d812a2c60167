#include "clipboard/ClipboardHistoryStore.h"
#include "diagnostics/ClipboardIngestRun.h"
#include "diagnostics/PerfSuite.h"
#include "platform/UserDefaults.h"
#include "support/Await.h"
#include "support/FakePasteboard.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

class ClipboardIngestRunTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        PerfSuite::resetForTesting();
        platform().pasteboard = board;
    }
    std::shared_ptr<test::FakePasteboard> board = std::make_shared<test::FakePasteboard>();
    UserDefaults& defaults() { return *platform().defaults; }

    static QStringList reportLines(const QString& text)
    {
        QStringList lines;
        for (const QString& line : text.split(u'\n'))
            if (line.startsWith(QStringLiteral("qxperf ")))
                lines << line;
        return lines;
    }
};

TEST_F(ClipboardIngestRunTest, SeedingFillsOnlyAStoreInTheRootFolderAndOnlyUpToTheWantedCount)
{
    QTemporaryDir root;
    ClipboardHistoryStore store(root.path());
    defaults().set(QStringLiteral("QXPerfSeedClipboard"), qint64(4));
    test::StderrCapture capture;

    // No root, or one the store would not live in (a relative one leaves it in the user's own
    // history): nothing is added.
    PerfSuite::seedClipboard(store);
    for (const QString& refused : { QStringLiteral("history"), QStringLiteral("") }) {
        defaults().set(QStringLiteral("QXClipboardRoot"), refused);
        PerfSuite::seedClipboard(store);
    }
    EXPECT_TRUE(store.items().isEmpty());

    defaults().set(QStringLiteral("QXClipboardRoot"), root.path() + QStringLiteral("/"));
    PerfSuite::seedClipboard(store);
    EXPECT_EQ(store.items().size(), 4);
    // A store that holds the count already is left alone.
    PerfSuite::seedClipboard(store);
    EXPECT_EQ(store.items().size(), 4);
    EXPECT_EQ(reportLines(capture.text()), QStringList { QStringLiteral("qxperf seeded clipboard 4") });
}

TEST_F(ClipboardIngestRunTest, IngestRunsReportEachRunIntoAPrivateStoreAndLeaveNoFolder)
{
    const int generalChanges = board->changeCount();
    test::StderrCapture capture;
    QTemporaryDir temp;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    test::awaitTask(PerfSuite::runClipIngest(2));
    qputenv("TMPDIR", savedTemp);

    const QStringList lines = reportLines(capture.text());
    ASSERT_EQ(lines.size(), 3) << capture.text().toStdString();
    for (int run = 1; run <= 2; ++run) {
        const auto match = QRegularExpression(QStringLiteral(R"(^qxperf ingest run=(\d) imagePNG=(\d+)KB image=(\d+\.\d) text=(\d+\.\d) items=(\d+)$)"))
                               .match(lines[run - 1]);
        ASSERT_TRUE(match.hasMatch()) << lines[run - 1].toStdString();
        EXPECT_EQ(match.captured(1).toInt(), run);
        EXPECT_GT(match.captured(2).toInt(), 100); // a large picture
        EXPECT_EQ(match.captured(5).toInt(), 2 * run); // the picture and the text of every run
    }
    EXPECT_EQ(lines[2], "qxperf done");
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    // The general pasteboard was not touched.
    EXPECT_EQ(board->changeCount(), generalChanges);
}

} // namespace
} // namespace tolvane
