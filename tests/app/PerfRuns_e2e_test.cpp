// The real tolvane binary runs measured speech sessions from a spoken WAV file against the loopback
// transcription server (the fed audio reaches it as the session's file): without paste mode the
// result stays off the user's clipboard; with it the transcript is pasted into the test window,
// whose landing file times it, and the clipboard is put back, also when scripts/perf runs it and
// it quits.
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

using test::e2e::readText;
using test::e2e::waitUntil;

const QString kUserClipboard = QStringLiteral("what the user had copied");

class PerfRunsE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useLoopbackServerApp(platform(), server);
        server.response.body = test::e2e::kTimedHelloAnswer;
        platform().defaults->set("onboarding.finished", true);
        speech = scratch.filePath("speech.wav");
        ASSERT_EQ(test::runCommand({ "espeak-ng", "-w", speech, "hello from tolvane, this is a measured run" }), 0);
        QGuiApplication::clipboard()->setText(kUserClipboard);
        ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000));
    }

    void TearDown() override
    {
        test::e2e::endApp(app);
        test::e2e::endApp(target);
        PlatformTest::TearDown();
    }

    void launch(QStringList arguments)
    {
        arguments << "-QXPerfSpeech" << speech << "-QXPerfColdModel" << "YES" << "-QXPerfTailMs" << "300"
                  << "-QXPerfOut" << scratch.filePath("out");
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments(arguments);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    // Reads the app's standard error until the run has said "qxperf done".
    bool waitForDone()
    {
        return waitUntil([&] {
            said += QString::fromUtf8(app.readAllStandardError());
            return said.contains("qxperf done\n");
        }, 60000);
    }

    QString line(const QString& pattern) const
    {
        return QRegularExpression("^qxperf " + pattern + ".*$", QRegularExpression::MultilineOption).match(said).captured(0);
    }

    static double field(const QString& line, const QString& name)
    {
        const auto match = QRegularExpression(" " + name + "=(-?[0-9.]+)").match(line);
        return match.hasMatch() ? match.captured(1).toDouble() : -1000;
    }

    test::LoopbackHttpServer server;
    QTemporaryDir scratch;
    QString speech;
    QProcess app;
    QProcess target;
    QString said;
};

TEST_F(PerfRunsE2ETest, ASpeechRunReportsTheSessionAndLeavesTheClipboardAlone)
{
    launch({ "-QXPerfQuit", "YES" });
    ASSERT_TRUE(waitForDone()) << said.toStdString();
    ASSERT_TRUE(app.waitForFinished(10000)) << "QXPerfQuit did not quit";
    EXPECT_EQ(app.exitCode(), 0);
    said += QString::fromUtf8(app.readAllStandardError());

    EXPECT_FALSE(line("stoptrace outcome=harness ").isEmpty()) << said.toStdString();
    const QString speechLine = line("speech speech run=1 live=YES ");
    ASSERT_FALSE(speechLine.isEmpty()) << said.toStdString();
    EXPECT_GT(field(speechLine, "audio"), 1.0) << speechLine.toStdString();
    EXPECT_GT(field(speechLine, "stop2clip"), 0) << speechLine.toStdString();
    EXPECT_EQ(field(speechLine, "words"), 3) << speechLine.toStdString();
    EXPECT_FALSE(line("stopphases speech run=1 ").isEmpty()) << said.toStdString();
    EXPECT_EQ(readText(scratch.filePath("out/speech-live-r1.txt")).toStdString(), "Hello from tolvane.") << said.toStdString();
    EXPECT_EQ(server.requests.size(), 1);

    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kUserClipboard);
}

TEST_F(PerfRunsE2ETest, APasteRunPastesIntoTheTargetTimesTheLandingAndPutsTheClipboardBack)
{
    const QString landing = scratch.filePath("landed.txt");
    target.start(QStringLiteral(TOLVANE_TEST_WINDOW), { "paste-target", landing });
    ASSERT_TRUE(waitUntil([&] { return target.canReadLine() && target.readLine().trimmed() == "ready"; }, 15000));

    // No quit: the clipboard the run puts back lives as long as the app that holds it.
    launch({ "-QXPerfPaste", "YES", "-QXPerfPasteLog", landing });
    ASSERT_TRUE(waitForDone()) << said.toStdString();

    EXPECT_FALSE(line("paste trusted=").isEmpty()) << said.toStdString();
    const QString paste = line("paste speech run=1 pad=300 ");
    ASSERT_FALSE(paste.isEmpty()) << said.toStdString();
    EXPECT_GT(field(paste, "stop2paste"), 0) << paste.toStdString();
    EXPECT_GT(field(paste, "stop2land"), 0) << paste.toStdString();
    EXPECT_FALSE(line("stoptrace outcome=paste ").isEmpty()) << said.toStdString();
    EXPECT_TRUE(readText(landing).startsWith("landed ")) << readText(landing).toStdString();
    EXPECT_EQ(readText(scratch.filePath("out/speech-live-r1.txt")).toStdString(), "Hello from tolvane.");

    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == kUserClipboard; }, 5000))
        << QGuiApplication::clipboard()->text().toStdString();
}

// scripts/perf quits the app after the runs: the clipboard it put back would go with it, as no
// clipboard manager runs here to take it over.
TEST_F(PerfRunsE2ETest, ThePerfScriptsPasteRunLeavesTheClipboardAsItWasOnceTheAppHasQuit)
{
    QProcess perf;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOLVANE_BUILD_DIR", QFileInfo(QStringLiteral(TOLVANE_BINARY)).absolutePath());
    perf.setProcessEnvironment(environment);
    perf.start("bash", { QStringLiteral(TOLVANE_TEST_SOURCE_DIR) + "/scripts/perf", "--no-build", "-QXPerfSpeech", speech,
                           "-QXPerfColdModel", "YES", "-QXPerfTailMs", "300", "-QXPerfOut", scratch.filePath("out"),
                           "-QXPerfPaste", "YES" });
    ASSERT_TRUE(waitUntil([&] { return perf.state() == QProcess::NotRunning; }, 90000));
    const QString out = QString::fromUtf8(perf.readAllStandardOutput());
    const QString err = QString::fromUtf8(perf.readAllStandardError());
    ASSERT_EQ(perf.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("qxperf paste speech run=1 ")) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("qxperf done")) << out.toStdString();

    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == kUserClipboard; }, 5000))
        << QGuiApplication::clipboard()->text().toStdString() << "\n" << err.toStdString();

    // What holds it goes once something else is copied: here another client's copy stamped at
    // the keeper's own claim, which the server takes and Qt's owner alone would never notice.
    const auto held = QRegularExpression("held by a keeper \\(pid ([0-9]+)\\)").match(err);
    ASSERT_TRUE(held.hasMatch()) << err.toStdString();
    const pid_t keeper = pid_t(held.captured(1).toLongLong());
    test::XClipboardClaim copied;
    ASSERT_TRUE(copied.take(test::XClipboardClaim::Stamp::ownersClaim));
    const auto running = [keeper] {
        // An ended process nobody has reaped yet still answers a signal: its state says it ended.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(keeper));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    EXPECT_TRUE(waitUntil([&] { return !running(); }, 10000));
}

} // namespace
