/*
 * Captures the default source and cuts the stream's irregular pieces into buffers of a fixed size.
 * The stream's callback collects bytes in m_pending and hands on each full buffer; stop() hands on
 * what is left. The mutex is held while the handler runs, so the handler must not call start() or
 * stop().
 */
#include "platform/linux/LinuxAudioInput.h"

#include <stdexcept>

namespace tolvane {

AudioFormat LinuxAudioInput::inputFormat()
{
    const auto source = defaultCaptureSource();
    return source ? source->format : AudioFormat {};
}

void LinuxAudioInput::start(int framesPerBuffer, BufferHandler handler, FailureHandler onFailure)
{
    stop();
    const auto source = defaultCaptureSource();
    if (!source)
        throw std::runtime_error("There is no audio input device.");
    if (!source->format.isValid())
        throw std::runtime_error("The audio input device has no usable format.");
    {
        std::lock_guard lock(m_mutex);
        m_format = source->format;
        m_handler = std::move(handler);
        m_pending.clear();
    }
    // framesPerBuffer has to be positive, because the loop below advances by this many bytes. With
    // a chunk of 4096 bytes and 5000 pending, one buffer goes out and 904 bytes wait for the next
    // piece.
    const qsizetype chunk = qsizetype(framesPerBuffer) * source->format.bytesPerFrame();
    try {
        m_stream.start(source->name, source->format, [this, chunk](const char* data, qsizetype bytes) {
            std::lock_guard lock(m_mutex);
            m_pending.append(data, bytes);
            qsizetype offset = 0;
            while (m_pending.size() - offset >= chunk) {
                if (m_handler)
                    m_handler(m_format, m_pending.constData() + offset, chunk);
                offset += chunk;
            }
            m_pending.remove(0, offset);
        }, std::move(onFailure));
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_handler = nullptr;
        throw;
    }
}

void LinuxAudioInput::stop()
{
    m_stream.stop();
    std::lock_guard lock(m_mutex);
    // The frames of an unfinished buffer still count.
    const qsizetype whole = m_format.bytesPerFrame() > 0
        ? m_pending.size() - m_pending.size() % m_format.bytesPerFrame()
        : 0;
    // Runs on the thread that called stop(), after the stream has stopped. With 4-byte frames and
    // 10 bytes pending, 8 are delivered. The handler is cleared below, so a second stop() delivers
    // nothing.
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
