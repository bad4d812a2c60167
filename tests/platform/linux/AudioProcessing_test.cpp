/*
 * Checks the Linux audio code against results worked out another way: a transform against a direct
 * Fourier sum, a chunked conversion against one whole conversion, and an encoded file against what
 * ffprobe and the decoder say of it. The inputs are made in memory by the helpers below or inside
 * the tests, so no sample files are needed. The encoder test is a round trip: samples go in as
 * integers, the encoder's destructor closes the file, and only then is the file probed and read
 * back as floats.
 */
#include "platform/linux/AacFileEncoder.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "support/Services.h"

#include <QTemporaryDir>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Samples are interleaved and the phase depends on the frame index alone, so every channel carries
// the same value, with a peak of 0.5.
std::vector<float> sine(double hz, double rate, int count, int channels = 1)
{
    std::vector<float> s(size_t(count) * channels);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = float(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
    return s;
}

// The QByteArray constructor copies the bytes, so the buffer stays valid after the vector is gone.
AudioBuffer floatBuffer(const std::vector<float>& samples, double rate, int channels)
{
    return { { rate, channels, AudioFormat::SampleType::Float32 },
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))) };
}

} // namespace

TEST(LinuxAudioProcessing, TransformMatchesADirectFourierSum)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> x(1024);
    for (auto& v : x)
        v = noise(rng);
    LinuxAudioProcessing processing;
    const auto magnitudes = processing.dftMagnitudes(x.data());
    ASSERT_TRUE(magnitudes);
    ASSERT_EQ(magnitudes->size(), 512u);
    // 1,024 real samples give 512 bins, so 511 is the last valid index here.
    for (int k : { 1, 7, 64, 300, 511 }) {
        std::complex<double> sum;
        for (int n = 0; n < 1024; ++n)
            sum += double(x[n]) * std::polar(1.0, -2 * std::numbers::pi * k * n / 1024);
        // The tolerance grows with the bin: a magnitude of 18 may be off by 0.019, while the fixed
        // part keeps a bin near zero from demanding an exact match.
        EXPECT_NEAR((*magnitudes)[k], std::abs(sum), 1e-3 * std::abs(sum) + 1e-3) << "bin " << k;
    }
}

TEST(LinuxAudioProcessing, ConverterCarriesItsStateAcrossBuffers)
{
    // Converting in 1,024-frame buffers gives what one whole conversion gives: no clicks, no drift.
    LinuxAudioProcessing processing;
    const auto input = sine(440, 48000, 48000, 2);
    auto whole = processing.makeSpeechConverter({ 48000, 2, AudioFormat::SampleType::Float32 });
    auto pieces = processing.makeSpeechConverter({ 48000, 2, AudioFormat::SampleType::Float32 });
    ASSERT_TRUE(whole && pieces);
    const auto once = whole->convert(floatBuffer(input, 48000, 2));
    std::vector<float> chunked;
    // The index counts floats, not frames: 2,048 floats are 1,024 stereo frames. The 96,000 floats
    // make 46 full pieces and a last one of 1,792, which the min keeps inside the input.
    for (size_t at = 0; at < input.size(); at += 2048) {
        std::vector<float> part(input.begin() + std::ptrdiff_t(at),
            input.begin() + std::ptrdiff_t(std::min(input.size(), at + 2048)));
        const auto out = pieces->convert(floatBuffer(part, 48000, 2));
        chunked.insert(chunked.end(), out.begin(), out.end());
    }
    // One second in gives about 16,000 samples out, that is 16 kHz mono; the margin allows for
    // samples the converter still holds.
    EXPECT_NEAR(double(chunked.size()), 16000.0, 64.0);
    const size_t common = std::min(once.size(), chunked.size());
    // Without this check, an empty result would let the loop below pass with nothing compared.
    ASSERT_GT(common, 15000u);
    for (size_t i = 0; i < common; ++i)
        ASSERT_NEAR(chunked[i], once[i], 1e-4) << "sample " << i;
    // A buffer of another format is not this converter's: it yields nothing.
    EXPECT_TRUE(pieces->convert(floatBuffer(input, 44100, 2)).empty());
}

TEST(AacFileEncoder, WritesAacThatDecodesAtTheFileRateAndChannels)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("audio.m4a");
    {
        AacFileEncoder encoder(path, AudioFileSettings {});
        // A stereo 44.1 kHz source in 16-bit integers, in uneven pieces.
        std::vector<qint16> pcm(44100 * 2);
        // i / 2 is the frame number, so left and right get the same sample.
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = qint16(8000 * std::sin(2 * std::numbers::pi * 440 * double(i / 2) / 44100));
        const AudioFormat format { 44100, 2, AudioFormat::SampleType::Int16 };
        // The step is in samples: 1,554 of them are 777 stereo frames. That makes 56 full pieces
        // and one of 588 frames, 44,100 in all.
        for (size_t at = 0; at < pcm.size(); at += 2 * 777) {
            const size_t frames = std::min<size_t>(777, (pcm.size() - at) / 2);
            // A frame is 4 bytes: two channels of 16 bits.
            encoder.write(format, reinterpret_cast<const char*>(pcm.data() + at), qsizetype(frames * 4));
        }
        // No explicit finish: going away finishes the file too.
    }
    EXPECT_EQ(ffprobe(path, "stream=codec_name,sample_rate,channels"), "aac,48000,1");
    LinuxAudioProcessing processing;
    const auto reader = processing.openAudioFile(path);
    EXPECT_EQ(reader->format().sampleRate, 48000);
    EXPECT_EQ(reader->format().channels, 1);
    const auto all = reader->read(1 << 24);
    // One second of audio, padded to whole 1,024-frame packets (the decoder may hold back the priming).
    EXPECT_GE(all.frames(), 47000);
    EXPECT_LE(all.frames(), 48000 + 3 * 1024);
    // Both channels carried the same tone: the mono file keeps its level (RMS away from the edges).
    const auto* samples = reinterpret_cast<const float*>(all.data.constData());
    double sum = 0;
    for (int i = 10000; i < 40000; ++i)
        sum += double(samples[i]) * samples[i];
    // The 30,000 samples span exactly 275 periods of 440 Hz at 48 kHz, so the RMS doesn't depend
    // on the phase. It should be about 0.173; adding the channels instead of averaging them would
    // give about 0.345.
    EXPECT_NEAR(std::sqrt(sum / 30000), 8000.0 / 32768 / std::sqrt(2.0), 0.01);
}

TEST(AacFileEncoder, AFileThatCannotBeCreatedThrowsTheReason)
{
    try {
        AacFileEncoder encoder("/nonexistent-folder/audio.m4a", AudioFileSettings {});
        FAIL() << "expected an error";
    } catch (const std::runtime_error& error) {
        // The message has to name the file, not just say that something failed.
        EXPECT_NE(std::string(error.what()).find("audio.m4a"), std::string::npos) << error.what();
    }
    LinuxAudioProcessing processing;
    EXPECT_THROW(processing.openAudioFile("/nonexistent-folder/audio.m4a"), std::runtime_error);
}
