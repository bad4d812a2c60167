#include "platform/linux/LinuxAudioOutput.h"

#include "platform/linux/PulseClient.h"
#include "platform/linux/QtAudioLifetime.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QtEndian>
#include <optional>

namespace tolvane {

namespace {

struct Pcm {
    QAudioFormat format;
    QByteArray data;
};

// The PCM of a RIFF/WAVE file with 16-bit integer samples; none for anything else.
std::optional<Pcm> parseWav(const QByteArray& wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        if (size > quint32(wav.size() - body))
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const char* p = wav.constData() + body;
            const quint16 encoding = qFromLittleEndian<quint16>(p);
            const quint16 channels = qFromLittleEndian<quint16>(p + 2);
            const quint32 rate = qFromLittleEndian<quint32>(p + 4);
            const quint16 bits = qFromLittleEndian<quint16>(p + 14);
            if (encoding != 1 || bits != 16 || channels == 0 || rate == 0)
                return std::nullopt;
            QAudioFormat f;
            f.setSampleRate(int(rate));
            f.setChannelCount(channels);
            f.setSampleFormat(QAudioFormat::Int16);
            format = f;
        } else if (id == "data") {
            if (!format)
                return std::nullopt;
            return Pcm { *format, wav.mid(body, size) };
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

QAudioDevice defaultPlaybackDevice()
{
    PulseClient pulse;
    if (const auto name = pulse.defaultSinkName())
        for (const auto& device : QMediaDevices::audioOutputs())
            if (device.id() == *name)
                return device;
    return QMediaDevices::defaultAudioOutput();
}

class LinuxSound final : public Sound {
public:
    explicit LinuxSound(Pcm pcm) : m_pcm(std::move(pcm)) { }
    ~LinuxSound() override { stop(); }

    void setVolume(float volume) override
    {
        m_volume = volume;
        if (m_sink)
            m_sink->setVolume(volume);
    }
    void play() override
    {
        stop();
        const QAudioDevice device = defaultPlaybackDevice();
        if (device.isNull())
            return;
        m_buffer = std::make_unique<QBuffer>(&m_pcm.data);
        m_buffer->open(QIODevice::ReadOnly);
        m_sink = std::make_unique<QAudioSink>(device, m_pcm.format);
        QtAudioLifetime::hold(this, [this] { stop(); });
        m_sink->setVolume(m_volume);
        m_sink->start(m_buffer.get());
    }
    void stop() override
    {
        if (m_sink)
            m_sink->stop();
        m_sink.reset();
        m_buffer.reset();
        QtAudioLifetime::drop(this);
    }

private:
    Pcm m_pcm;
    float m_volume = 1.0f;
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
};

} // namespace

std::unique_ptr<Sound> LinuxAudioOutput::makeSound(const QByteArray& wav)
{
    auto pcm = parseWav(wav);
    if (!pcm)
        return nullptr;
    return std::make_unique<LinuxSound>(std::move(*pcm));
}

} // namespace tolvane
