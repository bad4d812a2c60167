// A session on the real microphone of the test's own PulseAudio whose source is unloaded while it
// records: the session ends by itself, keeps what it recorded and says the microphone went away.
#include "documents/SessionsFolder.h"
#include "platform/linux/LinuxAudioFileWriter.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxInputDevices.h"
#include "session/SessionControllerFixture.h"
#include "support/Services.h"
#include "support/SpeechFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <thread>

namespace tolvane {
namespace {

using test::awaitTask;
using test::runCommand;

// Swaps the fixture's platform audio parts for the Linux ones, while transcription still goes
// through an engine whose words the test sets.
class SessionInputLossTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so it can't overwrite the Linux parts assigned below.
        test::SessionControllerTest::SetUp();
        platform().audioInput = std::make_shared<LinuxAudioInput>();
        platform().audioFileWriter = std::make_shared<LinuxAudioFileWriter>();
        platform().audioProcessing = std::make_shared<LinuxAudioProcessing>();
        platform().inputDevices = std::make_shared<LinuxInputDevices>();
    }

    std::unique_ptr<SessionAudio> makeAudio() override
    {
        auto real = std::make_unique<SystemSessionAudio>([] { return ToneSettings { .enabled = false }; });
        // The raw pointer is taken before ownership passes to the caller, because afterwards
        // `real` is empty. It is good only as long as that audio object lives.
        recorder = real.get();
        return real;
    }
    std::unique_ptr<SessionFiles> makeFiles() override { return std::make_unique<WriterSessionFiles>(); }

    static QString readText(const QString& path)
    {
        // A file that can't be opened gives a null string, so a missing result shows up as a
        // failed expectation.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    SessionAudio* recorder = nullptr;
};

TEST_F(SessionInputLossTest, AnUnloadedSourceEndsTheSessionWithItsAudioAndTheSentence)
{
    const QString speech = test::makeSpeechWav(root.path(), 16000, 1);
    ASSERT_FALSE(speech.isEmpty());
    engine->words = { { QStringLiteral("testing"), 0.2, 0.6 }, { QStringLiteral("the"), 0.6, 0.8 } };

    startSession();
    const QString folder = *controller->directory();
    // Playback has a thread of its own, so this one can go on settling and polling while the sound
    // enters the sink.
    std::thread speaker([&] { runCommand({ "paplay", "--device=virtmic_sink", speech }); });
    QElapsedTimer waited;
    waited.start();
    // Enough audio must be in before the source goes, since the kept file is later expected to
    // last more than 0.9 s. The 30 s limit ends the wait if no sound arrives.
    while (recorder->capturedSampleCount() < 16000 && waited.elapsed() < 30000)
        settle(10);
    ASSERT_GE(recorder->capturedSampleCount(), 16000);
    ASSERT_TRUE(controller->isRecording());

    ASSERT_EQ(runCommand({ "pactl", "unload-module", "module-remap-source" }), 0);
    QElapsedTimer sinceUnplug;
    sinceUnplug.start();
    while (controller->isRecording() && sinceUnplug.elapsed() < 5000)
        settle(5);
    // The time is read before the join; otherwise the rest of the playback would count towards the
    // one-second limit.
    const qint64 stoppedAfter = sinceUnplug.elapsed();
    speaker.join();
    EXPECT_FALSE(controller->isRecording());
    EXPECT_LT(stoppedAfter, 1000) << "the session stops by itself, at once";
    EXPECT_EQ(recorder->currentLevel(), 0.0);

    // The timer still runs from the unload, so these 15 s include the wait above.
    while (!controller->phase().is(SessionPhase::Kind::idle) && sinceUnplug.elapsed() < 15000)
        settle(10);
    ASSERT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    // The engine must be handed exactly as many samples as were captured, so nothing recorded
    // before the loss is dropped.
    ASSERT_TRUE(log->contains(QStringLiteral("engine.transcribe(%1)").arg(recorder->capturedSampleCount())))
        << log->join('\n').toStdString();

    const QString lost = QStringLiteral("The microphone went away during the recording; what was said after that wasn't recorded.");
    EXPECT_EQ(controller->lastError(), lost);
    EXPECT_GT(test::ffprobe(folder + "/audio.m4a", "format=duration").toDouble(), 0.9) << "the audio so far is kept";
    const QJsonObject session = QJsonDocument::fromJson(readText(folder + "/session.json").toUtf8()).object();
    EXPECT_EQ(session.value("transcriptionError").toString(), lost);
    EXPECT_TRUE(readText(folder + "/session.md").contains("testing the")) << readText(folder + "/session.md").toStdString();
    EXPECT_TRUE(readText(folder + "/session.md").contains(lost));
}

} // namespace
} // namespace tolvane
