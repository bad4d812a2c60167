#pragma once

#include "platform/AudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QAudioSource;
class QIODevice;
class QObject;
class QThread;

namespace tolvane {

// The device of the server's current default source, as Qt lists it. (Qt's own default ignores
// the server's choice, so the device is picked by id.)
std::optional<QAudioDevice> defaultCaptureDevice();
// Our description of a Qt format; not valid for formats we do not read (unsigned 8 bit).
AudioFormat toAudioFormat(const QAudioFormat& format);
QAudioFormat toQAudioFormat(const AudioFormat& format);

// One capture from a device on a thread of its own; bytes reach the sink on that thread.
class CaptureStream {
public:
    using Sink = std::function<void(const char* data, qsizetype bytes)>;

    CaptureStream();
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Throws std::runtime_error when the device does not start.
    void start(const QAudioDevice& device, const QAudioFormat& format, Sink sink);
    // Once it returns the sink is not called again. Harmless when stopped.
    void stop();
    // False after a stop, and once the device has gone away or failed.
    bool isRunning() const;

private:
    class SinkDevice;

    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    QAudioSource* m_source = nullptr; // lives on m_thread
    SinkDevice* m_sinkDevice = nullptr; // lives on m_thread
    std::shared_ptr<struct CaptureState> m_state;
};

} // namespace tolvane
