#include "platform/linux/LinuxAudioInput.h"

#include <stdexcept>

namespace tolvane {

namespace {

// The device's own format, with sample types we cannot read replaced by 16-bit integers.
std::optional<QAudioFormat> nativeFormat(const QAudioDevice& device)
{
    QAudioFormat format = device.preferredFormat();
    if (format.sampleFormat() == QAudioFormat::UInt8 || format.sampleFormat() == QAudioFormat::Unknown)
        format.setSampleFormat(QAudioFormat::Int16);
    if (format.sampleRate() <= 0 || format.channelCount() <= 0)
        return std::nullopt;
    return format;
}

} // namespace

AudioFormat LinuxAudioInput::inputFormat()
{
    const auto device = defaultCaptureDevice();
    if (!device)
        return {};
    const auto format = nativeFormat(*device);
    return format ? toAudioFormat(*format) : AudioFormat {};
}

void LinuxAudioInput::start(int framesPerBuffer, BufferHandler handler)
{
    stop();
    const auto device = defaultCaptureDevice();
    if (!device)
        throw std::runtime_error("There is no audio input device.");
    const auto format = nativeFormat(*device);
    if (!format)
        throw std::runtime_error("The audio input device has no usable format.");
    {
        std::lock_guard lock(m_mutex);
        m_format = toAudioFormat(*format);
        m_handler = std::move(handler);
        m_pending.clear();
    }
    const qsizetype chunk = qsizetype(framesPerBuffer) * m_format.bytesPerFrame();
    try {
        startStream(*device, *format, chunk);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_handler = nullptr;
        throw;
    }
}

void LinuxAudioInput::startStream(const QAudioDevice& device, const QAudioFormat& format, qsizetype chunk)
{
    m_stream.start(device, format, [this, chunk](const char* data, qsizetype bytes) {
        std::lock_guard lock(m_mutex);
        m_pending.append(data, bytes);
        qsizetype offset = 0;
        while (m_pending.size() - offset >= chunk) {
            if (m_handler)
                m_handler(m_format, m_pending.constData() + offset, chunk);
            offset += chunk;
        }
        m_pending.remove(0, offset);
    });
}

void LinuxAudioInput::stop()
{
    m_stream.stop();
    std::lock_guard lock(m_mutex);
    // The frames of an unfinished buffer still count.
    const qsizetype whole = m_format.bytesPerFrame() > 0
        ? m_pending.size() - m_pending.size() % m_format.bytesPerFrame()
        : 0;
    if (m_handler && whole > 0)
        m_handler(m_format, m_pending.constData(), whole);
    m_pending.clear();
    m_handler = nullptr;
}

bool LinuxAudioInput::isRunning() const
{
    return m_stream.isRunning();
}

} // namespace tolvane
