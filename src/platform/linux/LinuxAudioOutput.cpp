/*
 * Turns a WAV file in memory into a sound that can be played repeatedly. parseWav() extracts the
 * samples once; each play() then builds a new PulseAudio loop and stream, and onWrite() feeds them
 * as the server asks for data. Two locks are involved: m_mutex keeps play() and stop() apart, and
 * the loop's lock guards the stream and the read position. They are taken in that order, and
 * onWrite() never takes m_mutex, so stopping can wait for the loop's thread.
 */
#include "platform/linux/LinuxAudioOutput.h"

#include "app/Logger.h"
#include "platform/linux/AudioStreamLifetime.h"
#include "platform/linux/PulseLoop.h"

#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <stdexcept>
#include <vector>

namespace tolvane {

namespace {

struct Pcm {
    AudioFormat format; // 16-bit integers
    QByteArray data;
};

// The PCM of a RIFF/WAVE file with 16-bit integer samples; none for anything else.
std::optional<Pcm> parseWav(const QByteArray& wav)
{
    // The 12-byte header is the RIFF id, a length that is not looked at, and the WAVE id.
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<AudioFormat> format;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than are left rejects the whole file, so a cut-off sound
        // is not played in part.
        if (size > quint32(wav.size() - body))
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const char* p = wav.constData() + body;
            const quint16 encoding = qFromLittleEndian<quint16>(p);
            const quint16 channels = qFromLittleEndian<quint16>(p + 2);
            const quint32 rate = qFromLittleEndian<quint32>(p + 4);
            const quint16 bits = qFromLittleEndian<quint16>(p + 14);
            // Encoding 1 is plain integer PCM. The extensible header form has another code and is
            // turned away even when its samples are 16-bit.
            if (encoding != 1 || bits != 16 || channels == 0 || rate == 0)
                return std::nullopt;
            format = AudioFormat { .sampleRate = double(rate), .channels = channels, .sampleType = AudioFormat::SampleType::Int16 };
        } else if (id == "data") {
            // The format chunk has to come before the data, as the samples can't be interpreted
            // without it.
            if (!format)
                return std::nullopt;
            return Pcm { *format, wav.mid(body, size) };
        }
        // Chunks are padded to an even length, and the pad byte is not in the size: a chunk of 5
        // bytes with its body at 20 puts the next header at 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

class LinuxSound final : public Sound {
public:
    explicit LinuxSound(Pcm pcm) : m_pcm(std::move(pcm)) { }
    ~LinuxSound() override { stop(); }

    // The volume is atomic because onWrite() reads it on the loop's thread without m_mutex; a
    // change is heard from the next write on. The upper limit of 1 also keeps the scaled samples
    // within 16 bits.
    void setVolume(float volume) override { m_volume = std::clamp(volume, 0.0f, 1.0f); }

    // Played and stopped on the tone thread; stopped from the GUI thread too when the process
    // exits (AudioStreamLifetime), hence the lock.
    void play() override
    {
        std::lock_guard guard(m_mutex);
        // Playing again starts the sound from the beginning rather than laying a second one over
        // it.
        stopLocked();
        pa_sample_spec spec {};
        if (!toPulseSpec(m_pcm.format, spec))
            return;
        try {
            m_loop = std::make_unique<PulseLoop>("audio-playback");
        } catch (const std::runtime_error& error) {
            logs::app.info(QStringLiteral("A sound was not played: %1").arg(QString::fromUtf8(error.what())));
            return;
        }
        AudioStreamLifetime::hold(this, [this] { stop(); });
        PulseLocker lock(*m_loop);
        m_offset = 0;
        m_stream = pa_stream_new(m_loop->context(), "tolvane sound", &spec, nullptr);
        if (!m_stream)
            return;
        pa_stream_set_write_callback(m_stream, onWrite, this);
        // Nothing waits for the stream to be ready: the server asks for the bytes when it is.
        if (pa_stream_connect_playback(m_stream, nullptr, nullptr, pa_stream_flags_t(0), nullptr, nullptr) < 0) {
            // The loop is left in place here; the next stopLocked() finds no stream and only takes
            // down the loop.
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
    }

    void stop() override
    {
        std::lock_guard guard(m_mutex);
        stopLocked();
    }

private:
    void stopLocked()
    {
        if (!m_loop)
            return;
        AudioStreamLifetime::drop(this);
        {
            // The inner block releases the loop's lock before the loop itself is destroyed below.
            PulseLocker lock(*m_loop);
            if (m_stream) {
                pa_stream_set_write_callback(m_stream, nullptr, nullptr);
                pa_stream_disconnect(m_stream);
                pa_stream_unref(m_stream);
                m_stream = nullptr;
            }
        }
        m_loop.reset(); // joins the loop's thread
    }

    // On the loop's thread, under its lock: the next bytes, scaled to the volume.
    static void onWrite(pa_stream* stream, size_t requested, void* userdata)
    {
        auto* self = static_cast<LinuxSound*>(userdata);
        const qsizetype left = self->m_pcm.data.size() - self->m_offset;
        // Rounded down to whole 16-bit samples: with 4096 bytes requested and 1001 left, 1000 are
        // written. The odd last byte is never played, which is why the end test below allows for
        // one byte.
        const qsizetype bytes = std::min<qsizetype>(qsizetype(requested), left) & ~qsizetype(1);
        if (bytes <= 0)
            return;
        const float volume = self->m_volume;
        std::vector<qint16> samples(size_t(bytes / 2));
        const char* from = self->m_pcm.data.constData() + self->m_offset;
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = qint16(std::lround(qFromLittleEndian<qint16>(from + 2 * i) * volume));
        // Without a free callback PulseAudio copies the data, so the local vector may go away
        // afterwards.
        pa_stream_write(stream, samples.data(), size_t(bytes), nullptr, 0, PA_SEEK_RELATIVE);
        self->m_offset += bytes;
        // A sound shorter than the server's prebuffer starts only once it is drained.
        if (self->m_offset >= self->m_pcm.data.size() - 1)
            if (pa_operation* drain = pa_stream_drain(stream, nullptr, nullptr))
                pa_operation_unref(drain);
    }

    Pcm m_pcm;
    std::mutex m_mutex;
    std::atomic<float> m_volume = 1.0f;
    std::unique_ptr<PulseLoop> m_loop;
    pa_stream* m_stream = nullptr;
    qsizetype m_offset = 0; // touched only under the loop's lock
};

} // namespace

// Returns null for data that parseWav() doesn't accept, so the caller has to check.
std::unique_ptr<Sound> LinuxAudioOutput::makeSound(const QByteArray& wav)
{
    auto pcm = parseWav(wav);
    if (!pcm)
        return nullptr;
    return std::make_unique<LinuxSound>(std::move(*pcm));
}

} // namespace tolvane
