/*
 * Does audio work on plain memory: resampling to mono speech input, a spectrum, and WAV reading. A
 * WAV file is decoded whole into interleaved floats, which a reader then hands out in pieces; the
 * file's length is found by draining such a reader. The speech converter takes buffers of raw
 * samples, turns them into floats with samplesAsFloat and keeps its place between calls, so the
 * buffers of one stream must go to one converter in order.
 */
#include "support/MemoryAudioProcessing.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace tolvane::test {

namespace {

constexpr double kSpeechRate = 16000;

// Resamples by linear interpolation, stepping through the input by m_step input frames for each
// output sample: 3 at 48000 Hz, 0.5 at 8000 Hz. The position and the last sample carry over, so
// the output does not depend on how the stream was cut into buffers, save for rounding.
class LinearSpeechConverter final : public SpeechConverter {
public:
    explicit LinearSpeechConverter(const AudioFormat& from) : m_from(from), m_step(from.sampleRate / kSpeechRate) { }

    std::vector<float> convert(const AudioBuffer& buffer) override
    {
        // A buffer in another format gives no output and leaves the position as it was, so the
        // stream can go on with the next matching buffer.
        if (!(buffer.format == m_from))
            return {};
        const std::vector<float> interleaved = samplesAsFloat(m_from, buffer.data.constData(), buffer.data.size());
        const size_t frames = interleaved.size() / size_t(m_from.channels);
        if (frames == 0)
            return {};
        std::vector<float> mono(frames);
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < m_from.channels; ++c)
                sum += interleaved[f * size_t(m_from.channels) + size_t(c)];
            mono[f] = sum / float(m_from.channels);
        }
        // Output sample k stands at input position k × step; a position between two samples
        // waits for the later one, which may come with the next buffer (index -1 is the last
        // sample of the previous buffer).
        std::vector<float> out;
        const auto n = qint64(frames);
        // Example at 8000 Hz with 2 frames: positions 0, 0.5 and 1 give output, while 1.5 needs
        // frame 2 and stops the loop. The position then becomes -0.5, and the next call blends
        // m_last with its first frame half and half. At 16000 Hz t stays 0, so no sample waits for
        // a later one.
        while (true) {
            const double whole = std::floor(m_position);
            const double t = m_position - whole;
            const auto i = qint64(whole);
            if (i >= n || (t > 0 && i + 1 >= n))
                break;
            const float a = i < 0 ? m_last : mono[size_t(i)];
            const float b = t > 0 ? mono[size_t(i + 1)] : a;
            out.push_back(float(a + (b - a) * t));
            m_position += m_step;
        }
        // Rebases the position to the start of the next buffer. The loop stops no earlier than
        // past frame n - 1, so the result lies above -1 and m_last is the only old sample needed.
        // When downsampling it may be positive, which skips frames of the next buffer.
        m_position -= double(n);
        m_last = mono.back();
        return out;
    }

private:
    AudioFormat m_from;
    double m_step;
    double m_position = 0;
    float m_last = 0;
};

// Hands out decoded frames in order. A read past the end gives what is left, then empty buffers; a
// negative count reads nothing and does not move the position.
class MemoryFileReader final : public AudioFileReader {
public:
    MemoryFileReader(AudioFormat format, QByteArray data) : m_format(format), m_data(std::move(data)) { }

    AudioFormat format() const override { return m_format; }
    bool atEnd() const override { return m_position >= m_data.size(); }
    AudioBuffer read(int frames) override
    {
        const qsizetype bytes = std::min(qsizetype(std::max(frames, 0)) * m_format.bytesPerFrame(), m_data.size() - m_position);
        AudioBuffer buffer { m_format, bytes > 0 ? m_data.mid(m_position, bytes) : QByteArray() };
        m_position += std::max<qsizetype>(bytes, 0);
        return buffer;
    }

private:
    AudioFormat m_format;
    QByteArray m_data; // float frames
    qsizetype m_position = 0;
};

// Puts only the file's name in the message, not its folder. Being noreturn, it lets readWav go on
// after a failed check as if the check had held.
[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("Couldn't read the audio file %1: %2").arg(QFileInfo(path).fileName(), reason).toStdString());
}

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }

// The WAV file's frames as interleaved floats at its own rate and channel count.
std::unique_ptr<AudioFileReader> readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        fail(path, QStringLiteral("not a WAV file"));
    int encoding = 0, channels = 0, bits = 0;
    quint32 rate = 0;
    QByteArray data;
    bool haveData = false;
    // Walks the chunks, each an 8-byte header (id and size) and a body. Unknown ones are skipped,
    // and a size that runs past the end of the file is cut to the bytes there are.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = u32(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = std::min(size, bytes.size() - body);
        if (id == "fmt " && available >= 16) {
            const char* f = bytes.constData() + body;
            encoding = u16(f);
            channels = u16(f + 2);
            rate = u32(f + 4);
            bits = u16(f + 14);
            // The sub-format's first two bytes hold the real encoding, at offset 24, so the chunk
            // must have at least 26 bytes.
            if (encoding == 0xFFFE && available >= 26)
                encoding = u16(f + 24); // the extensible form's sub-format
        } else if (id == "data") {
            data = bytes.mid(body, available);
            haveData = true;
        }
        // Bodies are padded to an even length and the size leaves the padding out: a chunk of 5
        // bytes takes 6.
        at = body + size + (size & 1);
    }
    // Without a usable format chunk, channels and rate are still 0 and fail here, before the
    // divisions below.
    if (!haveData || channels <= 0 || rate == 0)
        fail(path, QStringLiteral("no audio in the WAV file"));
    const bool pcm = encoding == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool floats = encoding == 3 && bits == 32;
    if (!pcm && !floats)
        fail(path, QStringLiteral("unsupported WAV encoding %1 with %2 bits").arg(encoding).arg(bits));

    const int width = bits / 8;
    // Drops a partial frame at the end: 10 bytes of 16-bit stereo are 5 samples, of which 4 are
    // kept.
    const qsizetype samples = data.size() / width / channels * channels;
    std::vector<float> out(size_t(samples), 0.0f);
    for (qsizetype i = 0; i < samples; ++i) {
        const char* p = data.constData() + i * width;
        float v = 0;
        if (floats) {
            std::memcpy(&v, p, 4);
            v = qFromLittleEndian(v);
        } else if (bits == 16) {
            v = float(qint16(u16(p))) / 32768.0f;
        } else if (bits == 24) {
            // Places the three bytes at the top of 32 bits so that the sign bit lands in the right
            // place, then scales as for 32-bit samples. Bytes 00 00 40 give 0x40000000, which is
            // 0.5.
            const qint32 raw = qint32(quint32(quint8(p[0])) << 8 | quint32(quint8(p[1])) << 16 | quint32(quint8(p[2])) << 24);
            v = float(double(raw) / 2147483648.0);
        } else {
            v = float(double(qint32(u32(p))) / 2147483648.0);
        }
        out[size_t(i)] = v;
    }
    const AudioFormat format { double(rate), channels, AudioFormat::SampleType::Float32 };
    return std::make_unique<MemoryFileReader>(
        format, QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() * sizeof(float))));
}

} // namespace

std::vector<float> samplesAsFloat(const AudioFormat& format, const char* data, qsizetype bytes)
{
    const int width = format.bytesPerSample();
    std::vector<float> out(size_t(bytes / width));
    for (size_t i = 0; i < out.size(); ++i) {
        // The data may start at any address, so samples are copied out with memcpy rather than
        // read through a cast pointer. Integers are divided by their negative limit, so -32768
        // becomes -1 and 32767 just under 1; floats pass unscaled.
        const char* p = data + i * size_t(width);
        switch (format.sampleType) {
        case AudioFormat::SampleType::Float32:
            std::memcpy(&out[i], p, 4);
            break;
        case AudioFormat::SampleType::Int16: {
            qint16 v;
            std::memcpy(&v, p, 2);
            out[i] = float(v) / 32768.0f;
            break;
        }
        case AudioFormat::SampleType::Int32: {
            qint32 v;
            std::memcpy(&v, p, 4);
            out[i] = float(double(v) / 2147483648.0);
            break;
        }
        }
    }
    return out;
}

std::unique_ptr<SpeechConverter> MemoryAudioProcessing::makeSpeechConverter(const AudioFormat& from)
{
    if (!from.isValid())
        return nullptr;
    return std::make_unique<LinearSpeechConverter>(from);
}

// Expects kSpectrumSize samples, and that size must be a power of two. No window or scaling is
// applied: a constant input of 1 gives kSpectrumSize in bin 0.
std::optional<std::vector<float>> MemoryAudioProcessing::dftMagnitudes(const float* samples)
{
    constexpr int n = kSpectrumSize;
    std::vector<std::complex<double>> x(n);
    constexpr int bits = std::countr_zero(unsigned(n));
    // Bit-reversed order, then iterative radix-2 butterflies.
    for (int i = 0; i < n; ++i) {
        // Mirrors the index's bits so the butterflies can work in place: with 8 points, sample 3
        // (011) goes to slot 6 (110).
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1) << (bits - 1 - b);
        x[size_t(reversed)] = samples[i];
    }
    // Each pass joins neighbouring transforms of half the length into one, so the shorter ones
    // must be finished first.
    for (int length = 2; length <= n; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi / length);
        for (int start = 0; start < n; start += length) {
            std::complex<double> w = 1;
            for (int k = 0; k < length / 2; ++k) {
                const auto even = x[size_t(start + k)];
                const auto odd = x[size_t(start + k + length / 2)] * w;
                x[size_t(start + k)] = even + odd;
                x[size_t(start + k + length / 2)] = even - odd;
                w *= turn;
            }
        }
    }
    // For real input the upper half mirrors the lower, so only bins 0 to n / 2 - 1 are returned.
    std::vector<float> magnitudes(n / 2);
    for (int k = 0; k < n / 2; ++k)
        magnitudes[size_t(k)] = float(std::abs(x[size_t(k)]));
    return magnitudes;
}

std::unique_ptr<AudioFileReader> MemoryAudioProcessing::openAudioFile(const QString& path)
{
    return readWav(path);
}

std::optional<double> MemoryAudioProcessing::audioFileSeconds(const QString& path)
{
    try {
        const auto reader = readWav(path);
        // Counts the decoded frames rather than trusting the sizes in the header: 24000 frames at
        // 48000 Hz are 0.5 seconds.
        qint64 frames = 0;
        while (!reader->atEnd())
            frames += reader->read(1 << 16).frames();
        return double(frames) / reader->format().sampleRate;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace tolvane::test
