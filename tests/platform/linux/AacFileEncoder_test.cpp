// The session's audio file when things go wrong: the process dies mid-recording, the disk fills
// up before or during the recording.
#include "platform/linux/AacFileEncoder.h"
#include "platform/linux/LinuxAudioFileWriter.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "support/Services.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

constexpr int kRate = 48000;

// A 440 Hz tone at half scale, written in capture-sized pieces at the file's own rate.
void writeTone(AacFileEncoder& encoder, double seconds)
{
    const AudioFormat format { double(kRate), 1, AudioFormat::SampleType::Float32 };
    std::vector<float> piece(1024);
    const qint64 total = qint64(seconds * kRate);
    for (qint64 at = 0; at < total; at += qint64(piece.size())) {
        const qint64 count = std::min<qint64>(qint64(piece.size()), total - at);
        for (qint64 i = 0; i < count; ++i)
            piece[size_t(i)] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(at + i) / kRate));
        encoder.write(format, reinterpret_cast<const char*>(piece.data()), qsizetype(count * sizeof(float)));
    }
}

// The decoded samples of the file; empty when it cannot be read.
std::vector<float> decode(const QString& path)
{
    try {
        LinuxAudioProcessing processing;
        const auto all = processing.openAudioFile(path)->read(1 << 26);
        const auto* samples = reinterpret_cast<const float*>(all.data.constData());
        return std::vector<float>(samples, samples + all.frames());
    } catch (const std::exception&) {
        return {};
    }
}

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Runs `body` in a child process that reports through `report` (the write end of a pipe) and
// then waits to be killed, or exits when `body` answers.
struct Child {
    pid_t pid = -1;
    int report = -1; // the read end
};

Child runChild(const std::function<void(int report)>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    return { pid, fds[0] };
}

// What the child reported, up to its end of the pipe (or the first `bytes` bytes).
QByteArray readReport(const Child& child, int bytes = 1 << 16)
{
    QByteArray out;
    while (out.size() < bytes) {
        pollfd poller { child.report, POLLIN, 0 };
        if (::poll(&poller, 1, 30000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(child.report, buffer, size_t(std::min(bytes - int(out.size()), int(sizeof buffer))));
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

} // namespace

TEST(AacFileEncoder, AKilledRecordingStillPlaysUpToItsLastFragment)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("audio.m4a");
    constexpr double written = 5.5;
    const Child child = runChild([&](int report) {
        AacFileEncoder encoder(path, AudioFileSettings {});
        writeTone(encoder, written);
        [[maybe_unused]] auto n = ::write(report, "w", 1);
        for (;;)
            ::pause(); // the recording never finishes: the process is killed
    });
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(readReport(child, 1), "w");
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.report);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(ffprobe(path, "stream=codec_name,sample_rate,channels"), "aac,48000,1");
    const auto samples = decode(path);
    // Every whole second reached the file; the last, unfinished one may be lost.
    const double seconds = double(samples.size()) / kRate;
    EXPECT_GE(seconds, written - 1.0);
    EXPECT_LE(seconds, written);
    EXPECT_NEAR(ffprobe(path, "format=duration").toDouble(), seconds, 0.05);
    ASSERT_GT(samples.size(), size_t(4 * kRate));
    EXPECT_NEAR(rms(samples, kRate, 4 * kRate), 0.5 / std::sqrt(2.0), 0.02) << "the tone itself, not silence";
}

TEST(AacFileEncoder, AFinishedFileDecodesToWhatWasWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("audio.m4a");
    {
        AacFileEncoder encoder(path, AudioFileSettings {});
        writeTone(encoder, 2.5);
        encoder.finish();
        EXPECT_FALSE(encoder.failure());
    }
    EXPECT_EQ(ffprobe(path, "stream=codec_name,sample_rate,channels"), "aac,48000,1");
    const auto samples = decode(path);
    // The encoder's priming frame and the padding of the last frame come on top.
    EXPECT_GE(samples.size(), size_t(2.5 * kRate));
    EXPECT_LE(samples.size(), size_t(2.5 * kRate) + 3 * 1024);
    EXPECT_NEAR(ffprobe(path, "format=duration").toDouble(), double(samples.size()) / kRate, 0.05);
    // Its header says how long it plays, without a decode.
    LinuxAudioProcessing processing;
    const std::optional<double> seconds = processing.audioFileSeconds(path);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, double(samples.size()) / kRate, 0.05);
    EXPECT_FALSE(processing.audioFileSeconds(dir.filePath("missing.m4a")).has_value());
}

TEST(AacFileEncoder, AFullDiskRefusesTheFileAndLeaksNoDescriptor)
{
    // Nothing of the header fits: the recording does not start at all.
    const int before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        try {
            AacFileEncoder encoder(QStringLiteral("/dev/full"), AudioFileSettings {});
            ADD_FAILURE() << "the header of a file on a full disk was reported as written";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("No space left"), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(LinuxAudioFileWriter().create(QStringLiteral("/dev/full"), AudioFileSettings {}), std::runtime_error);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(AacFileEncoder, AWriteThatFailsMidRecordingIsReportedAndTheFileKeepsWhatWasWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("audio.m4a");
    // A file-size limit stands for a disk that fills up after about two seconds of audio.
    const Child child = runChild([&](int report) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { 30000, 30000 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        AacFileEncoder encoder(path, AudioFileSettings {});
        writeTone(encoder, 6);
        encoder.finish();
        const QByteArray failure = encoder.failure().value_or(QStringLiteral("none")).toUtf8();
        [[maybe_unused]] auto n = ::write(report, failure.constData(), size_t(failure.size()));
        ::close(report);
    });
    ASSERT_GT(child.pid, 0);
    const QString failure = QString::fromUtf8(readReport(child));
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(failure.startsWith("Couldn't write the audio file audio.m4a: ")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("File too large")) << failure.toStdString();
    const auto samples = decode(path);
    EXPECT_GE(samples.size(), size_t(1 * kRate));
    EXPECT_LE(samples.size(), size_t(3 * kRate));
}
