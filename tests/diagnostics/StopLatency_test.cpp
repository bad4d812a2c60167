/*
 * Checks the timing of the interval between a stop and its outcome: its phases, notes, key lead
 * and the longest time the event loop was held. An interval goes from begin() through marks and
 * notes to end(), which writes one summary line. The interval and the last summary are static, so
 * the fixture resets them together with PerfSuite, which hears the same marks during a measured
 * run. A fake loop watch and a clock moved by hand make each total and stall computable from the
 * steps of the test.
 */
#include "diagnostics/PerfSuite.h"
#include "diagnostics/StopLatency.h"
#include "platform/UserDefaults.h"
#include "support/FakeEventLoopWatch.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class StopLatencyTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        StopLatency::resetForTesting();
        PerfSuite::resetForTesting();
        platform().eventLoopWatch = loop;
    }

    // The loop waits for events for a while (which holds nothing), then one arrives.
    void idle(double seconds)
    {
        // The loop must sleep before the clock moves, or the time would count as a hold instead of
        // a wait.
        loop->sleep();
        clock().advance(seconds);
        loop->wake();
    }

    // The platform is given this same object, so a test can drive the loop and also see whether
    // the watch was started or stopped.
    std::shared_ptr<test::FakeEventLoopWatch> loop = std::make_shared<test::FakeEventLoopWatch>();
};

TEST_F(StopLatencyTest, LogsPhasesThenNotesInCallOrderWithTheOutcome)
{
    testing::internal::CaptureStderr();
    StopLatency::begin();
    // Made before the first mark on purpose: in the summary the notes still follow the phases.
    StopLatency::note(QStringLiteral("audio"), QStringLiteral("3.2"));
    clock().advance(0.010);
    StopLatency::mark(QStringLiteral("captures"));
    StopLatency::note(QStringLiteral("liveInFlight"), QStringLiteral("0"));
    clock().advance(0.020);
    // A repeated name is kept as a second entry. Each figure counts from begin, so the marks read
    // 10 and 30, not 10 and 20.
    StopLatency::mark(QStringLiteral("captures"));
    clock().advance(0.005);
    StopLatency::end(QStringLiteral("skip"));
    const std::string log = testing::internal::GetCapturedStderr();

    // The loop never turned between begin and end: all 35 ms held it.
    const QString expected = QStringLiteral("outcome=skip total=35 key=0 stall=35@0 captures=10 captures=30 audio=3.2 liveInFlight=0");
    ASSERT_TRUE(StopLatency::lastSummary());
    EXPECT_EQ(*StopLatency::lastSummary(), expected);
    EXPECT_NE(log.find("[StopLatency]"), std::string::npos);
    EXPECT_NE(log.find(("stop " + expected).toStdString()), std::string::npos);
    EXPECT_FALSE(StopLatency::isOpen());
}

TEST_F(StopLatencyTest, TheStallIsTheLongestSpanTheEventLoopWasHeldNotTheirSum)
{
    // The clock moves only by hand; the loop's waits in between hold nothing.
    StopLatency::begin();
    EXPECT_TRUE(loop->running());
    clock().advance(0.008);
    idle(0.100);
    clock().advance(0.021);
    idle(0.050);
    clock().advance(0.004);
    idle(0.002);
    clock().advance(0.006);
    StopLatency::end(QStringLiteral("paste"));
    ASSERT_TRUE(StopLatency::lastSummary());
    // The holds are 8, 21, 4 and 6 ms, and with the waits of 100, 50 and 2 ms the total is 191.
    // The longest hold begins after 8 + 100 ms, hence 21@108; a sum would have given 39.
    EXPECT_EQ(*StopLatency::lastSummary(), QStringLiteral("outcome=paste total=191 key=0 stall=21@108"));

    // Once closed, the loop is no longer watched: a later hold is nobody's stall.
    EXPECT_FALSE(loop->running());
    EXPECT_EQ(loop->stops, 1);
    // A hold of 50 ms between two intervals; the next summary must show only its own 3 ms.
    clock().advance(0.050);
    idle(0.010);
    StopLatency::begin();
    clock().advance(0.003);
    StopLatency::end(QStringLiteral("skip"));
    EXPECT_EQ(*StopLatency::lastSummary(), QStringLiteral("outcome=skip total=3 key=0 stall=3@0"));
}

TEST_F(StopLatencyTest, AnIntervalOutlivingTheWatchReportsItsStallAsALowerBound)
{
    StopLatency::begin();
    clock().advance(0.012);
    idle(StopLatency::stallWatchSeconds);
    clock().advance(0.004);
    loop->sleep(); // the first wait past the watch's time: later holds are not seen
    clock().advance(1.0);
    loop->wake();
    clock().advance(5.0);
    StopLatency::end(QStringLiteral("paste"));
    const QString summary = *StopLatency::lastSummary();
    // The total still covers everything: 12 ms, the 30 s of the watch, 4 ms, 1 s and 5 s. The last
    // 5 s were a hold nobody watched, so the stall is given as at least the 12 ms seen.
    EXPECT_EQ(summary, QStringLiteral("outcome=paste total=36016 key=0 stall>=12@0"));
}

TEST_F(StopLatencyTest, WithoutAWatchBeginToEndIsOneSpan)
{
    // The fake loop still exists but the platform no longer offers it, so its sleep and wake go
    // unnoticed and the 40 ms count as a single hold.
    platform().eventLoopWatch.reset();
    StopLatency::begin();
    clock().advance(0.040);
    loop->sleep();
    loop->wake();
    StopLatency::end(QStringLiteral("skip"));
    EXPECT_EQ(*StopLatency::lastSummary(), QStringLiteral("outcome=skip total=40 key=0 stall=40@0"));
    EXPECT_EQ(loop->starts, 0);
}

TEST_F(StopLatencyTest, KeyLeadCountsOnlyWhenRecentAndIsConsumed)
{
    struct Case {
        std::optional<double> keyAgo;
        double expectedKeyMs;
    };
    // A key press 0.5 s before begin counts as 500 ms. One 3 s old, one lying in the future and a
    // missing one all give 0.
    for (const Case& c : { Case { 0.5, 500 }, Case { 3.0, 0 }, Case { -0.2, 0 }, Case { std::nullopt, 0 } }) {
        if (c.keyAgo)
            StopLatency::keyUptime = clock().monotonicSeconds() - *c.keyAgo;
        StopLatency::begin();
        // Begin takes the key time even when it rejects it, so an old press cannot be charged to a
        // later stop.
        EXPECT_FALSE(StopLatency::keyUptime.has_value());
        ASSERT_TRUE(StopLatency::openInterval());
        EXPECT_DOUBLE_EQ(StopLatency::openInterval()->keyMs, c.expectedKeyMs);
        clock().advance(0.1);
        StopLatency::end(QStringLiteral("empty"));
        // The key lead is added to the total: 100 ms after a press 500 ms earlier is total=600.
        // Only the start is compared, since the stall follows.
        EXPECT_TRUE(StopLatency::lastSummary()->startsWith(
            QStringLiteral("outcome=empty total=%1 key=%2").arg(100 + c.expectedKeyMs).arg(c.expectedKeyMs)))
            << StopLatency::lastSummary()->toStdString();
    }
}

TEST_F(StopLatencyTest, BeginWhileOpenSupersedesTheEarlierInterval)
{
    StopLatency::begin();
    StopLatency::mark(QStringLiteral("captures"));
    StopLatency::begin();
    ASSERT_TRUE(StopLatency::lastSummary());
    // The earlier interval is closed with a summary of its own instead of vanishing, and its
    // phases do not pass into the new one.
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=superseded")));
    EXPECT_TRUE(StopLatency::isOpen());
    EXPECT_TRUE(StopLatency::openInterval()->phases.isEmpty());
}

TEST_F(StopLatencyTest, LastPasteMsTakesTheLatestPastePostedOfAPasteOutcomeOnly)
{
    StopLatency::begin();
    clock().advance(0.1);
    StopLatency::mark(QStringLiteral("pastePosted"));
    clock().advance(0.1);
    StopLatency::mark(QStringLiteral("pastePosted"));
    StopLatency::end(QStringLiteral("paste"));
    ASSERT_TRUE(StopLatency::lastPasteMs());
    // Both marks bear the same name, at 100 and 200 ms, and the later one counts.
    EXPECT_NEAR(*StopLatency::lastPasteMs(), 200, 1e-6);

    StopLatency::begin(); // cleared by begin
    EXPECT_FALSE(StopLatency::lastPasteMs());
    StopLatency::mark(QStringLiteral("pastePosted"));
    // The phase was marked, but an outcome other than paste gives no paste time.
    StopLatency::end(QStringLiteral("hold"));
    EXPECT_FALSE(StopLatency::lastPasteMs());

    StopLatency::begin();
    StopLatency::end(QStringLiteral("paste")); // no pastePosted phase
    EXPECT_FALSE(StopLatency::lastPasteMs());
}

TEST_F(StopLatencyTest, WithoutAnOpenIntervalNothingChangesButTheMeasuredRunStillHearsMarks)
{
    StopLatency::begin();
    StopLatency::end(QStringLiteral("skip"));
    const auto summary = StopLatency::lastSummary();
    StopLatency::mark(QStringLiteral("copied"));
    StopLatency::note(QStringLiteral("audio"), QStringLiteral("1.0"));
    StopLatency::end(QStringLiteral("paste"));
    EXPECT_EQ(StopLatency::lastSummary(), summary);
    // No switch is set yet, so the stray mark above did not reach the measured run's list either.
    EXPECT_TRUE(PerfSuite::stopPhases.isEmpty());

    platform().defaults->set(QStringLiteral("QXPerfSpeech"), QStringLiteral("/tmp/a.wav"));
    // Measured marks count from this origin, not from an interval: 42 ms later the entry reads
    // copied=42, with none open.
    PerfSuite::stopOrigin = clock().monotonicSeconds();
    clock().advance(0.042);
    StopLatency::mark(QStringLiteral("copied"));
    EXPECT_EQ(PerfSuite::stopPhases, QStringList { QStringLiteral("copied=42") });
}

} // namespace
} // namespace tolvane
