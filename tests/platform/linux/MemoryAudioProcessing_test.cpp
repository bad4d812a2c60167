// The logic tests run over the in-memory signal processing: it must answer as the real one does.
#include "platform/linux/LinuxAudioProcessing.h"
#include "support/MemoryAudioProcessing.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Interleaved samples at half amplitude: channel c of frame i is at i * channels + c, so the
// second stereo channel of frame 3 has index 7. Each channel is shifted by one radian against the
// one before, so swapped channels would show.
std::vector<float> sine(double hz, double rate, int frames, int channels)
{
    std::vector<float> s(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = float(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate + c));
    return s;
}

// Low byte first whatever the host's byte order, as WAV needs it: 0x0102 becomes 02 01.
QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// A WAV file of the samples as 16-bit PCM (format 1) or 32-bit float (format 3).
QString writeWav(const QString& path, const std::vector<float>& samples, int rate, int channels, bool floats)
{
    QByteArray data;
    for (float s : samples) {
        if (floats) {
            quint32 bits;
            // Copies the bit pattern, not the value: 1.0f becomes 0x3F800000, where a conversion
            // would give 1.
            std::memcpy(&bits, &s, 4);
            data += le32(bits);
        } else {
            // Clamping keeps the product within 16 bits, and the cast to unsigned keeps the bits
            // of negative values: -1.0 becomes -32767, stored as 0x8001.
            data += le16(quint16(qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
        }
    }
    const int width = floats ? 4 : 2;
    // After the rate come bytes per second, bytes per frame and bits per sample: 176400, 4 and 16
    // for 16-bit stereo at 44100 Hz.
    QByteArray fmt = le16(floats ? 3 : 1) + le16(quint16(channels)) + le32(quint32(rate))
        + le32(quint32(rate * channels * width)) + le16(quint16(channels * width)) + le16(quint16(width * 8));
    // A chunk's size counts its content only, not its own name and size field: 16 for the format
    // and 4 for the LIST chunk, which holds just "INFO".
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(quint32(fmt.size())) + fmt
        + QByteArray("LIST") + le32(4) + QByteArray("INFO") // a chunk a reader must step over
        + QByteArray("data") + le32(quint32(data.size())) + data;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("RIFF" + le32(quint32(body.size())) + body);
    return path;
}

// Reads block by block until the reader reports its end, taking the data as 32-bit floats: a
// buffer of 8000 bytes adds 2000 samples.
std::vector<float> readAll(AudioFileReader& reader)
{
    std::vector<float> all;
    while (!reader.atEnd()) {
        const AudioBuffer buffer = reader.read(1000);
        const auto* p = reinterpret_cast<const float*>(buffer.data.constData());
        all.insert(all.end(), p, p + buffer.data.size() / 4);
    }
    return all;
}

// Feeds the signal as a stream would arrive, in pieces of 1024 frames. A piece is a multiple of
// the channel count, 2048 floats in stereo, so no frame is split. Nothing is flushed at the end,
// so samples a converter still holds back are missing from the result.
std::vector<float> convertInPieces(AudioProcessing& processing, const AudioFormat& format, const std::vector<float>& samples)
{
    auto converter = processing.makeSpeechConverter(format);
    // ASSERT cannot be used in a function that returns a value, so the loop condition tests the
    // converter again and a null one gives an empty result.
    EXPECT_TRUE(converter);
    std::vector<float> out;
    const size_t piece = 1024 * size_t(format.channels);
    for (size_t at = 0; converter && at < samples.size(); at += piece) {
        // The last piece may be shorter: 5000 mono samples make four pieces of 1024 and one of
        // 904.
        const size_t n = std::min(piece, samples.size() - at);
        const AudioBuffer buffer { format,
            QByteArray(reinterpret_cast<const char*>(samples.data() + at), qsizetype(n * sizeof(float))) };
        const auto part = converter->convert(buffer);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

double rms(const std::vector<float>& s)
{
    double sum = 0;
    for (float v : s)
        sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

} // namespace

TEST(MemoryAudioProcessing, TransformAgreesWithTheRealOne)
{
    // The fixed seed repeats the same noise on every run, so a failing bin can be reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> x(AudioProcessing::kSpectrumSize);
    for (auto& v : x)
        v = noise(rng);
    LinuxAudioProcessing real;
    MemoryAudioProcessing memory;
    const auto expected = real.dftMagnitudes(x.data());
    const auto actual = memory.dftMagnitudes(x.data());
    ASSERT_TRUE(expected && actual);
    ASSERT_EQ(actual->size(), expected->size());
    for (size_t k = 0; k < expected->size(); ++k)
        ASSERT_NEAR((*actual)[k], (*expected)[k], 1e-3 * (*expected)[k] + 1e-3) << "bin " << k;
}

TEST(MemoryAudioProcessing, ConversionAgreesWithTheRealOne)
{
    LinuxAudioProcessing real;
    MemoryAudioProcessing memory;
    // The speech format passes through untouched in both.
    const AudioFormat speech { 16000, 1, AudioFormat::SampleType::Float32 };
    const auto same = sine(300, 16000, 5000, 1);
    EXPECT_EQ(convertInPieces(memory, speech, same), convertInPieces(real, speech, same));

    // Other rates and channel counts: as many samples within a few (the real filter's delay),
    // and the same loudness.
    for (const auto& [rate, channels] : { std::pair { 48000, 2 }, std::pair { 44100, 1 } }) {
        SCOPED_TRACE(rate);
        const AudioFormat format { double(rate), channels, AudioFormat::SampleType::Float32 };
        // As many frames as the rate, which is one second; that is why 16000 samples are expected
        // below for both inputs.
        const auto input = sine(440, rate, rate, channels);
        const auto expected = convertInPieces(real, format, input);
        const auto actual = convertInPieces(memory, format, input);
        EXPECT_NEAR(double(actual.size()), double(expected.size()), 64);
        EXPECT_NEAR(double(actual.size()), 16000, 2);
        EXPECT_NEAR(rms(actual), rms(expected), 0.05 * rms(expected));
    }
    EXPECT_FALSE(memory.makeSpeechConverter({}));
}

TEST(MemoryAudioProcessing, WavFilesReadAsTheRealReaderReadsThem)
{
    QTemporaryDir dir;
    LinuxAudioProcessing real;
    MemoryAudioProcessing memory;
    struct Case {
        const char* name;
        int rate;
        int channels;
        bool floats;
    };
    // Between them the two cases cover both sample encodings, both channel counts and two rates.
    for (const Case& c : { Case { "16-bit stereo", 44100, 2, false }, Case { "float mono", 48000, 1, true } }) {
        SCOPED_TRACE(c.name);
        const QString path = writeWav(dir.filePath(QString::fromLatin1(c.name) + ".wav"), sine(220, c.rate, 3000, c.channels),
            c.rate, c.channels, c.floats);
        ASSERT_FALSE(path.isEmpty());
        auto expected = real.openAudioFile(path);
        auto actual = memory.openAudioFile(path);
        EXPECT_EQ(actual->format(), expected->format());
        const auto a = readAll(*actual), e = readAll(*expected);
        // Checked first, since the loop indexes both lists by the length of one.
        ASSERT_EQ(a.size(), e.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], e[i], 1e-4) << "sample " << i;
    }

    // What cannot be read fails in both, naming the file.
    QFile text(dir.filePath("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio at all");
    text.close();
    for (const QString& name : { QStringLiteral("notes.wav"), QStringLiteral("missing.wav") }) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(real.openAudioFile(dir.filePath(name)), std::runtime_error);
        try {
            memory.openAudioFile(dir.filePath(name));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // Only the start of the message is fixed; the reason after the colon is left open.
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("Couldn't read the audio file " + name + ": "))
                << error.what();
        }
    }
}
