#include "input/SessionTones.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxAudioOutput.h"
#include "support/Services.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using namespace tolvane;
using namespace tolvane::test;

// A session tone reaches the default output (heard on the monitor of the test's speaker sink).
TEST(LinuxAudioOutput, PlaysASessionToneOnTheDefaultSink)
{
    auto platform = std::make_shared<Platform>();
    platform->audioOutput = std::make_shared<LinuxAudioOutput>();
    Platform::install(platform);

    QByteArray heard;
    std::thread listener([&] {
        runCommand({ "timeout", "8", "parec", "--device=speaker.monitor", "--raw", "--format=s16le", "--channels=1",
                       "--rate=44100", "--latency-msec=20" },
            {}, &heard);
    });
    // The listener connects first.
    QTest::qWaitFor([] {
        QByteArray outputs;
        runCommand({ "pactl", "list", "short", "source-outputs" }, {}, &outputs);
        return !outputs.trimmed().isEmpty();
    }, 5000);
    SessionTones::play(SessionTones::stopAfterSpeech, { .volume = 1.0, .theme = SoundTheme::deep });
    QTest::qWait(1000);
    listener.join();
    SessionTones::stopPlaying();
    Platform::install(nullptr);

    int loudest = 0;
    for (qsizetype i = 0; i + 1 < heard.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(qint16(quint8(heard[i]) | (quint8(heard[i + 1]) << 8)))));
    EXPECT_GT(heard.size(), 0);
    EXPECT_GT(loudest, 10000) << "the deep stop tone peaks at 0.78 of full scale";
}

TEST(LinuxAudioOutput, RefusesBytesThatAreNoPcmWav)
{
    LinuxAudioOutput output;
    EXPECT_EQ(output.makeSound("RIFF0000WAVEjunk"), nullptr);
    EXPECT_EQ(output.makeSound(QByteArray()), nullptr);
    QByteArray truncated = SessionTones::wavData(std::vector<float>(100, 0.1f));
    truncated.chop(50);
    EXPECT_EQ(output.makeSound(truncated), nullptr);
    EXPECT_NE(output.makeSound(SessionTones::wavData(std::vector<float>(100, 0.1f))), nullptr);
}

// Quitting while a tone plays (and, every other time, while the microphone records; every third,
// while the input devices are watched) ends the process cleanly every time: the sink, the source
// and the watch go before the application object.
TEST(LinuxAudioOutput, QuittingWhileATonePlaysExitsCleanlyEveryTime)
{
    constexpr int kRuns = 30;
    int clean = 0;
    for (int run = 0; run < kRuns; ++run) {
        const QString delay = QString::number((run * 37) % 300); // across the tone's length
        QStringList arguments { delay };
        if (run % 2 == 1)
            arguments << QStringLiteral("capture");
        if (run % 3 == 0)
            arguments << QStringLiteral("watch");
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral(TOLVANE_TONE_QUIT), arguments);
        ASSERT_TRUE(helper.waitForFinished(15000)) << "run " << run << " did not end";
        const bool ok = helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
        EXPECT_TRUE(ok) << "run " << run << " (" << arguments.join(' ').toStdString() << ") ended with "
                        << (helper.exitStatus() == QProcess::NormalExit ? "exit code " : "a crash, code ")
                        << helper.exitCode() << ":\n" << helper.readAll().toStdString();
        clean += ok ? 1 : 0;
    }
    EXPECT_EQ(clean, kRuns);
}
