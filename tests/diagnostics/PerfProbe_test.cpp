/*
 * Measures intervals with PerfProbe under a manual clock and reads where their lines go. begin
 * opens an interval under a key with a label, and one of three ends closes it: at once, when the
 * main queue is served, or when the event loop is about to sleep. A finished interval is logged in
 * either case, but its plain report line reaches standard error only while a perf switch is set.
 * The tests use the log to see whether an interval has ended and standard error to check the exact
 * text.
 */
#include "app/Logger.h"
#include "diagnostics/PerfProbe.h"
#include "diagnostics/PerfSuite.h"
#include "platform/UserDefaults.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

class PerfProbeTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        PerfProbe::resetForTesting();
        // The log ring belongs to the process, so lines of earlier tests would otherwise be
        // counted here.
        processLogRing().clear();
    }
    void TearDown() override
    {
        // Drops an interval a test left open, so that it cannot end in the next one.
        PerfProbe::resetForTesting();
        PlatformTest::TearDown();
    }
    // The report lines written as they are (the loggers' copies carry a prefix).
    static QStringList reportLines(const QString& text)
    {
        QStringList lines;
        for (const QString& line : text.split(u'\n'))
            if (line.startsWith(QStringLiteral("qxperf ")))
                lines << line;
        return lines;
    }
    // Counts the loggers' copies by their "[perf]" prefix; they appear with or without a switch.
    static int loggedProbeLines()
    {
        int n = 0;
        for (const QString& line : processLogRing().lines())
            n += line.contains(QStringLiteral("[perf] qxperf ")) ? 1 : 0;
        return n;
    }
};

TEST_F(PerfProbeTest, AQueuedEndReportsKeyLabelAndMillisecondsOnStandardErrorOnlyWhileEnabled)
{
    {
        test::StderrCapture capture;
        PerfProbe::begin(QStringLiteral("tab"), QStringLiteral("model"));
        // The clock counts in seconds and the report in milliseconds: 0.0834 becomes 83.4.
        clock().advance(0.0834);
        PerfProbe::endOnMainQueue(QStringLiteral("tab"));
        EXPECT_EQ(loggedProbeLines(), 0); // not before the loop serves it
        QCoreApplication::processEvents();
        EXPECT_TRUE(reportLines(capture.text()).isEmpty());
    }
    EXPECT_EQ(loggedProbeLines(), 1); // logged even while no run is on

    platform().defaults->set(QStringLiteral("QXPerfTabCycle"), qint64(1));
    ASSERT_TRUE(PerfProbe::isEnabled());
    // A second capture, so the report is read apart from that of the interval measured without a
    // switch.
    test::StderrCapture capture;
    PerfProbe::begin(QStringLiteral("tab"), QStringLiteral("model"));
    clock().advance(0.0834);
    PerfProbe::endOnMainQueue(QStringLiteral("tab"));
    QCoreApplication::processEvents();
    EXPECT_EQ(reportLines(capture.text()), QStringList { QStringLiteral("qxperf tab model 83.4") });
    // The ring was not cleared in between, so this is one line from each half.
    EXPECT_EQ(loggedProbeLines(), 2);
}

TEST_F(PerfProbeTest, ASecondBeginReplacesTheFirstAndAnEndWithoutABeginWritesNothing)
{
    platform().defaults->set(QStringLiteral("QXPerfPanel"), qint64(2));
    test::StderrCapture capture;
    PerfProbe::begin(QStringLiteral("move"), QStringLiteral("down"));
    // This second belongs to the replaced interval: the report must say 5.0, not 1005.0.
    clock().advance(1.0);
    PerfProbe::begin(QStringLiteral("move"), QStringLiteral("up"));
    clock().advance(0.005);
    PerfProbe::endNow(QStringLiteral("move"));
    // The end before this one used up the interval, and "panel" was never begun, so neither call
    // writes a line.
    PerfProbe::endNow(QStringLiteral("move"));
    PerfProbe::endNow(QStringLiteral("panel"));
    EXPECT_EQ(reportLines(capture.text()), QStringList { QStringLiteral("qxperf move up 5.0") });
    EXPECT_EQ(loggedProbeLines(), 1);
}

TEST_F(PerfProbeTest, ABeforeWaitingEndWaitsForTheLoopToFinishItsTurn)
{
    platform().defaults->set(QStringLiteral("QXPerfPanel"), qint64(1));
    test::StderrCapture capture;
    PerfProbe::begin(QStringLiteral("panel"), QStringLiteral("open"));
    PerfProbe::endBeforeWaiting(QStringLiteral("panel"));
    // No loop has run since the end was asked for, so the interval is still open.
    EXPECT_EQ(loggedProbeLines(), 0);
    // Work posted now belongs to the turn being measured and runs before the end.
    bool paintedFirst = false;
    // Notes whether the interval was still unlogged when this posted work ran.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { paintedFirst = loggedProbeLines() == 0; }, Qt::QueuedConnection);
    // Only a loop that may sleep announces its waits (processEvents without waiting never does).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (loggedProbeLines() == 1)
            loop.quit();
    });
    poll.start(5);
    // Bounds the wait, so an end that never comes fails the count below.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(loggedProbeLines(), 1);
    EXPECT_TRUE(paintedFirst);
    const QStringList lines = reportLines(capture.text());
    ASSERT_EQ(lines.size(), 1) << capture.text().toStdString();
    // Checks the form of the line, with one decimal, and leaves the figure itself open.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^qxperf panel open \\d+\\.\\d$")).match(lines[0]).hasMatch()) << lines[0].toStdString();
}

} // namespace
} // namespace tolvane
