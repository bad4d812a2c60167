#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace tolvane {

// A short synchronous conversation with the PulseAudio server (or PipeWire's Pulse server):
// connect, ask, wait for the answer, disconnect. Every wait is bounded, so a server that does not
// answer makes a call fail rather than hang.
class PulseClient {
public:
    struct Source {
        QByteArray name;
        QString description;
        int channels = 0;
        std::vector<quint32> volumes; // one per channel, PA_VOLUME_NORM = nominal full
        bool monitor = false; // the monitor of an output, no microphone
        // The source's own rate and channels; samples we do not read come as 16-bit integers.
        AudioFormat format;
    };

    PulseClient();
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool isConnected() const { return m_connected; }

    std::optional<QByteArray> defaultSourceName();
    std::optional<QByteArray> defaultSinkName();
    // Real sources only: the monitors of sinks are not microphones.
    std::vector<Source> sources();
    std::optional<Source> source(const QByteArray& name);
    bool setDefaultSource(const QByteArray& name);
    bool setSourceVolumes(const QByteArray& name, const std::vector<quint32>& volumes);

    static constexpr quint32 kNormalVolume = 0x10000U;

private:
    struct ServerInfo {
        std::optional<QByteArray> defaultSource;
        std::optional<QByteArray> defaultSink;
        bool done = false;
    };
    ServerInfo serverInfo();
    bool waitFor(pa_operation* operation);

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_connected = false;
};

} // namespace tolvane
