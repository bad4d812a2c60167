#pragma once

#include "platform/AudioInput.h"
#include "platform/linux/CaptureStream.h"

#include <QByteArray>
#include <mutex>

namespace tolvane {

// The default PulseAudio source, in the format the source has natively, handed on in buffers of
// a fixed number of frames.
class LinuxAudioInput final : public AudioInput {
public:
    AudioFormat inputFormat() override;
    void start(int framesPerBuffer, BufferHandler handler, FailureHandler onFailure) override;
    void stop() override;
    bool isRunning() const override;

private:
    CaptureStream m_stream;
    std::mutex m_mutex;
    AudioFormat m_format;
    BufferHandler m_handler;
    QByteArray m_pending;
};

} // namespace tolvane
