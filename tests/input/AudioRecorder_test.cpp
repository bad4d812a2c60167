/*
 * Tests AudioRecorder, and the level and normalising functions beside it, with a fake microphone,
 * a fake file writer and a clock moved by hand. Buffers pushed into fake.input take the speech
 * tap's path: the recorder's queue turns them into 16 kHz samples that feed the level, the bars
 * and speech detection, while the session file is recorded separately through fake.writer. Because
 * that queue runs on its own, a test stops the recorder or waits for a sample count before reading
 * results. When the tap does not start, the file's meter takes over the level, the bars and speech
 * detection.
 */
#include "input/AudioRecorder.h"

#include "app/ExportError.h"
#include "input/LevelMeter.h"
#include "platform/AudioProcessing.h"
#include "support/Await.h"
#include "support/FakeAudio.h"
#include "support/SpeechFixture.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The rate, channel count and sample type of the captured speech samples, so a pushed buffer of
// 1,024 frames counts as exactly 1,024 samples.
constexpr AudioFormat kSpeechFormat { 16000, 1, AudioFormat::SampleType::Float32 };

// Gives the fake microphone a usable format, without which the speech tap does not start. Tests of
// the path without the tap clear that format again.
class AudioRecorderTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        fake = installFakeAudio(platform());
        fake.input->format = kSpeechFormat;
    }
    void TearDown() override
    {
        // The feed file is static, so one left set would replace the microphone in the tests that
        // follow.
        AudioRecorder::setFeedFile(std::nullopt);
        PlatformTest::TearDown();
    }

    // Plays a decoded file through the fake microphone in 1,024-frame buffers (the microphone
    // takes the file's format); answers its frames.
    qint64 playFile(AudioRecorder& recorder, const QString& path)
    {
        auto reader = platform().audioProcessing->openAudioFile(path);
        // Has to be set before the start, which sets up the conversion for the format it finds.
        fake.input->format = reader->format();
        recorder.start(dir.filePath("audio.m4a"));
        EXPECT_TRUE(recorder.usingEngine());
        qint64 frames = 0;
        while (!reader->atEnd()) {
            const auto buffer = reader->read(1024);
            frames += buffer.frames();
            EXPECT_TRUE(fake.input->push(buffer));
        }
        return frames;
    }

    FakeAudio fake;
    QTemporaryDir dir;
};

std::vector<float> constant(float value, size_t count = 1024)
{
    return std::vector<float>(count, value);
}

// Buffers are converted on the recorder's own queue; waits until that many samples arrived.
void waitForSamples(const AudioRecorder& recorder, qint64 count)
{
    // Waits 5 ms at a time, about 5 s at most, so a lost buffer ends in a failed assertion and not
    // in a hang. That assertion leaves this helper alone; the calling test goes on.
    for (int i = 0; i < 1000 && recorder.capturedSampleCount() < count; ++i)
        QThread::msleep(5);
    ASSERT_GE(recorder.capturedSampleCount(), count);
}

} // namespace

TEST(SpeechLevel, MapsRmsOntoFiftyDecibels)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        double level;
    };
    // Alternating between 1 and -1 gives an RMS of exactly 1, so 0 dB and the top of the scale.
    std::vector<float> square(1024);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 1.0f : -1.0f;
    const Case cases[] = {
        { "empty", {}, 0.12 },
        { "digital silence", constant(0.0f), 0.0 },
        { "full-scale square", square, 1.0 },
        { "just above -36 dBFS", constant(0.0159f), 0.2806 },
        { "just below -36 dBFS", constant(0.0158f), 0.2795 },
        { "-60 dBFS", constant(0.001f), 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(speechLevel(c.samples.data(), c.samples.size()), c.level, 1e-4) << c.name;
    // The speech threshold has to lie between these two neighbours, which pins it at about -36
    // dBFS.
    EXPECT_GE(speechLevel(constant(0.0159f).data(), 1024), AudioRecorder::kSpeechThreshold);
    EXPECT_LT(speechLevel(constant(0.0158f).data(), 1024), AudioRecorder::kSpeechThreshold);
}

// With the flag set, a signal is scaled so that its peak becomes 0.9, but just when the peak lies
// in a middle range: 0.6 is loud enough and 0.02 is too faint to be taken for speech, so both come
// back unchanged.
TEST(NormalizePeak, ScalesOnlyQuietButRealSpeech)
{
    EXPECT_EQ(normalizePeak({ 0.3f, -0.1f }, false), std::vector<float>({ 0.3f, -0.1f }));
    EXPECT_EQ(normalizePeak({}, true), std::vector<float>());
    EXPECT_EQ(normalizePeak({ 0.6f, -0.2f }, true), std::vector<float>({ 0.6f, -0.2f }));
    EXPECT_EQ(normalizePeak({ 0.02f, -0.01f }, true), std::vector<float>({ 0.02f, -0.01f }));
    // The peak is 0.3, so the factor is 3: -0.15 becomes -0.45, and the sign and the zero are
    // kept.
    const auto scaled = normalizePeak({ 0.3f, -0.15f, 0.0f }, true);
    ASSERT_EQ(scaled.size(), 3u);
    EXPECT_FLOAT_EQ(scaled[0], 0.9f);
    EXPECT_FLOAT_EQ(scaled[1], -0.45f);
    EXPECT_FLOAT_EQ(scaled[2], 0.0f);
}

TEST_F(AudioRecorderTest, ConvertsSpeechFrom48kStereoAnd44kMonoTo16kSamples)
{
    for (const auto& [rate, channels] : { std::pair { 48000, 2 }, std::pair { 44100, 1 } }) {
        SCOPED_TRACE(rate);
        const QString wav = makeSpeechWav(dir.path(), rate, channels);
        ASSERT_FALSE(wav.isEmpty()) << "espeak-ng and sox make the fixture";
        AudioRecorder recorder;
        const qint64 frames = playFile(recorder, wav);
        // The stop works off the queued buffers, so the samples are complete when they are read
        // below.
        recorder.stop();
        // Going to 16 kHz, 48,000 frames become 16,000 samples and so do 44,100. The tolerance of
        // 64 samples below leaves room for what a resampler gains or loses at the ends.
        const double expected = frames * 16000.0 / rate;
        const auto speech = recorder.speechSamples();
        EXPECT_EQ(speech.dropped, 0);
        const std::vector<float> samples = speech.toVector();
        EXPECT_NEAR(double(samples.size()), expected, 64.0);
        EXPECT_EQ(recorder.capturedSampleCount(), qint64(samples.size()));
        EXPECT_TRUE(recorder.speechHeard());
        // The converted samples still carry the voice.
        EXPECT_GT(speechLevel(samples.data(), samples.size()), 0.3);
    }
}

TEST_F(AudioRecorderTest, RecordsTheSessionFileWithTheSessionSettings)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    EXPECT_EQ(fake.writer->log->created, QStringList { dir.filePath("audio.m4a") });
    ASSERT_TRUE(fake.writer->log->settings);
    // The file keeps its own settings of 48 kHz mono, although the microphone here delivers 16
    // kHz: the speech format does not reach the file.
    EXPECT_EQ(fake.writer->log->settings->sampleRate, 48000);
    EXPECT_EQ(fake.writer->log->settings->channels, 1);
    EXPECT_EQ(fake.writer->log->settings->bitRate, 96000);
    EXPECT_EQ(fake.input->framesPerBuffer(), 1024);
    recorder.stop();
    EXPECT_EQ(fake.writer->log->stops, 1);
    EXPECT_FALSE(fake.input->isRunning());
    recorder.stop(); // nothing running: harmless
    EXPECT_EQ(fake.writer->log->stops, 1);
}

// Finishing a file takes the encoder's time: this one's stop takes a moment longer.
class SlowStopWriter final : public AudioFileWriter {
public:
    // Wraps the fake writer, so its log and its failures keep working and just the stop is slowed
    // down.
    explicit SlowStopWriter(std::shared_ptr<AudioFileWriter> inner) : m_inner(std::move(inner)) { }
    std::unique_ptr<AudioFileRecording> create(const QString& path, const AudioFileSettings& settings) override
    {
        // The recording gets a reference to the counter, so this writer has to outlive the
        // recordings it makes.
        return std::make_unique<Recording>(m_inner->create(path, settings), finished);
    }
    // Atomic because the stop may run on another thread while the test reads the count.
    std::atomic<int> finished { 0 };

private:
    // Passes each call on to the wrapped recording unchanged except stop, which takes its time
    // first.
    class Recording final : public AudioFileRecording {
    public:
        Recording(std::unique_ptr<AudioFileRecording> inner, std::atomic<int>& finished)
            : m_inner(std::move(inner)), m_finished(finished) { }
        bool record(AudioInput::FailureHandler onFailure) override { return m_inner->record(std::move(onFailure)); }
        void stop() override
        {
            // Long against the 20 ms timer in the test below, so that the timer can fire well
            // before the stop is over.
            QThread::msleep(150);
            m_inner->stop();
            // Counted last, so a count of 1 means the wrapped recording has really been stopped.
            ++m_finished;
        }
        std::optional<QString> failure() override { return m_inner->failure(); }
        float averagePower() override { return m_inner->averagePower(); }
        qint64 deliveredFrames() override { return m_inner->deliveredFrames(); }

    private:
        std::unique_ptr<AudioFileRecording> m_inner;
        std::atomic<int>& m_finished;
    };
    std::shared_ptr<AudioFileWriter> m_inner;
};

TEST_F(AudioRecorderTest, AnAwaitedStopFinishesTheFileWhileTheLoopRunsAndAPlainStopWaitsForIt)
{
    auto slow = std::make_shared<SlowStopWriter>(fake.writer);
    platform().audioFileWriter = slow;
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    // Set after the start, so it is the stop that has to pick the failure up.
    fake.writer->failure = QStringLiteral("Couldn't write the audio file audio.m4a: disk full");
    bool tickedMeanwhile = false;
    // Fires during the 150 ms of the slow stop if the event loop keeps running. If the stop
    // blocked the loop, the timer would come after it, find the count at 1 and leave the flag
    // false.
    QTimer::singleShot(20, [&] { tickedMeanwhile = slow->finished == 0; });
    awaitTask(recorder.stopAsync());
    EXPECT_TRUE(tickedMeanwhile);
    EXPECT_EQ(slow->finished, 1);
    EXPECT_FALSE(fake.input->isRunning());
    EXPECT_EQ(recorder.recordingFailure(), fake.writer->failure);

    // A stop asked for while an awaited one runs (a quit) returns once the file is finished.
    recorder.start(dir.filePath("audio.m4a"));
    QCoro::Task<> stopping = recorder.stopAsync();
    // Called while stopAsync is still under way. It must neither return early nor stop the file a
    // second time: the count goes from 1 to 2, one for each session.
    recorder.stop();
    EXPECT_EQ(slow->finished, 2);
    EXPECT_EQ(recorder.recordingFailure(), fake.writer->failure);
    // The first stop's task is still to be completed, and must end normally although the plain
    // stop got there too.
    awaitTask(std::move(stopping));
    EXPECT_EQ(fake.writer->log->stops, 2);
}

TEST_F(AudioRecorderTest, TheFileRecordersFailureIsKeptUntilTheNextStart)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    fake.writer->failure = QStringLiteral("Couldn't write the audio file audio.m4a: disk full");
    recorder.stop();
    EXPECT_EQ(recorder.recordingFailure(), fake.writer->failure);
    recorder.stop();
    EXPECT_EQ(recorder.recordingFailure(), fake.writer->failure) << "a second stop keeps it";
    // The writer must be whole again before the next start; otherwise a failure seen afterwards
    // could be a new one and not the old one kept too long.
    fake.writer->failure.reset();
    recorder.start(dir.filePath("audio.m4a"));
    EXPECT_FALSE(recorder.recordingFailure());
    recorder.stop();
    EXPECT_FALSE(recorder.recordingFailure());
}

// The input goes away mid-session: said once, on the GUI thread, as it happens; the level reads 0
// from then on and the failure stays until the next start. A late report of an earlier session's
// input, or one after the stop, is not this session's.
TEST_F(AudioRecorderTest, AnInputThatGoesAwayIsToldOnceOnTheGuiThreadAndTheLevelFalls)
{
    // Reports reach the GUI thread through its event loop, which runs here just while events are
    // processed. The count is taken by reference so that the loop sees it change, and the number
    // of rounds is bounded for the case that no report comes.
    const auto waitForReports = [](const int& reports, int count) {
        for (int i = 0; i < 200 && reports < count; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (const bool withTap : { true, false }) {
        SCOPED_TRACE(withTap ? "speech tap" : "file recorder only");
        // New fakes for each round, so that no log, power or failure handler is left over from the
        // round before.
        fake = installFakeAudio(platform());
        // An empty format keeps the tap from starting, so the second round runs on the file
        // recorder alone.
        fake.input->format = withTap ? kSpeechFormat : AudioFormat {};
        fake.writer->power = -3.0f;
        AudioRecorder recorder;
        int reports = 0;
        recorder.setInputFailureHandler([&] {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            ++reports;
        });
        // The round without the tap logs that it did not start; the capture keeps that line out of
        // the test's output.
        testing::internal::CaptureStderr();
        recorder.start(dir.filePath("audio.m4a"));
        if (withTap) {
            fake.input->pushSamples(constant(0.5f));
            waitForSamples(recorder, 1024);
        } else {
            // Without the tap the level moves when the bars are asked for, since that is when the
            // file's meter is read.
            recorder.levels(0.033);
        }
        ASSERT_GT(recorder.currentLevel(), 0.5);
        // A copy of the handler given to this session's file, kept so that it can be called after
        // the session is over.
        const auto fileReport = fake.writer->log->onFailure;
        ASSERT_TRUE(fileReport);

        // Both streams on the source end; the input's thread reports.
        std::thread([&] {
            fake.input->fail(QStringLiteral("Entity killed"));
            fileReport(QStringLiteral("Entity killed"));
        }).join();
        EXPECT_EQ(reports, 0) << "not on the input's thread";
        waitForReports(reports, 1);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(recorder.recordingFailure(), QStringLiteral("The microphone went away while recording (Entity killed)."));
        EXPECT_EQ(recorder.currentLevel(), 0.0);
        // The fake's meter still reads -3 dB, so this would raise the level again if the meter
        // were still listened to.
        recorder.levels(0.033);
        EXPECT_EQ(recorder.currentLevel(), 0.0) << "the meter's last reading does not come back";
        // With 1e9 seconds elapsed the easing has run its full course and the bars stand at their
        // goals.
        for (double bar : recorder.levels(1e9))
            EXPECT_LT(bar, 0.13) << "the bars settle at rest";
        recorder.stop();
        EXPECT_TRUE(recorder.recordingFailure());

        // A report after the stop, and the old session's report in the next one, change nothing.
        fileReport(QStringLiteral("late"));
        recorder.start(dir.filePath("audio.m4a"));
        EXPECT_FALSE(recorder.recordingFailure());
        fileReport(QStringLiteral("late"));
        // Waits for a second report that must not come, which gives a wrongly queued one the
        // chance to arrive before the count is checked.
        waitForReports(reports, 2);
        EXPECT_EQ(reports, 1);
        EXPECT_FALSE(recorder.recordingFailure());
        recorder.stop();
        testing::internal::GetCapturedStderr();
    }
}

// A stream that stops delivering is asked about after a second: on an audio server that answers
// it is only late and records on; on one that does not the input is lost, told once on the GUI
// thread as a microphone that goes away is. A stop that comes first finds it instead, and tells
// nobody: the stop is under way.
TEST_F(AudioRecorderTest, AStreamThatStopsDeliveringWhileTheServerDoesNotAnswerIsALostInput)
{
    AudioRecorder recorder;
    int reports = 0;
    recorder.setInputFailureHandler([&] { ++reports; });
    // Starts a session and brings it to a known loud state, so that a level of 0 later on is a
    // real fall and the stream has delivered at this moment of the clock.
    const auto startHearing = [&] {
        recorder.start(dir.filePath("audio.m4a"));
        fake.input->pushSamples(constant(0.5f));
        waitForSamples(recorder, 1024);
        ASSERT_GT(recorder.currentLevel(), 0.5);
    };
    startHearing();
    clock().advance(AudioRecorder::kQuietStreamSeconds + 0.5);
    // Its answer is taken as it comes: a server that answers leaves the stream alone.
    ASSERT_TRUE(waitUntil([&] { return fake.devices->checks == 1; }));
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::none);
    EXPECT_FALSE(recorder.recordingFailure());

    fake.devices->answering = false;
    // The check that was answered starts the wait anew, so the stream has to be quiet for another
    // full bound before the server is asked again.
    clock().advance(AudioRecorder::kQuietStreamSeconds + 0.1);
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }));
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::serverSilent);
    EXPECT_EQ(recorder.recordingFailure(), QStringLiteral("The audio server stopped answering while recording."));
    EXPECT_EQ(recorder.currentLevel(), 0.0);
    awaitTask(recorder.stopAsync());
    // The stop that follows a loss already told must not tell it a second time.
    EXPECT_EQ(reports, 1);

    // Quiet for less than a second at the stop: whole, whatever the server does.
    reports = 0;
    startHearing();
    // Half the bound has passed and the server is still silent, but a gap this short is not held
    // against the stream.
    clock().advance(AudioRecorder::kQuietStreamSeconds / 2);
    awaitTask(recorder.stopAsync());
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::none);

    // Quiet for its last second, the server silent: the stop finds the end lost.
    startHearing();
    // 0.2 s past the bound, with the stop asked for before the running watch gets a turn, so the
    // stop has to find the loss itself.
    clock().advance(AudioRecorder::kQuietStreamSeconds + 0.2);
    awaitTask(recorder.stopAsync());
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::serverSilent);
    EXPECT_EQ(recorder.recordingFailure(), QStringLiteral("The audio server stopped answering while recording."));
    EXPECT_EQ(reports, 0) << "the stop is under way: nobody is told";

    // The next start begins whole.
    fake.devices->answering = true;
    startHearing();
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::none);
    EXPECT_FALSE(recorder.recordingFailure());
    recorder.stop();
}

// Without the speech tap the file's own stream is the one watched: while it delivers it records
// on whatever the server does; once it stops on a server that does not answer the input is lost,
// told at once or found by the stop, as with the tap.
TEST_F(AudioRecorderTest, WithoutTheTapAFileStreamThatStopsDeliveringWhileTheServerDoesNotAnswerIsALostInput)
{
    // Must come before the start, which then falls back to the file recorder alone.
    fake.input->format = {}; // the tap does not start
    fake.devices->answering = false;
    AudioRecorder recorder;
    int reports = 0;
    recorder.setInputFailureHandler([&] { ++reports; });
    testing::internal::CaptureStderr();
    recorder.start(dir.filePath("audio.m4a"));
    ASSERT_FALSE(recorder.usingEngine());
    // Each round the stream delivers, the clock passes the quiet bound, and the watch looks.
    for (int round = 0; round < 4; ++round) {
        // Four rounds of 0.75 of the bound add up to three times the bound since the start, yet no
        // gap between deliveries reaches it. A watch that measured from the start would report a
        // loss here.
        fake.writer->deliveredFrames += 960;
        clock().advance(AudioRecorder::kQuietStreamSeconds * 0.75);
        // Waiting for a look newer than this one makes sure the watch has seen the new frame count
        // before the clock moves on. Otherwise two advances could add up to a gap of 1.5 bounds.
        const int looked = fake.writer->deliveryLooks;
        ASSERT_TRUE(waitUntil([&] { return fake.writer->deliveryLooks > looked; }));
    }
    EXPECT_EQ(fake.devices->checks, 0) << "a delivering stream is asked about";
    EXPECT_EQ(reports, 0);

    clock().advance(AudioRecorder::kQuietStreamSeconds + 0.1);
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }));
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::serverSilent);
    EXPECT_EQ(recorder.recordingFailure(), QStringLiteral("The audio server stopped answering while recording."));
    EXPECT_EQ(recorder.currentLevel(), 0.0);
    awaitTask(recorder.stopAsync());
    EXPECT_EQ(reports, 1);

    // Quiet for its last second, the server silent: the stop finds the end lost, and tells nobody.
    fake.writer->deliveredFrames = 0;
    recorder.start(dir.filePath("audio.m4a"));
    // Started longer ago than the bound, but delivered within it: only a look at the deliveries
    // tells this from a stream that went quiet.
    clock().advance(AudioRecorder::kQuietStreamSeconds * 0.75);
    fake.writer->deliveredFrames += 960;
    clock().advance(AudioRecorder::kQuietStreamSeconds * 0.75);
    awaitTask(recorder.stopAsync());
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::none) << "delivered 0.75 s before the stop";
    fake.writer->deliveredFrames = 0;
    recorder.start(dir.filePath("audio.m4a"));
    // Nothing is delivered after this start, so the gap runs from the start itself and is 1.2 s at
    // the stop.
    clock().advance(AudioRecorder::kQuietStreamSeconds + 0.2);
    awaitTask(recorder.stopAsync());
    EXPECT_EQ(recorder.inputLoss(), AudioRecorder::InputLoss::serverSilent);
    // Still the one report of the first session: neither of the two later stops added to it.
    EXPECT_EQ(reports, 1);
    testing::internal::GetCapturedStderr();
}

// A file stream that does not start is asked about: on an audio server that does not answer the
// start says so; where it answers, the microphone did not start. A file that cannot be made is
// nobody's silence.
TEST_F(AudioRecorderTest, AStreamThatDoesNotStartOnASilentServerSaysTheServerIsNotAnswering)
{
    // Gives the text of the error a start fails with, or "started" if it does not fail. A new
    // recorder for each try keeps them independent.
    const auto startFailure = [&]() -> std::string {
        AudioRecorder recorder;
        try {
            awaitTask(recorder.startAsync(dir.filePath("audio.m4a")));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "started";
    };
    fake.writer->recordAnswer = false;
    fake.devices->answering = true;
    EXPECT_EQ(startFailure(), "The microphone didn't start recording.");
    fake.devices->answering = false;
    EXPECT_EQ(startFailure(), "The audio server isn't answering.");
    // One question to the server for each of the two failed starts.
    EXPECT_EQ(fake.devices->checks, 2);

    // The server is still silent here, but the file fails before a stream exists. The file's own
    // error has to come through, and the count of checks must stay at 2.
    fake.writer->createError = "No space left on device";
    EXPECT_EQ(startFailure(), "No space left on device");
    EXPECT_EQ(fake.devices->checks, 2);
}

TEST_F(AudioRecorderTest, SpeechIsHeardOnlyAfterTwoLoudBuffersInARow)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    // Waits for each buffer to be processed before the next is pushed, measuring from the count so
    // far because that runs on through the session.
    auto pushAndDrain = [&](float value) {
        const qint64 before = recorder.capturedSampleCount();
        fake.input->pushSamples(constant(value));
        waitForSamples(recorder, before + 1024);
    };
    const float loud = 0.1f, quiet = 0.001f;
    // A quiet buffer sets the run of loud ones back to 0, so two loud ones with a gap between them
    // are not enough.
    for (float v : { loud, quiet, loud })
        pushAndDrain(v);
    recorder.stop();
    EXPECT_FALSE(recorder.speechHeard()) << "loud, quiet, loud counts 1, 0, 1";
    // The level is that of the last buffer, not an average: 0.1 is -20 dB, which gives 30 / 50 =
    // 0.6.
    EXPECT_NEAR(recorder.currentLevel(), speechLevel(constant(loud).data(), 1024), 1e-6);

    recorder.start(dir.filePath("audio.m4a"));
    // The two loud buffers reach the count of two; the three quiet ones after them must not take
    // the result back.
    for (float v : { loud, loud, quiet, quiet, quiet })
        pushAndDrain(v);
    recorder.stop();
    EXPECT_TRUE(recorder.speechHeard()) << "once heard it stays heard";
}

TEST_F(AudioRecorderTest, AStartBeginsEmptyEvenWhenItFails)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    for (int i = 0; i < 3; ++i)
        fake.input->pushSamples(constant(0.5f));
    recorder.stop();
    ASSERT_TRUE(recorder.speechHeard());
    ASSERT_GT(recorder.capturedSampleCount(), 0);

    // The session before left speech, samples and a level behind, so the checks below show that
    // the start clears them before it tries to make the file.
    fake.writer->createError = "Permission denied";
    // EXPECT_THROW looks at the type alone, so the inner try checks the message and throws the
    // error on.
    EXPECT_THROW(
        {
            try {
                recorder.start(dir.filePath("audio.m4a"));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Permission denied");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(recorder.speechHeard());
    EXPECT_EQ(recorder.capturedSampleCount(), 0);
    // The resting level, the same value speechLevel gives for no samples.
    EXPECT_DOUBLE_EQ(recorder.currentLevel(), 0.12);
    EXPECT_EQ(recorder.levels(1e9), LevelMeter::idleHump(64));
}

TEST_F(AudioRecorderTest, AFileThatDoesNotRecordFailsWithASentence)
{
    fake.writer->recordAnswer = false;
    AudioRecorder recorder;
    try {
        recorder.start(dir.filePath("audio.m4a"));
        FAIL() << "start should throw";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), "The microphone didn't start recording.");
    }
    // The file is started first and the tap after it, so a file that does not record must keep the
    // microphone from being opened at all.
    EXPECT_EQ(fake.input->starts, 0) << "no speech tap without a file";
    // A stop after a failed start has nothing to end and must do no harm.
    recorder.stop();
}

TEST_F(AudioRecorderTest, ATapThatFailsLeavesTheFileRecordingAndLogsOneLine)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        const char* logged;
    };
    // The functions refer to the fixture's fake and platform and run later, inside the loop, so
    // they break the fakes installed for their own round.
    const Case cases[] = {
        { "no input format", [&] { fake.input->format = {}; }, "The microphone format is not ready." },
        { "no converter", [&] { platform().audioProcessing.reset(); }, "Couldn't prepare speech audio." },
        { "device does not start", [&] { fake.input->startError = "Device busy"; }, "Device busy" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = installFakeAudio(platform());
        fake.input->format = kSpeechFormat;
        c.breakIt();
        AudioRecorder recorder;
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(recorder.start(dir.filePath("audio.m4a")));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, testing::HasSubstr(std::string("Speech tap didn't start: ") + c.logged));
        // Counting line ends catches a second message as well as a missing one.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_FALSE(recorder.usingEngine());
        EXPECT_EQ(fake.writer->log->records, 1);
        EXPECT_EQ(fake.writer->log->stops, 0) << "the file goes on recording";
        EXPECT_FALSE(fake.input->isRunning());
        // The fake answers false when nobody takes the buffer, which shows that the tap is really
        // off and not merely unused.
        EXPECT_FALSE(fake.input->pushSamples(constant(0.5f)));
        recorder.stop();
        EXPECT_EQ(recorder.capturedSampleCount(), 0);
        EXPECT_EQ(fake.writer->log->stops, 1);
    }
}

TEST_F(AudioRecorderTest, WithoutTheTapTheFileMeterDrivesLevelAndBars)
{
    fake.input->format = {};
    AudioRecorder recorder;
    testing::internal::CaptureStderr();
    recorder.start(dir.filePath("audio.m4a"));
    testing::internal::GetCapturedStderr();

    // The bottom of the meter's scale: the level is 0 and the bars lie at their floor of 0.08.
    fake.writer->power = -50.0f;
    EXPECT_EQ(recorder.levels(1e9), std::vector<double>(64, 0.08));
    EXPECT_DOUBLE_EQ(recorder.currentLevel(), 0.0);

    fake.writer->power = 0.0f;
    // At 0 dB the bars form a hump that is the same on both sides: the middle pair, 31 and 32,
    // stands highest and the two ends lowest.
    const auto bars = recorder.levels(1e9);
    EXPECT_NEAR(bars[31], 0.9718, 1e-4);
    EXPECT_NEAR(bars[32], 0.9718, 1e-4);
    EXPECT_NEAR(bars[0], 0.4625, 1e-4);
    EXPECT_NEAR(bars[63], 0.4625, 1e-4);
    // The -50 dB reading was quiet and just one loud reading has followed; the next call to levels
    // brings the second.
    EXPECT_FALSE(recorder.speechHeard());
    recorder.levels(0.033);
    EXPECT_TRUE(recorder.speechHeard()) << "two loud meter readings";
    recorder.stop();
}

TEST_F(AudioRecorderTest, LevelsEaseTheBarsTowardTheGoals)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    // A 1 kHz sine at 16 kHz repeats every 16 samples, so the buffer holds 64 whole periods.
    std::vector<float> tone(1024);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(std::sin(2 * M_PI * 1000 * double(i) / 16000));
    fake.input->pushSamples(tone);
    // The stop works off the buffer, so the goals are fixed while the bars, not yet asked for,
    // still stand at the idle hump.
    recorder.stop();

    const auto before = recorder.levels(0);
    EXPECT_EQ(before, LevelMeter::idleHump(64)) << "elapsed 0 leaves the bars";
    // NaN and negative times must not move the bars, or one bad time would spoil the values that
    // later calls build on.
    EXPECT_EQ(recorder.levels(std::nan("")), before);
    EXPECT_EQ(recorder.levels(-1), before);
    // The first goal update steps 1/48 s toward the sine's bands.
    double quietFor = 0;
    // Computed with the meter's own functions, so the test checks how the recorder uses them:
    // starting point, number of bands and step.
    const auto expected = LevelMeter::easeTarget(LevelMeter::idleHump(64),
        LevelMeter::bandLevels(tone, 64, platform().audioProcessing.get()), false, quietFor, 1.0 / 48);
    // The check below assumes a rising bar, as falling ones may ease at another speed.
    ASSERT_GT(expected[40], before[40]);
    // Rising bars cover 1 - 1/e of the way in 0.062 s.
    const auto partWay = recorder.levels(0.062);
    EXPECT_NEAR(partWay[40], before[40] + (1 - std::exp(-1.0)) * (expected[40] - before[40]), 1e-9);
    // So long a time completes the easing, which makes the goals themselves visible.
    const auto goals = recorder.levels(1e9);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(goals[i], expected[i], 1e-9);
}

TEST_F(AudioRecorderTest, AGoalUpdateAfterALongGapStepsAtMost80Milliseconds)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    std::vector<float> tone(1024);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    fake.input->pushSamples(tone);
    // The goals move once the first buffer's meter update has run.
    for (int i = 0; i < 1000 && recorder.levels(1e9) == LevelMeter::idleHump(64); ++i)
        QThread::msleep(5);
    // The next update sees a gap of 5 s but may step by 0.08 s at most, so a stall does not make
    // the bars jump.
    clock().advance(5.0);
    std::vector<float> other(1024);
    for (size_t i = 0; i < other.size(); ++i)
        other[i] = float(std::sin(2 * M_PI * 2000 * double(i) / 16000));
    fake.input->pushSamples(other);
    recorder.stop();

    auto* processing = platform().audioProcessing.get();
    double quietFor = 0;
    auto expected = LevelMeter::easeTarget(LevelMeter::idleHump(64),
        LevelMeter::bandLevels(tone, 64, processing), false, quietFor, 1.0 / 48);
    // The second analysis covers both buffers, 2,048 samples with the older ones first, not just
    // the new one.
    std::vector<float> window = tone;
    window.insert(window.end(), other.begin(), other.end());
    // Goes on from the first result and the same quietFor, because the recorder carries both from
    // one update to the next.
    expected = LevelMeter::easeTarget(expected, LevelMeter::bandLevels(window, 64, processing), false, quietFor, 0.08);
    const auto goals = recorder.levels(1e9);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(goals[i], expected[i], 1e-9) << "band " << i;
}

TEST_F(AudioRecorderTest, StopProcessesEveryQueuedBufferAndNoneAfter)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    // Pushed faster than they need be converted, so that buffers can still be queued when the stop
    // comes. The count has to reach 200 × 1,024 = 204,800 regardless.
    for (int i = 0; i < 200; ++i)
        fake.input->pushSamples(constant(0.01f * float(i % 7)));
    recorder.stop();
    EXPECT_EQ(recorder.capturedSampleCount(), 200 * 1024);
    EXPECT_FALSE(fake.input->pushSamples(constant(0.5f)));
    EXPECT_EQ(recorder.capturedSampleCount(), 200 * 1024);
}

TEST_F(AudioRecorderTest, KeepsTheLast600SecondsAndCountsTheRest)
{
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    const auto second = constant(0.001f, 16000);
    // 605 pushes of one second make 9,680,000 samples, which is 5 s more than is kept in the end.
    for (int i = 0; i < 605; ++i)
        fake.input->pushSamples(second);
    waitForSamples(recorder, 9'680'000);
    EXPECT_EQ(recorder.capturedSampleCount(), 9'680'000);
    EXPECT_EQ(recorder.speechSamples().dropped, 0) << "exactly 605 s trims nothing";
    std::vector<float> last(16000, 0.25f);
    // This second takes the total past 605 s, and the store is cut back to the newest 600 s:
    // 9,696,000 - 9,600,000 = 96,000 samples dropped, 6 s and not 1 s. Trimming in larger steps
    // spares a cut at each buffer.
    fake.input->pushSamples(last);
    recorder.stop();
    const auto speech = recorder.speechSamples();
    const std::vector<float> samples = speech.toVector();
    EXPECT_EQ(samples.size(), 9'600'000u);
    EXPECT_EQ(speech.dropped, 96'000);
    EXPECT_EQ(speech.dropped + qint64(samples.size()), 9'696'000);
    // The newest samples are the ones kept, so the 0.25 pushed last must still be at the end.
    EXPECT_EQ(samples.back(), 0.25f);
}

TEST_F(AudioRecorderTest, AFeedFileReplacesTheMicrophoneAndGoesOnWithSilence)
{
    const QString wav = makeSpeechWav(dir.path(), 48000, 1);
    ASSERT_FALSE(wav.isEmpty());
    // Asks for more frames than the file holds, so a single read gives its whole length.
    const qint64 fileFrames = platform().audioProcessing->openAudioFile(wav)->read(1 << 30).frames();
    AudioRecorder::setFeedFile(wav);
    // The time is static and may still hold an earlier test's value, which the check on it below
    // would then read.
    AudioRecorder::resetFirstBufferTime();
    AudioRecorder recorder;
    recorder.start(dir.filePath("audio.m4a"));
    EXPECT_TRUE(recorder.usingEngine());
    EXPECT_TRUE(fake.writer->log->created.isEmpty()) << "the microphone is not recorded";
    EXPECT_EQ(fake.input->starts, 0);
    waitForSamples(recorder, 1); // the first buffer is due at once

    // Buffers of 1,024 frames at 48 kHz are due every 21.33 ms of clock time.
    const double fileSeconds = double(fileFrames) / 48000;
    clock().advance(fileSeconds + 1.0);
    // The 1 is for the buffer due at time zero. For a file of 2 s the clock moves 3 s: 3 /
    // 0.021333 = 140.6, so 140 + 1 = 141 buffers are due, and 141 × 1,024 / 3 = 48,128 samples at
    // 16 kHz.
    const int due = int(std::floor((fileSeconds + 1.0) / (1024.0 / 48000))) + 1;
    const qint64 expected = qint64(due * 1024.0 / 3.0);
    // Stops waiting 64 samples short of the goal, since the resampler may hold back a few; the
    // same margin is allowed in the check.
    for (int i = 0; i < 500 && recorder.capturedSampleCount() < expected - 64; ++i)
        QThread::msleep(10);
    QThread::msleep(50); // a later tick must not feed more than is due
    recorder.stop();
    const std::vector<float> samples = recorder.speechSamples().toVector();
    EXPECT_NEAR(double(samples.size()), double(expected), 64.0);
    EXPECT_TRUE(recorder.speechHeard());
    EXPECT_DOUBLE_EQ(AudioRecorder::firstBufferTime(), 1000.0) << "the manual clock's start";
    // After the end of the file the feed continues with silence.
    const size_t tail = size_t(0.5 * 16000);
    EXPECT_EQ(*std::max_element(samples.end() - tail, samples.end()), 0.0f);
    // The session's file holds every fed buffer, the silence too, and is finished.
    EXPECT_EQ(fake.writer->log->encoded, QStringList { dir.filePath("audio.m4a") });
    // Counted at the feed's 48 kHz and exact: the file takes the buffers as fed, not the converted
    // samples.
    EXPECT_EQ(fake.writer->log->encodedFrames, qint64(due) * 1024);
    EXPECT_EQ(fake.writer->log->encodingsFinished, 1);
    EXPECT_FALSE(recorder.recordingFailure());
}

TEST_F(AudioRecorderTest, AFeedFileThatCannotBeReadFailsTheStart)
{
    AudioRecorder::setFeedFile(dir.filePath("missing.wav"));
    AudioRecorder recorder;
    EXPECT_THROW(recorder.start(dir.filePath("audio.m4a")), std::runtime_error);
    // No feed is running after the failed start, and the stop has to cope with that.
    recorder.stop();
}
