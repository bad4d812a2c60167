#pragma once

#include "platform/AudioInput.h"
#include "platform/linux/PulseClient.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct pa_stream;

namespace tolvane {

class PulseLoop;

// The server's current default source when it is a microphone (the monitor of an output is none).
std::optional<PulseClient::Source> defaultCaptureSource();

// One capture from a source on a PulseAudio loop thread of its own; bytes reach the sink on that
// thread.
class CaptureStream {
public:
    using Sink = std::function<void(const char* data, qsizetype bytes)>;
    // Told once, on the loop's thread, when the stream ends after it was ready: its source went
    // away (the stream never moves to another) or the server failed.
    using Failure = std::function<void(const QString& reason)>;

    CaptureStream();
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // The server converts to `format` where the source differs. Throws std::runtime_error when the
    // source does not start.
    void start(const QByteArray& source, const AudioFormat& format, Sink sink, Failure onFailure = {});
    // Once it returns neither the sink nor the failure is called again. Harmless when stopped.
    void stop();
    // False after a stop, and once the source has gone away or failed.
    bool isRunning() const;

private:
    struct State {
        Sink sink; // these three touched only under the loop's lock
        Failure onFailure;
        bool ready = false;
        std::atomic<bool> failed = false;
    };
    static void onRead(pa_stream* stream, size_t bytes, void* userdata);
    static void onState(pa_stream* stream, void* userdata);

    std::unique_ptr<PulseLoop> m_loop;
    pa_stream* m_stream = nullptr;
    std::unique_ptr<State> m_state;
};

} // namespace tolvane
