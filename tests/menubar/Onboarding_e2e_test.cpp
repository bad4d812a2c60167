// The real tolvane binary at its first launch, on a private X server with PulseAudio's virtual
// microphone: the onboarding window shows, Return walks it to the practice step (the model is on
// disk), and the five-second practice session records spoken audio, has the loopback HTTP engine
// transcribe it, and leaves the words on the clipboard without pasting them anywhere.
#include "app/AppLog.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "documents/SessionsFolder.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/WhisperTranscriber.h"
#include "whisper/WhisperTokenizer.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XTestKeyboard.h"
#include "support/XUser.h"
#include "support/whisper/SyntheticVariant.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

constexpr std::uint32_t returnKey = 36;
const QString kTranscript = QStringLiteral("Hello from tolvane.");

using test::e2e::readText;
using test::e2e::sessionFolder;
using test::e2e::waitUntil;

// The top-left corner of the window with this title on the root window, from xwininfo.
std::optional<QPoint> windowCorner(const QString& title)
{
    QByteArray out;
    if (test::runCommand({ QStringLiteral("xwininfo"), QStringLiteral("-name"), title }, {}, &out) != 0)
        return std::nullopt;
    const QString text = QString::fromUtf8(out);
    const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(text);
    const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(text);
    if (!x.hasMatch() || !y.hasMatch())
        return std::nullopt;
    return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
}

class OnboardingE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useLoopbackServerApp(platform(), server);
        ASSERT_TRUE(keyboard.isOpen());
        ASSERT_TRUE(pointer.isOpen());
        server.response.body = test::e2e::kTimedHelloAnswer;
        // tiny.en with synthetic weights where a download would put it: the model step finds it
        // on disk; the words come from the HTTP engine.
        const QString models = WhisperTranscriber::modelsFolderPath();
        if (!test::installSyntheticTinyEn(models))
            GTEST_SKIP() << "published model folders not found";
        UserDefaults& d = *platform().defaults;
        d.set("speech.model", "tiny.en");
        d.set("speech.language", "en");
        QDir(SessionsFolder::defaultRoot()).removeRecursively();
        speech = scratch.filePath("speech.wav");
        ASSERT_EQ(test::runCommand({ "espeak-ng", "-w", speech, "hello from tolvane, this is a practice run" }), 0);
    }
    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }
    QString said() { return QString::fromUtf8(stderrText += app.readAllStandardError()); }

    test::XTestKeyboard keyboard;
    test::XUser pointer;
    test::LoopbackHttpServer server;
    QTemporaryDir scratch;
    QString speech;
    QProcess app;
    QByteArray stderrText;
};

} // namespace

TEST_F(OnboardingE2ETest, TheFirstLaunchShowsOnboardingAndThePracticeRunReportsARealSession)
{
    app.setProgram(QStringLiteral(TOLVANE_BINARY));
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));
    std::optional<QPoint> corner;
    ASSERT_TRUE(waitUntil([&] { return (corner = windowCorner(QStringLiteral("welcome to tolvane"))).has_value(); }, 20000))
        << "no onboarding window; app said:\n" << said().toStdString();
    waitUntil([] { return false; }, 500);

    // Welcome to practice is seven presses of Return; the model is on disk, so none downloads.
    for (int i = 0; i < 7; ++i) {
        keyboard.tap(returnKey);
        waitUntil([] { return false; }, 250);
    }

    // The practice button sits in the page's left column, below the step's texts: walk a click
    // down that column until a session starts (texts and cards there take no clicks).
    QString folder;
    for (int y = 200; y < 640 && folder.isEmpty(); y += 10) {
        pointer.click(*corner + QPoint(80, y));
        waitUntil([&] { return !(folder = sessionFolder()).isEmpty(); }, 150);
    }
    ASSERT_FALSE(folder.isEmpty()) << "the practice run did not start; app said:\n" << said().toStdString();

    QProcess play;
    play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });
    waitUntil([&] { return play.state() == QProcess::NotRunning; }, 15000);
    EXPECT_EQ(play.exitCode(), 0) << play.readAllStandardError().toStdString();

    // The run stops the recording by itself after five seconds and reports the session.
    ASSERT_TRUE(waitUntil([] { return readText(AppLog::fileURL()).contains("practice run: "); }, 40000))
        << "no outcome; app said:\n" << said().toStdString();
    const QString log = readText(AppLog::fileURL());
    EXPECT_TRUE(log.contains("practice run: That worked. Your words are on the clipboard. Right Ctrl starts and stops "
                             "anytime from the tray icon."))
        << log.toStdString();
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == kTranscript; }, 3000))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(said().contains("outcome=skip")) << said().toStdString();
    EXPECT_FALSE(said().contains("outcome=paste"));
    EXPECT_FALSE(readText(UserDefaults::standardFilePath()).contains("onboarding.finished"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
}
