/*
 * Checks the delay setting of the recording start runs and how the runs end when a session cannot
 * start recording. The delay is read straight from user defaults, while the run goes through a
 * shared SessionController built on doubles and reports on stderr. That controller has to be
 * installed before the run and taken out before the fixture destroys it.
 */
#include "diagnostics/RecordingStartRun.h"
#include "session/SessionControllerFixture.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class RecordingStartDelayTest : public test::PlatformTest { };

TEST_F(RecordingStartDelayTest, AWholeNumberStoredOrWrittenAsTextElseThreeSeconds)
{
    struct Case {
        QVariant stored;
        double expected;
    };
    // The invalid QVariant stands for an absent key. Text may carry a leading space, while
    // fractions, words and booleans are refused and give the default of 3000 instead of being
    // rounded or converted.
    const QList<Case> cases {
        { QVariant(), 3000 },
        { QVariant(qint64(800)), 800 },
        { QVariant(QStringLiteral("800")), 800 },
        { QVariant(QStringLiteral(" 0")), 0 },
        { QVariant(400.5), 3000 },
        { QVariant(QStringLiteral("400.5")), 3000 },
        { QVariant(QStringLiteral("abc")), 3000 },
        { QVariant(true), 3000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        UserDefaults& defaults = *platform().defaults;
        // The same defaults serve all cases, so the absent case must remove the key and not merely
        // leave it unset.
        if (c.stored.isValid())
            defaults.set(QStringLiteral("QXPerfDelayMs"), c.stored);
        else
            defaults.remove(QStringLiteral("QXPerfDelayMs"));
        EXPECT_EQ(PerfSuite::recStartDelayMs(), c.expected);
    }
}

class RecordingStartRunTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        SessionController::installShared(controller.get());
        // A delay of 0 keeps the test from sitting through the default of three seconds.
        platform().defaults->set(QStringLiteral("QXPerfDelayMs"), qint64(0));
        platform().defaults->set(QStringLiteral("QXPerfRecStart"), qint64(2));
    }
    void TearDown() override
    {
        // The shared pointer is a raw one to the fixture's controller, so it is cleared before the
        // base class tears down.
        SessionController::installShared(nullptr);
        SessionControllerTest::TearDown();
    }
};

TEST_F(RecordingStartRunTest, AStartThatDoesNotRecordEndsTheRunsWithItsPhase)
{
    permissions->microphoneAccess = MicrophoneAccess::denied;
    permissions->userAllowsMicrophone = false;
    test::StderrCapture capture;
    test::awaitTask(PerfSuite::runRecStart());
    QStringList lines;
    // Keeps only the report lines, as other logging may reach stderr during the run.
    for (const QString& line : capture.text().split(u'\n'))
        if (line.startsWith(QStringLiteral("qxperf ")))
            lines << line;
    // Two runs were asked for but one failure is printed: the first failed start ends them all,
    // and the closing line still comes.
    EXPECT_EQ(lines, (QStringList { "qxperf recstart begin failed phase=idle", "qxperf done" }));
    EXPECT_FALSE(log->contains(QStringLiteral("audio.start(audio.m4a)")));
}

} // namespace
} // namespace tolvane
