// Speech runs over a session controller of doubles: a fed WAV file is recorded, stopped, reported
// and its transcript written; pasting into the target is measured and the user's clipboard put back.
#include "diagnostics/SpeechRuns.h"
#include "input/AudioRecorder.h"
#include "session/SessionControllerFixture.h"
#include "support/FakeWorkspace.h"
#include "support/MemoryAudioProcessing.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::awaitTask;

// Writes the lowest byte first, as WAV files store numbers: le(16000, 4) gives 80 3E 00 00 in hex.
QByteArray le(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

// A mono 16 kHz 16-bit WAV of that many seconds of a quiet tone.
QString writeWav(const QString& path, double seconds)
{
    QByteArray data;
    // Twenty samples up and twenty down make a square wave of 400 Hz. A length of 0.2 s gives 3200
    // samples, or 6400 bytes.
    for (int i = 0; i < int(seconds * 16000); ++i)
        data += le(quint16(qint16((i % 40 < 20) ? 3000 : -3000)), 2);
    // In order: PCM, one channel, 16000 samples a second, 32000 bytes a second, 2 bytes a frame,
    // 16 bits a sample. The second rate and the frame size follow from the others and must change
    // along with them.
    const QByteArray fmt = le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2);
    const QByteArray body = "WAVEfmt " + le(quint32(fmt.size()), 4) + fmt + "data" + le(quint32(data.size()), 4) + data;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The RIFF size counts what follows it, not the tag or the size field itself, so it is exactly
    // the length of the body.
    file.write("RIFF" + le(quint32(body.size()), 4) + body);
    return path;
}

QString readText(const QString& path)
{
    // The marker lets a failed comparison tell a transcript that was never written from one that
    // is empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

QStringList lines(const std::string& out)
{
    return QString::fromStdString(out).split(u'\n', Qt::SkipEmptyParts);
}

// Runs the speech passes against the doubles of a session. The setup gives the recorder sound and
// the engine three words, so a pass succeeds unless a test takes something away. Tests set the
// switches they need, call run() and read the lines it returns.
class SpeechRunsTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        platform().audioProcessing = std::make_shared<test::MemoryAudioProcessing>();
        SessionController::installShared(controller.get());
        auto& d = *platform().defaults;
        d.set(QStringLiteral("QXPerfColdModel"), true);
        // Without this the tail would take its default of 400 ms.
        d.set(QStringLiteral("QXPerfTailMs"), qint64(0));
        // Each test has its own output folder, so a transcript found there was written by that
        // test.
        d.set(QStringLiteral("QXPerfOut"), out.path());
        voice = writeWav(scratch.filePath(QStringLiteral("voice.wav")), 0.2);
        board->setString(QStringLiteral("the user's text"));
        audio->heard = true;
        // 3200 samples are 0.2 s at 16 kHz, the same length as the WAV file, which agrees with the
        // audio=0.2s expected in the report.
        audio->samples.assign(3200, 0.1f);
        engine->words = { { QStringLiteral("hello"), 0, 0.3 }, { QStringLiteral("there"), 0.4, 0.6 },
            { QStringLiteral("world"), 0.7, 0.9 } };
        // The stop takes 50 ms of the clock, and the run sees what is fed at that moment.
        audio->onStop = [this] {
            // This step is what the reports show as 50.0 ms from the stop to the clipboard or the
            // paste.
            clock().advance(0.05);
            fedAtStop << AudioRecorder::feedFile().value_or(QStringLiteral("<none>"));
        };
    }
    void TearDown() override
    {
        // The feed is static; a test that ended early would otherwise leave later tests recording
        // from a deleted file.
        AudioRecorder::setFeedFile(std::nullopt);
        SessionController::installShared(nullptr);
        SessionControllerTest::TearDown();
    }
    // Waits for the runs to finish before taking the output, so the returned text holds the
    // closing line too. Without an argument no check for settled windows is passed on.
    std::string run(std::function<bool()> windowsSettled = {})
    {
        testing::internal::CaptureStderr();
        awaitTask(PerfSuite::runSpeechRuns(std::move(windowsSettled)));
        return testing::internal::GetCapturedStderr();
    }

    QTemporaryDir scratch;
    QTemporaryDir out;
    QString voice;
    QStringList fedAtStop;
};

TEST_F(SpeechRunsTest, EachPassRecordsTheFedFileAndReportsItOnThePrivatePasteboard)
{
    platform().defaults->set(QStringLiteral("QXPerfSpeech"), voice);
    platform().defaults->set(QStringLiteral("QXPerfSpeechRuns"), qint64(2));
    const QStringList said = lines(run());

    // The feed has to stay in place until the recorder stops and be set again for the second pass.
    EXPECT_EQ(fedAtStop, (QStringList { voice, voice }));
    EXPECT_FALSE(AudioRecorder::feedFile()) << "later sessions use the microphone again";
    const QStringList speech = said.filter(QStringLiteral("qxperf speech "));
    // Asserted, because the loop below reads both entries by index.
    ASSERT_EQ(speech.size(), 2) << said.join(u'\n').toStdString();
    for (int pass = 1; pass <= 2; ++pass) {
        const QString& line = speech[pass - 1];
        // Passes are numbered from 1, both here and in the transcript names, so a later pass does
        // not overwrite an earlier transcript.
        EXPECT_TRUE(line.startsWith(QStringLiteral("qxperf speech voice run=%1 live=YES audio=0.2s begin=").arg(pass)))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral(" stop2clip=50.0 "))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(" words=3"))) << line.toStdString();
        EXPECT_EQ(readText(out.filePath(QStringLiteral("voice-live-r%1.txt").arg(pass))), QStringLiteral("hello there world"));
    }
    EXPECT_EQ(said.filter(QStringLiteral("qxperf stoptrace outcome=harness ")).size(), 2);
    EXPECT_EQ(said.filter(QStringLiteral("qxperf stopphases voice run=1 captures=")).size(), 1);
    EXPECT_EQ(said.last(), QStringLiteral("qxperf done"));
    // A measured run without pasting works on its private board, so the general one is untouched
    // and no paste key is sent.
    EXPECT_EQ(board->string(), QStringLiteral("the user's text"));
    EXPECT_EQ(pastes(), 0);
}

TEST_F(SpeechRunsTest, MissingFilesAreReportedInEveryPassWithoutASession)
{
    // Items are not trimmed: " gone.wav" is looked for as it stands.
    platform().defaults->set(QStringLiteral("QXPerfSpeech"), QStringLiteral("nope.wav, gone.wav"));
    platform().defaults->set(QStringLiteral("QXPerfSpeechRuns"), qint64(2));
    const QStringList said = lines(run());
    // The two spaces are intended: one ends the message, the other belongs to the file name.
    const QString second = QStringLiteral("qxperf speech missing  gone.wav");
    // The order shows that the whole list is gone through once per pass, rather than each file
    // being repeated in turn.
    EXPECT_EQ(said, (QStringList { QStringLiteral("qxperf speech missing nope.wav"), second,
                        QStringLiteral("qxperf speech missing nope.wav"), second, QStringLiteral("qxperf done") }));
    EXPECT_TRUE(files->writes.isEmpty());
}

TEST_F(SpeechRunsTest, AStartThatDoesNotRecordEndsTheRunsAndClearsTheFeed)
{
    permissions->accessibilityGranted = false;
    // The second file does not exist, yet no missing line is expected for it: the failed start
    // ends the runs before the list goes on.
    platform().defaults->set(QStringLiteral("QXPerfSpeech"), voice + QStringLiteral(",nope.wav"));
    const QStringList said = lines(run());
    EXPECT_EQ(said, (QStringList { QStringLiteral("qxperf speech begin failed phase=idle"), QStringLiteral("qxperf done") }));
    EXPECT_FALSE(AudioRecorder::feedFile());
}

TEST_F(SpeechRunsTest, PasteRunsBringTheTargetForwardMeasureTheLandingAndPutTheClipboardBack)
{
    auto workspace = std::make_shared<test::FakeWorkspace>();
    workspace->running = { QStringLiteral("tolvane_test_window") };
    platform().workspace = workspace;
    // The flags are reported in hex before and after the paste, which gives flags=10000>10000
    // below.
    keys->heldFlags = 0x10000; // Caps Lock: no paste waits for it
    const QString landing = scratch.filePath(QStringLiteral("landed.txt"));
    auto& d = *platform().defaults;
    d.set(QStringLiteral("QXPerfSpeech"), voice);
    d.set(QStringLiteral("QXPerfPaste"), true);
    d.set(QStringLiteral("QXPerfPasteLog"), landing);
    // The target notes the landing 100 ms after the stop began, on the clock the stop is read with.
    audio->onStop = [&] {
        // Replaces the fixture's stop handler. The landing is written before the clock moves, so
        // its time is counted from the start of the stop: 100 ms to land, against 50 ms to the
        // paste.
        QFile file(landing);
        file.open(QIODevice::WriteOnly);
        // Six decimals keep the time fine enough for the report to come out as 100.0 after the
        // subtraction.
        file.write(QByteArray("landed ") + QByteArray::number(clock().monotonicSeconds() + 0.1, 'f', 6) + '\n');
        clock().advance(0.05);
    };
    const QStringList said = lines(run());

    EXPECT_EQ(workspace->activated, (QStringList { QStringLiteral("tolvane_test_window") }));
    EXPECT_EQ(pastes(), 1);
    // value(0) gives an empty string when nothing was printed, so the test fails here instead of
    // reading past the end.
    ASSERT_EQ(said.value(0), QStringLiteral("qxperf paste trusted=true target=tolvane_test_window"));
    const QStringList paste = said.filter(QStringLiteral("qxperf paste voice"));
    ASSERT_EQ(paste.size(), 1) << said.join(u'\n').toStdString();
    EXPECT_EQ(paste[0],
        QStringLiteral("qxperf paste voice run=1 pad=0 front=tolvane_test_window stop2paste=50.0 stop2land=100.0 flags=10000>10000"));
    EXPECT_EQ(said.filter(QStringLiteral("qxperf stoptrace outcome=paste ")).size(), 1) << said.join(u'\n').toStdString();
    // The transcript went through the general pasteboard; the user's text is back afterwards.
    EXPECT_EQ(readText(out.filePath(QStringLiteral("voice-live-r1.txt"))), QStringLiteral("hello there world"));
    // The general board held the transcript for the paste, so finding the old text shows that it
    // was restored and not merely left alone.
    EXPECT_EQ(board->string(), QStringLiteral("the user's text"));
}

// A cold model starts the runs while the launch's windows still map: one of them would take the
// focus back from the target before the stop.
TEST_F(SpeechRunsTest, PasteRunsBringTheTargetForwardOnlyOnceTheLaunchsWindowsHaveSettled)
{
    auto workspace = std::make_shared<test::FakeWorkspace>();
    workspace->running = { QStringLiteral("tolvane_test_window") };
    platform().workspace = workspace;
    auto& d = *platform().defaults;
    d.set(QStringLiteral("QXPerfSpeech"), voice);
    d.set(QStringLiteral("QXPerfPaste"), true);
    d.set(QStringLiteral("QXPerfPasteLog"), scratch.filePath(QStringLiteral("landed.txt")));
    int looks = 0;
    bool activatedUnsettled = false;
    bool sessionUnsettled = false;
    const QStringList said = lines(run([&] {
        // The flags collect over all looks, so a single early activation or session is remembered
        // even if a later look finds things in order.
        activatedUnsettled |= !workspace->activated.isEmpty();
        sessionUnsettled |= !controller->phase().is(SessionPhase::Kind::idle);
        // The first three looks answer no and the fourth yes, so the run has to keep asking and
        // not give up after one refusal.
        return ++looks > 3;
    }));
    EXPECT_GT(looks, 3);
    EXPECT_FALSE(activatedUnsettled);
    EXPECT_FALSE(sessionUnsettled);
    EXPECT_EQ(workspace->activated, (QStringList { QStringLiteral("tolvane_test_window") }));
    // Only the start of the line is compared, as no landing is written in this test.
    EXPECT_EQ(said.filter(QStringLiteral("qxperf paste voice run=1 ")).size(), 1) << said.join(u'\n').toStdString();
}

class SpeechRunSettingsTest : public test::PlatformTest { };

TEST_F(SpeechRunSettingsTest, TailPassesAndDefaultFiles)
{
    UserDefaults& d = *platform().defaults;

    // Launch arguments arrive as text; only whole numbers count.
    const struct {
        std::optional<QVariant> stored;
        qint64 tail;
    } tails[] = {
        { std::nullopt, 400 },
        { QVariant(qint64(800)), 800 },
        { QVariant(QStringLiteral("800")), 800 },
        { QVariant(400.5), 400 },
        { QVariant(QStringLiteral("abc")), 400 },
    };
    for (const auto& c : tails) {
        // Absence is a case of its own, and the key left by the case before has to be removed to
        // reach it.
        if (c.stored)
            d.set(QStringLiteral("QXPerfTailMs"), *c.stored);
        else
            d.remove(QStringLiteral("QXPerfTailMs"));
        EXPECT_EQ(PerfSuite::speechTailMs(), c.tail) << (c.stored ? c.stored->toString().toStdString() : "absent");
    }

    // Zero and negative counts are raised to one, so a requested run does at least one pass.
    for (const qint64 runs : { qint64(0), qint64(-3) }) {
        d.set(QStringLiteral("QXPerfSpeechRuns"), runs);
        EXPECT_EQ(PerfSuite::speechPasses(), 1);
    }

    // Fixed names in the shared temporary folder could be links planted by another user.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With neither QXPerfOut nor QXPerfPasteLog set, both paths fall back to the user's runtime
    // folder.
    EXPECT_EQ(PerfSuite::speechOutputFolder(), runtime + QStringLiteral("/qxperf-out"));
    EXPECT_EQ(PerfSuite::pasteLandingFile(), runtime + QStringLiteral("/qxpaste-landed.txt"));

    // The folder and only the last extension are dropped, so the inner dot in voice.take stays.
    // False selects "final" where a live pass has "live".
    EXPECT_EQ(PerfSuite::transcriptFileName(QStringLiteral("/a/voice.take.wav"), false, 2), QStringLiteral("voice.take-final-r2.txt"));
    // Seconds go in and milliseconds come out: 10.25 less 10.0 is 250 ms. A negative difference is
    // answered with -1, not with its size.
    EXPECT_DOUBLE_EQ(PerfSuite::stopToLandMs(10.25, 10.0), 250.0);
    EXPECT_DOUBLE_EQ(PerfSuite::stopToLandMs(9.0, 10.0), -1.0); // a landing from before the stop
}

} // namespace
} // namespace tolvane
