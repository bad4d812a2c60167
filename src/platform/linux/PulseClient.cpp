/*
 * Runs a PulseAudio mainloop by hand on the calling thread, so each question to the server reads
 * as a plain blocking call. The constructor connects, and a failure there only leaves m_connected
 * false, after which the queries return empty or false. Each query passes a callback a pointer to
 * a local result, and waitFor turns the loop until the operation ends, time runs out or the
 * application quits. Callbacks run only inside those turns, so the results need no lock.
 */
#include "platform/linux/PulseClient.h"

#include "app/QuitWatch.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>

namespace tolvane {

namespace {

// Bounds each wait separately: connecting and then asking one question can take about 6 s in
// total.
constexpr auto kTimeout = std::chrono::seconds(3);

struct SourceList {
    std::vector<PulseClient::Source> sources;
    bool done = false;
};

// Copies everything out, because libpulse keeps info valid only while the callback runs.
PulseClient::Source toSource(const pa_source_info* info)
{
    PulseClient::Source source;
    source.name = info->name ? QByteArray(info->name) : QByteArray();
    if (info->description)
        source.description = QString::fromUtf8(info->description);
    source.channels = info->channel_map.channels;
    for (int i = 0; i < info->volume.channels; ++i)
        source.volumes.push_back(info->volume.values[i]);
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    switch (info->sample_spec.format) {
    case PA_SAMPLE_S32NE: source.format.sampleType = AudioFormat::SampleType::Int32; break;
    case PA_SAMPLE_FLOAT32NE: source.format.sampleType = AudioFormat::SampleType::Float32; break;
    default: source.format.sampleType = AudioFormat::SampleType::Int16; break; // the server converts
    }
    source.format.sampleRate = info->sample_spec.rate;
    source.format.channels = info->sample_spec.channels;
    return source;
}

// Callers start the int at -1, so 1 is a confirmed success, 0 a refusal and -1 no answer at all.
void onSuccess(pa_context*, int success, void* userdata)
{
    *static_cast<int*>(userdata) = success ? 1 : 0;
}

} // namespace

PulseClient::PulseClient()
{
    m_loop = pa_mainloop_new();
    if (!m_loop)
        return;
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), "tolvane");
    // Starts the connection only; the handshake advances in the loop turns below.
    if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // A quit does not wait out the bound: the application's exit waits for the worker asking.
    while (std::chrono::steady_clock::now() < deadline && !applicationQuitting()) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) {
            m_connected = true;
            return;
        }
        if (!PA_CONTEXT_IS_GOOD(state))
            return;
        // A non-blocking turn: 0 means nothing was dispatched. The short sleep then spares the CPU
        // while the deadline and a quit are still checked about every millisecond.
        if (pa_mainloop_iterate(m_loop, 0, nullptr) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PulseClient::~PulseClient()
{
    // The context goes first because it works through the API of m_loop.
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

// Takes over the caller's reference to the operation and releases it on every path. True means
// only that the operation is no longer running, which also happens when a lost connection cancels
// it, so callers check their own result too.
bool PulseClient::waitFor(pa_operation* operation)
{
    if (!operation)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    bool ok = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (std::chrono::steady_clock::now() >= deadline || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))
            || applicationQuitting()) {
            // Without the cancel, a late answer would write through userdata into a local of a
            // caller that has already returned.
            pa_operation_cancel(operation);
            ok = false;
            break;
        }
        if (pa_mainloop_iterate(m_loop, 0, nullptr) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pa_operation_unref(operation);
    return ok;
}

PulseClient::ServerInfo PulseClient::serverInfo()
{
    ServerInfo info;
    if (!m_connected)
        return info;
    auto callback = [](pa_context*, const pa_server_info* server, void* userdata) {
        auto* out = static_cast<ServerInfo*>(userdata);
        if (server && server->default_source_name && *server->default_source_name)
            out->defaultSource = QByteArray(server->default_source_name);
        if (server && server->default_sink_name && *server->default_sink_name)
            out->defaultSink = QByteArray(server->default_sink_name);
        out->done = true;
    };
    if (!waitFor(pa_context_get_server_info(m_context, callback, &info)) || !info.done)
        return {};
    return info;
}

std::optional<QByteArray> PulseClient::defaultSourceName()
{
    return serverInfo().defaultSource;
}

std::optional<QByteArray> PulseClient::defaultSinkName()
{
    return serverInfo().defaultSink;
}

std::vector<PulseClient::Source> PulseClient::sources()
{
    if (!m_connected)
        return {};
    SourceList list;
    auto callback = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* out = static_cast<SourceList*>(userdata);
        // eol is positive at the end of the list and negative on an error; info carries no source
        // in either case.
        if (eol) {
            out->done = true;
            return;
        }
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            out->sources.push_back(toSource(info));
    };
    if (!waitFor(pa_context_get_source_info_list(m_context, callback, &list)) || !list.done)
        return {};
    return list.sources;
}

std::optional<PulseClient::Source> PulseClient::source(const QByteArray& name)
{
    if (!m_connected || name.isEmpty())
        return std::nullopt;
    SourceList list;
    auto callback = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* out = static_cast<SourceList*>(userdata);
        if (eol) {
            out->done = true;
            return;
        }
        if (info)
            out->sources.push_back(toSource(info));
    };
    // An unknown name ends with an error and no entry, so an empty list means no such source.
    // Unlike sources(), this lookup also returns monitors.
    if (!waitFor(pa_context_get_source_info_by_name(m_context, name.constData(), callback, &list)) || list.sources.empty())
        return std::nullopt;
    return list.sources.front();
}

bool PulseClient::setDefaultSource(const QByteArray& name)
{
    if (!m_connected)
        return false;
    int success = -1;
    return waitFor(pa_context_set_default_source(m_context, name.constData(), onSuccess, &success)) && success == 1;
}

bool PulseClient::setSourceVolumes(const QByteArray& name, const std::vector<quint32>& volumes)
{
    // PA_CHANNELS_MAX is the size of volume.values, so this check keeps the loop below inside the
    // array and the cast to uint8_t lossless.
    if (!m_connected || volumes.empty() || volumes.size() > PA_CHANNELS_MAX)
        return false;
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    // Volumes {0x10000, 0x8000} give channels = 2, with the first channel at nominal full.
    volume.channels = uint8_t(volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i)
        volume.values[i] = volumes[i];
    int success = -1;
    return waitFor(pa_context_set_source_volume_by_name(m_context, name.constData(), &volume, onSuccess, &success))
        && success == 1;
}

} // namespace tolvane
