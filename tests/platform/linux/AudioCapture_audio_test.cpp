/*
 * Runs the recorder and the microphone switching against a live sound server, steered from outside
 * with pactl and paplay. Speech played into virtmic_sink arrives at the source virtmic, is counted
 * as samples and ends up in an AAC file that is decoded again. Those devices and speaker.monitor
 * are not created here and must exist beforehand. Each test installs a Platform before it touches
 * the recorder or the inputs, as the helpers look up their services through Platform::current(),
 * and uninstalls it last.
 */
#include "input/AudioInputDevice.h"
#include "input/AudioRecorder.h"
#include "app/ExportError.h"
#include "platform/AudioProcessing.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxAudioFileWriter.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxInputDevices.h"
#include "support/Await.h"
#include "support/Services.h"
#include "support/SpeechFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

std::shared_ptr<Platform> audioPlatform()
{
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    platform->clock = std::make_shared<SystemClock>();
    platform->audioInput = std::make_shared<LinuxAudioInput>();
    platform->audioFileWriter = std::make_shared<LinuxAudioFileWriter>();
    platform->audioProcessing = std::make_shared<LinuxAudioProcessing>();
    platform->inputDevices = std::make_shared<LinuxInputDevices>();
    return platform;
}

// What the system answers, waited for while this thread serves events.
template <typename T>
T answerOf(QFuture<T> asked)
{
    // Blocking in result() would stop the event loop that an answer to the GUI thread needs, so
    // the loop keeps turning in passes of about 10 ms. It has no time limit of its own.
    while (!asked.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return asked.result();
}

std::optional<QString> defaultInput()
{
    return answerOf(Platform::current().inputDevices->askDefaultInput()).value;
}

float volumeOf(const QString& uid)
{
    return answerOf(Platform::current().inputDevices->askVolume(uid, 0)).value.value_or(0);
}

} // namespace

// The session's microphone is switched to the virtual one and raised, speech played into it is
// recorded into samples and the AAC file, and the system's choice is put back afterwards.
TEST(LinuxAudioCapture, RecordsSpokenWordsFromTheChosenMicrophone)
{
    QTemporaryDir dir;
    const QString speech = makeSpeechWav(dir.path(), 16000, 1);
    ASSERT_FALSE(speech.isEmpty());
    ASSERT_EQ(runCommand({ "pactl", "load-module", "module-null-source", "source_name=quiet" }), 0);
    // Default and volume start out different from what the session will set, quiet against virtmic
    // and 30% against 0.85, so both the switch and the return can be seen.
    ASSERT_EQ(runCommand({ "pactl", "set-default-source", "quiet" }), 0);
    ASSERT_EQ(runCommand({ "pactl", "set-source-volume", "virtmic", "30%" }), 0);
    Platform::install(audioPlatform());

    bool listed = false;
    for (const auto& device : AudioInputDevice::inputDevices())
        listed = listed || device.id == "virtmic";
    EXPECT_TRUE(listed);

    awaitTask(AudioInputDevice::applySessionInput("virtmic", true));
    EXPECT_EQ(defaultInput(), QString("virtmic"));
    EXPECT_NEAR(volumeOf("virtmic"), 0.85, 0.001);

    const QString audio = dir.filePath("audio.m4a");
    AudioRecorder recorder;
    recorder.start(audio);
    ASSERT_TRUE(recorder.usingEngine()) << "the speech tap runs on the virtual microphone";
    // runCommand() holds its thread until playback ends, so playing gets its own thread while this
    // one serves events and samples the level.
    std::thread speaker([&] { runCommand({ "paplay", "--device=virtmic_sink", speech }); });

    double loudest = 0;
    QElapsedTimer guard;
    guard.start();
    // 32000 samples are two seconds at 16 kHz. The 30 s guard ends the wait if no sound arrives,
    // and the count is then checked below.
    while (recorder.capturedSampleCount() < 2 * 16000 && guard.elapsed() < 30000) {
        QCoreApplication::processEvents();
        loudest = std::max(loudest, recorder.currentLevel());
        QThread::msleep(10);
    }
    recorder.stop();
    speaker.join();
    awaitTask(AudioInputDevice::restoreSessionInput());

    EXPECT_GE(recorder.capturedSampleCount(), 2 * 16000);
    EXPECT_GT(loudest, 0.28);
    EXPECT_TRUE(recorder.speechHeard());
    EXPECT_EQ(defaultInput(), QString("quiet"));
    EXPECT_NEAR(volumeOf("virtmic"), 0.30, 0.001);

    EXPECT_EQ(ffprobe(audio, "stream=codec_name,sample_rate,channels"), "aac,48000,1");
    const auto reader = Platform::current().audioProcessing->openAudioFile(audio);
    // 72000 frames are 1.5 s at 48 kHz, half a second less than the two seconds waited for above.
    EXPECT_GT(reader->read(1 << 24).frames(), 48000 * 3 / 2);
    Platform::install(nullptr);
}

TEST(LinuxAudioCapture, WithoutAMicrophoneTheRecorderRefusesToStart)
{
    // A monitor is no microphone: with it as the default there is nothing to record.
    ASSERT_EQ(runCommand({ "pactl", "set-default-source", "speaker.monitor" }), 0);
    Platform::install(audioPlatform());
    QTemporaryDir dir;
    AudioRecorder recorder;
    try {
        recorder.start(dir.filePath("audio.m4a"));
        FAIL() << "start should fail";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), "The microphone didn't start recording.");
    }
    // Stopping after a failed start is expected to leave nothing counted.
    recorder.stop();
    EXPECT_EQ(recorder.capturedSampleCount(), 0);
    Platform::install(nullptr);
}

TEST(LinuxAudioCapture, AMicrophoneThatVanishesKeepsWhatWasRecorded)
{
    QTemporaryDir dir;
    const QString speech = makeSpeechWav(dir.path(), 16000, 1);
    ASSERT_FALSE(speech.isEmpty());
    Platform::install(audioPlatform());
    const QString audio = dir.filePath("audio.m4a");
    AudioRecorder recorder;
    int reports = 0;
    // The handler is expected on the GUI thread, the same one that reads the counter, so a plain
    // int is enough.
    recorder.setInputFailureHandler([&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++reports;
    });
    recorder.start(audio);
    ASSERT_TRUE(recorder.usingEngine());
    std::thread speaker([&] { runCommand({ "paplay", "--device=virtmic_sink", speech }); });
    QElapsedTimer guard;
    guard.start();
    // No events are served in this loop, so the samples have to be counted without the GUI
    // thread's help.
    while (recorder.capturedSampleCount() < 16000 && guard.elapsed() < 30000)
        QThread::msleep(10);
    EXPECT_FALSE(recorder.recordingFailure());
    ASSERT_EQ(runCommand({ "pactl", "unload-module", "module-remap-source" }), 0);
    // Taken after the source is gone, as the floor for the final count: stopping must not drop
    // samples.
    const qint64 before = recorder.capturedSampleCount();
    // Told as it happens, on the GUI thread: the tap's stream and the file's both end.
    QElapsedTimer told;
    told.start();
    while (reports == 0 && told.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(recorder.recordingFailure());
    EXPECT_TRUE(recorder.recordingFailure()->startsWith("The microphone went away")) << recorder.recordingFailure()->toStdString();
    EXPECT_EQ(recorder.currentLevel(), 0.0);
    // Two streams end, yet one report is wanted; the extra 100 ms give a second one time to show
    // up.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 1);
    recorder.stop();
    speaker.join();

    EXPECT_EQ(recorder.currentLevel(), 0.0) << "the frames handed on at the stop leave it at 0";
    EXPECT_TRUE(recorder.recordingFailure()) << "kept after the stop";
    EXPECT_GE(recorder.capturedSampleCount(), before);
    EXPECT_GE(before, 16000);
    EXPECT_EQ(ffprobe(audio, "stream=codec_name,sample_rate,channels"), "aac,48000,1") << "the file is finished and plays";
    const auto reader = Platform::current().audioProcessing->openAudioFile(audio);
    // 43200 frames are 0.9 s at 48 kHz, against at least 16000 samples, one second at 16 kHz,
    // counted before the source went away.
    EXPECT_GT(reader->read(1 << 24).frames(), 48000 * 9 / 10);
    Platform::install(nullptr);
}

// A session that dies with its process leaves the desktop's microphone switched and raised; the
// next launch puts both back from what the session stored.
TEST(LinuxAudioCapture, ALaunchAfterAKilledSessionPutsTheMicrophoneBack)
{
    ASSERT_EQ(runCommand({ "pactl", "load-module", "module-null-source", "source_name=quiet" }), 0);
    ASSERT_EQ(runCommand({ "pactl", "set-default-source", "quiet" }), 0);
    ASSERT_EQ(runCommand({ "pactl", "set-source-volume", "virtmic", "30%" }), 0);
    QTemporaryDir dir;
    // The two launches share this file: the session process stores here what it changed, and the
    // launch after the kill reads it back.
    const QString store = dir.filePath("defaults.json");
    const auto launch = [&] {
        auto platform = audioPlatform();
        platform->defaults = std::make_shared<UserDefaults>(store);
        Platform::install(platform);
    };

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked before either side calls launch(), so parent and child each build their own services.
    const pid_t session = ::fork();
    if (session == 0) {
        launch();
        // Off the GUI thread the system answers before each call returns: no event loop needed.
        std::thread([] { AudioInputDevice::applySessionInput("virtmic", true); }).join();
        // Sent once the thread has been joined, so the parent kills the session after the switch
        // and not in the middle of it. SIGKILL runs no destructors, so the session gets no chance
        // to put the microphone back itself.
        [[maybe_unused]] auto n = ::write(ready[1], "s", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pollfd poller { ready[0], POLLIN, 0 };
    ASSERT_EQ(::poll(&poller, 1, 30000), 1);
    ::kill(session, SIGKILL);
    ::waitpid(session, nullptr, 0);
    ::close(ready[0]);

    // Has to come after the kill, so that the new UserDefaults reads what the session left in the
    // file.
    launch();
    EXPECT_EQ(defaultInput(), QString("virtmic")) << "the session's change outlived it";
    EXPECT_NEAR(volumeOf("virtmic"), 0.85, 0.001);
    awaitTask(AudioInputDevice::restoreInterruptedSessionInput());
    EXPECT_EQ(defaultInput(), QString("quiet"));
    EXPECT_NEAR(volumeOf("virtmic"), 0.30, 0.001);
    // Both keys have to go once they are used; left behind, they would still describe an
    // interrupted session at a later launch.
    EXPECT_FALSE(UserDefaults(store).contains(AudioInputDevice::switchedDefaultKey));
    EXPECT_FALSE(UserDefaults(store).contains(AudioInputDevice::raisedVolumeKey));
    Platform::install(nullptr);
}
