// The real tolvane binary started with the performance switches of the recording start, the
// clipboard ingest and the launch measurement, on a private X server with PulseAudio's virtual
// microphone: each run writes its report lines and the app quits when it is done.
#include "platform/UserDefaults.h"
#include "speech/WhisperTranscriber.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XTrayer.h"
#include "support/whisper/SyntheticVariant.h"
#include "whisper/WhisperTokenizer.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

using test::e2e::waitUntil;

// Each test sets up the environment and settings, then starts the app through runToQuit(), which
// gathers its standard error in said. The checks afterwards read the report from there through
// reportLines(). Changes to environment count only before runToQuit(), which hands it to the
// process.
class PerfLaunchRunsE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useLoopbackServerApp(platform(), server);
        platform().defaults->set("onboarding.finished", true);
    }

    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    // Runs the app with the switches and "-QXPerfQuit YES" until it quits; false when it does not.
    bool runToQuit(QStringList arguments, int timeoutMs, const std::function<void()>& meanwhile = nullptr)
    {
        arguments << QStringLiteral("-QXPerfQuit") << QStringLiteral("YES");
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments(arguments);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        if (!app.waitForStarted(10000))
            return false;
        // The condition also does the work of the wait: every poll collects output and calls
        // meanwhile, which can so observe things that exist only while the app runs.
        const bool quit = waitUntil([&] {
            said += app.readAllStandardError();
            if (meanwhile)
                meanwhile();
            return app.state() == QProcess::NotRunning;
        }, timeoutMs);
        // Picks up what was written between the last read and the exit, such as the closing
        // "qxperf done".
        said += app.readAllStandardError();
        for (const QString& line : reportLines())
            std::printf("%s\n", qPrintable(line)); // the figures, for the reader of the log
        // A timeout, a crash and a nonzero exit code all give false; after a timeout the exit
        // status isn't asked for.
        return quit && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    }

    // The report lines, in order.
    QStringList reportLines() const
    {
        QStringList lines;
        // Other messages of the app share this stream, so only lines with the report prefix count.
        for (const QString& line : QString::fromUtf8(said).split(u'\n'))
            if (line.startsWith(QStringLiteral("qxperf ")))
                lines << line;
        return lines;
    }

    test::LoopbackHttpServer server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess app;
    QByteArray said;
};

TEST_F(PerfLaunchRunsE2ETest, TwoRecordingStartsEachReportTheFirstMicrophoneBufferThenTheRunEnds)
{
    ASSERT_TRUE(runToQuit({ "-QXPerfRecStart", "2", "-QXPerfDelayMs", "0" }, 60000)) << said.toStdString();
    const QStringList lines = reportLines();
    // Groups 3 and 4 accept a minus sign, so a negative figure still matches and then fails the
    // checks for a value above 0, instead of its line being passed over.
    const QRegularExpression recstart(QStringLiteral(
        R"(^qxperf recstart run=(\d+) begin=(\d+\.\d) islandCommit=(-?\d+\.\d) firstAudio=(-?\d+\.\d) recCPU=(\d+\.\d)%$)"));
    QList<int> runs;
    for (const QString& line : lines) {
        const auto match = recstart.match(line);
        if (!match.hasMatch())
            continue;
        runs << match.captured(1).toInt();
        EXPECT_GT(match.captured(3).toDouble(), 0) << line.toStdString();
        EXPECT_GT(match.captured(4).toDouble(), 0) << line.toStdString();
    }
    // Comparing the whole list catches a missing, repeated or swapped run at once.
    EXPECT_EQ(runs, (QList<int> { 1, 2 })) << said.toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "qxperf done");
}

TEST_F(PerfLaunchRunsE2ETest, IngestRunsWorkInAPrivateFolderThatIsGoneAfterwards)
{
    QTemporaryDir temp;
    // Gives the app a temporary directory of its own, so folders left by other runs can't show up
    // in the listing below.
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    const auto ingestFolders = [&] {
        return QDir(temp.path()).entryList({ QStringLiteral("qxperf-ingest-*") }, QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    bool folderSeen = false;
    // The flag stays set once any poll has seen the folder. Looking only after the exit would also
    // pass if the folder had never been made.
    ASSERT_TRUE(runToQuit({ "-QXPerfClipIngest", "2" }, 60000, [&] { folderSeen = folderSeen || !ingestFolders().isEmpty(); }))
        << said.toStdString();
    const QStringList lines = reportLines();
    // Two runs and the closing line make three; the indexing below relies on this count.
    ASSERT_EQ(lines.size(), 3) << said.toStdString();
    EXPECT_TRUE(lines[0].startsWith("qxperf ingest run=1 imagePNG=")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("qxperf ingest run=2 imagePNG=")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" items=4")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "qxperf done");
    EXPECT_TRUE(folderSeen);
    EXPECT_TRUE(ingestFolders().isEmpty()) << ingestFolders().join(u' ').toStdString();
}

TEST_F(PerfLaunchRunsE2ETest, LaunchMarksComeInOrderWithATrayAndALocalModel)
{
    // tiny.en with synthetic weights where a download would put it, so the model becomes resident.
    const QString models = WhisperTranscriber::modelsFolderPath();
    if (!test::installSyntheticTinyEn(models))
        GTEST_SKIP() << "published model folders not found";
    UserDefaults& d = *platform().defaults;
    d.set("speech.engine", "onDevice");
    d.set("speech.model", "tiny.en");
    d.set("speech.language", "en");
    // Started before the app, so that a tray is there for the menubarReady mark expected below.
    test::XTrayer tray;
    ASSERT_TRUE(tray.start());

    ASSERT_TRUE(runToQuit({ "-QXPerfLaunch", "YES" }, 150000)) << said.toStdString();
    const QRegularExpression mark(QStringLiteral(R"(^qxperf launch (\w+) (\d+\.\d)$)"));
    QStringList labels;
    double previous = 0;
    for (const QString& line : reportLines()) {
        const auto match = mark.match(line);
        if (!match.hasMatch())
            continue;
        labels << match.captured(1);
        // The label is kept for the checks below, but the figure must not reach previous, or the
        // next time would be compared with megabytes.
        if (match.captured(1) == "footprintModelReady")
            continue; // megabytes, not a time
        const double ms = match.captured(2).toDouble();
        // Equal times pass, since the figures carry one decimal only.
        EXPECT_GE(ms, previous) << line.toStdString();
        previous = ms;
    }
    // Two marks with a fixed place and four milestones make six.
    ASSERT_GE(labels.size(), 6) << said.toStdString();
    EXPECT_EQ(labels.mid(0, 2), (QStringList { "didFinishLaunching", "firstCommit" })) << said.toStdString();
    QStringList milestones = labels.mid(2);
    const qsizetype model = milestones.indexOf("modelReady");
    ASSERT_GE(model, 0) << said.toStdString();
    // value() gives an empty string past the end, so modelReady as the last label fails here
    // without an out-of-range access.
    EXPECT_EQ(milestones.value(model + 1), "footprintModelReady");
    // Sorted only after the neighbour check, which needs the reported order. The four milestones
    // may otherwise come in any order, but each exactly once.
    milestones.sort();
    EXPECT_EQ(milestones, (QStringList { "footprintModelReady", "menubarReady", "modelReady", "settingsVisible" }));
    EXPECT_EQ(reportLines().last(), "qxperf done");
}

} // namespace
