// Sessions on the real audio path of a PulseAudio of the test's own that stops answering (stopped
// with SIGSTOP, as a hung or traced server is) at a start, mid-session, at a cancel and at a quit.
// The user picked the virtual microphone (not the desktop's default source) and asked for its
// level to be raised: the GUI thread never waits on the silent server, what the session changed
// on the system is put back once the server answers again, and a recording the server cut short
// ends by itself with the words heard and a sentence that says why.
#include "input/AudioInputDevice.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxAudioFileWriter.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxInputDevices.h"
#include "session/SessionControllerFixture.h"
#include "support/QtPrinters.h"
#include "support/Services.h"
#include "support/SpeechFixture.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace tolvane {
namespace {

using test::awaitTask;
using test::runCommand;
using test::waitUntil;

// The fixture's tap, with a moment of the start to act in: once the start has found a microphone
// and before it switches the input.
class HookedTap final : public EventTap {
public:
    std::function<void()> onStart;

    bool start(Handler handler) override
    {
        if (const auto hook = std::exchange(onStart, nullptr))
            hook();
        return m_tap.start(std::move(handler));
    }
    void stop() override { m_tap.stop(); }
    bool isRunning() const override { return m_tap.isRunning(); }
    void setCapture(const TapCapture& capture) override { m_tap.setCapture(capture); }
    void replayClick(QPointF location, std::uint64_t flags, qint64 clickState) override
    {
        m_tap.replayClick(location, flags, clickState);
    }
    std::uint64_t modifierFlags() const override { return m_tap.modifierFlags(); }
    void setCursor(TapCursor cursor) override { m_tap.setCursor(cursor); }

private:
    test::FakeEventTap m_tap;
};

// The real microphone's speech tap, with a moment of the start to act in as the tap asks for the
// input's format (after the file's stream started), or refusing to start as a tap the recorder
// cannot use: the session then records with the file's stream alone.
class HookedInput final : public AudioInput {
public:
    std::function<void()> onFormat; // once, on the start's worker
    bool refuse = false;

    AudioFormat inputFormat() override
    {
        if (const auto hook = std::exchange(onFormat, nullptr))
            hook();
        return refuse ? AudioFormat {} : m_input.inputFormat();
    }
    void start(int framesPerBuffer, BufferHandler handler, FailureHandler onFailure) override
    {
        m_input.start(framesPerBuffer, std::move(handler), std::move(onFailure));
    }
    void stop() override { m_input.stop(); }
    bool isRunning() const override { return m_input.isRunning(); }

private:
    LinuxAudioInput m_input;
};

class SessionSilentServerTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        test::SessionControllerTest::SetUp();
        ASSERT_TRUE(runtime.isValid());
        ASSERT_TRUE(server.startPulseAudio(runtime.path()));
        // The user's own choices: a quiet source as the desktop's default, the microphone at 30 %.
        ASSERT_EQ(runCommand({ "pactl", "load-module", "module-null-source", "source_name=quiet" }), 0);
        ASSERT_EQ(runCommand({ "pactl", "set-default-source", "quiet" }), 0);
        ASSERT_EQ(runCommand({ "pactl", "set-source-volume", "virtmic", "30%" }), 0);
        // The recorder tells a stream that stopped delivering by the clock.
        platform().clock = std::make_shared<SystemClock>();
        platform().eventTap = hookedTap;
        platform().audioInput = hookedInput;
        platform().audioFileWriter = std::make_shared<LinuxAudioFileWriter>();
        platform().audioProcessing = std::make_shared<LinuxAudioProcessing>();
        platform().inputDevices = std::make_shared<LinuxInputDevices>();
        settings->setInputDeviceUID(QStringLiteral("virtmic"));
        settings->setRaiseInputVolume(true);
        controller.reset();
        makeController();
    }
    void TearDown() override
    {
        continueServer();
        test::SessionControllerTest::TearDown();
    }

    std::unique_ptr<SessionAudio> makeAudio() override
    {
        auto real = std::make_unique<SystemSessionAudio>([] { return ToneSettings { .enabled = false }; });
        recorder = real.get();
        return real;
    }
    std::unique_ptr<SessionFiles> makeFiles() override { return std::make_unique<WriterSessionFiles>(); }

    void stopServer()
    {
        ASSERT_EQ(::kill(server.pulseAudioPid(), SIGSTOP), 0);
        stopped = true;
    }
    void continueServer()
    {
        if (std::exchange(stopped, false))
            ::kill(server.pulseAudioPid(), SIGCONT);
    }

    static QString pactl(const std::vector<QString>& argv)
    {
        QByteArray out;
        std::vector<QString> command { "pactl" };
        command.insert(command.end(), argv.begin(), argv.end());
        return runCommand(command, {}, &out) == 0 ? QString::fromUtf8(out).trimmed() : QString();
    }
    static int volumePercent(const QString& source)
    {
        const auto match = QRegularExpression(QStringLiteral("(\\d+)%")).match(pactl({ "get-source-volume", source }));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    // What the session changed on the system is still remembered, to be put back.
    bool sessionChangeRemembered()
    {
        const UserDefaults& defaults = *platform().defaults;
        return defaults.contains(AudioInputDevice::switchedDefaultKey) && defaults.contains(AudioInputDevice::raisedVolumeKey);
    }
    // The user's own default source and level are back, and nothing is left to put back.
    void expectUsersInputBack()
    {
        const UserDefaults& defaults = *platform().defaults;
        ASSERT_TRUE(waitUntil([&] { return defaults.keys().filter("audio.sessionInput").isEmpty(); }, 20000))
            << "the session's change was never put back";
        EXPECT_EQ(pactl({ "get-default-source" }), QStringLiteral("quiet"));
        EXPECT_EQ(volumePercent(QStringLiteral("virtmic")), 30);
    }
    void startSwitched()
    {
        awaitTask(controller->start());
        ASSERT_TRUE(controller->isRecording()) << controller->lastError().value_or(QString()).toStdString();
        ASSERT_EQ(pactl({ "get-default-source" }), QStringLiteral("virtmic"));
        ASSERT_EQ(volumePercent(QStringLiteral("virtmic")), 85);
        ASSERT_TRUE(sessionChangeRemembered());
    }

    // The session ended by itself, its documents and alert saying the server stopped answering,
    // and what it changed on the system is still remembered. Answers the session's folder.
    void expectEndedForTheSilentServer(const QString& folder)
    {
        ASSERT_TRUE(waitUntil([&] { return !controller->isRecording(); }, 30000)) << "the session never ended";
        ASSERT_TRUE(waitUntil([&] { return controller->phase().is(SessionPhase::Kind::idle); }, 30000));
        EXPECT_EQ(controller->lastError(), silentServerSentence);
        const QJsonObject session = QJsonDocument::fromJson(readText(folder + "/session.json").toUtf8()).object();
        EXPECT_EQ(session.value("transcriptionError").toString(), silentServerSentence);
        ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 10000));
        EXPECT_EQ(alerts.last(), "The audio server stopped answering|" + silentServerSentence);
        EXPECT_TRUE(sessionChangeRemembered()) << "forgotten while the server was silent";
    }
    static QString readText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    const QString silentServerSentence = QStringLiteral(
        "The recording ended because the audio server stopped answering; what was said after that wasn't recorded.");
    std::shared_ptr<HookedTap> hookedTap = std::make_shared<HookedTap>();
    std::shared_ptr<HookedInput> hookedInput = std::make_shared<HookedInput>();
    QTemporaryDir runtime;
    test::Services server;
    bool stopped = false;
    SessionAudio* recorder = nullptr;
};

// The server stops answering right after the start found a microphone: the start's switch and
// recorder wait for it while the GUI thread serves events, and the start fails with its alert,
// which names the server rather than the microphone.
TEST_F(SessionSilentServerTest, AServerThatStopsAnsweringDuringAStartDoesNotHoldTheGuiThread)
{
    bool served = false;
    bool startUnderWay = false;
    hookedTap->onStart = [&] {
        stopServer();
        QTimer::singleShot(0, [&] {
            served = true;
            startUnderWay = controller->isStarting();
        });
    };
    awaitTask(controller->start());
    ASSERT_TRUE(served);
    EXPECT_TRUE(startUnderWay) << "the start held the GUI thread while the server was silent";
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().toStdString(), "Couldn't start the session|The audio server isn't answering.");
    EXPECT_TRUE(QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "no session folder is left";

    continueServer();
    expectUsersInputBack();
}

// Mid-session the stream stops delivering and the server does not answer: the session ends by
// itself as with a microphone that went away, what was heard is transcribed and delivered, and
// the documents and the alert say the server stopped answering. The session's switch and raise
// are remembered until the server answers again, and then put back.
TEST_F(SessionSilentServerTest, AServerThatStopsAnsweringMidSessionEndsItWithTheWordsHeardAndSaysWhy)
{
    const QString speech = test::makeSpeechWav(root.path(), 16000, 1);
    ASSERT_FALSE(speech.isEmpty());
    engine->words = { { QStringLiteral("testing"), 0.2, 0.6 }, { QStringLiteral("the"), 0.6, 0.8 } };
    startSwitched();
    const QString folder = *controller->directory();
    std::thread speaker([&] { runCommand({ "paplay", "--device=virtmic_sink", speech }); });
    const bool heard = waitUntil([&] { return recorder->speechHeard() && recorder->capturedSampleCount() >= 16000; }, 30000);
    speaker.join();
    ASSERT_TRUE(heard);

    stopServer();
    ASSERT_TRUE(waitUntil([&] { return !controller->isRecording(); }, 30000)) << "the session never ended";
    ASSERT_TRUE(waitUntil([&] { return controller->phase().is(SessionPhase::Kind::idle); }, 30000));
    EXPECT_TRUE(log->contains(QStringLiteral("engine.transcribe(%1)").arg(recorder->capturedSampleCount())))
        << log->join('\n').toStdString();
    EXPECT_EQ(controller->lastError(), silentServerSentence);
    const QJsonObject session = QJsonDocument::fromJson(readText(folder + "/session.json").toUtf8()).object();
    EXPECT_EQ(session.value("transcriptionError").toString(), silentServerSentence);
    EXPECT_TRUE(readText(folder + "/session.md").contains("testing the")) << readText(folder + "/session.md").toStdString();
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_EQ(alerts.last(), "The audio server stopped answering|" + silentServerSentence);
    EXPECT_TRUE(sessionChangeRemembered()) << "forgotten while the server was silent";

    continueServer();
    expectUsersInputBack();
}

// The server stops answering after the file's stream started and before the speech tap's: the
// tap does not start and the session records with the file's stream alone, which delivers
// nothing more. The session still ends by itself and says why.
TEST_F(SessionSilentServerTest, AServerThatStopsAnsweringBeforeTheSpeechTapStartsEndsTheSessionAndSaysWhy)
{
    hookedInput->onFormat = [&] { stopServer(); };
    awaitTask(controller->start());
    ASSERT_TRUE(controller->isRecording()) << "the file's stream alone records";
    expectEndedForTheSilentServer(*controller->directory());

    continueServer();
    expectUsersInputBack();
}

// Without the speech tap the session hears the file's stream: once the server stops answering the
// session ends by itself, and the words heard before are transcribed from the file and delivered.
TEST_F(SessionSilentServerTest, WithoutTheSpeechTapASilentServerEndsTheSessionWithTheWordsHeard)
{
    const QString speech = test::makeSpeechWav(root.path(), 16000, 1);
    ASSERT_FALSE(speech.isEmpty());
    engine->words = { { QStringLiteral("testing"), 0.2, 0.6 }, { QStringLiteral("the"), 0.6, 0.8 } };
    hookedInput->refuse = true;
    startSwitched();
    const QString folder = *controller->directory();
    std::thread speaker([&] { runCommand({ "paplay", "--device=virtmic_sink", speech }); });
    const bool heard = waitUntil([&] { return recorder->speechHeard(); }, 30000);
    speaker.join();
    ASSERT_TRUE(heard) << "the file's meter heard nothing";

    stopServer();
    expectEndedForTheSilentServer(folder);
    EXPECT_TRUE(log->contains(QStringLiteral("engine.transcribe(0)"))) << log->join('\n').toStdString();
    EXPECT_TRUE(readText(folder + "/session.md").contains("testing the")) << readText(folder + "/session.md").toStdString();

    continueServer();
    expectUsersInputBack();
}

// A cancel never waits on the silent server, and forgets nothing it could not put back.
TEST_F(SessionSilentServerTest, ACancelWhileTheServerIsSilentForgetsNothingItChanged)
{
    startSwitched();
    stopServer();
    controller->cancel();
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_TRUE(sessionChangeRemembered()) << "given up on while the server was silent";
    continueServer();
    expectUsersInputBack();
}

// A quit does not wait for the silent server; what it could not put back is left to the next
// launch, which puts it back once the server answers.
TEST_F(SessionSilentServerTest, AQuitWhileTheServerIsSilentLeavesItsChangeToTheNextLaunch)
{
    startSwitched();
    stopServer();
    controller->abandonForTermination();
    EXPECT_TRUE(sessionChangeRemembered()) << "given up on while the server was silent";
    continueServer();
    awaitTask(AudioInputDevice::restoreInterruptedSessionInput());
    expectUsersInputBack();
}

} // namespace
} // namespace tolvane
