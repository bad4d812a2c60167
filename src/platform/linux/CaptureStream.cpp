/*
 * Records from a PulseAudio source and hands the bytes to a sink on the loop's own thread. start
 * creates the loop, registers the stop with AudioStreamLifetime, connects the stream and waits
 * until it is ready, or throws. From then on onRead feeds the sink and onState reports the
 * stream's end. The callbacks work on the heap-held State under the loop's lock, and stop detaches
 * them under that lock before it joins the thread.
 */
#include "platform/linux/CaptureStream.h"

#include "app/QuitWatch.h"

#include "platform/linux/AudioStreamLifetime.h"
#include "platform/linux/PulseLoop.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <utility>
#include <stdexcept>

namespace tolvane {

namespace {

// How long start waits for the stream to leave its creating state.
constexpr auto kStartTimeout = std::chrono::seconds(3);

} // namespace

// None as well when the server names no default source or the named one can't be found.
std::optional<PulseClient::Source> defaultCaptureSource()
{
    PulseClient pulse;
    const auto name = pulse.defaultSourceName();
    if (!name)
        return std::nullopt;
    auto source = pulse.source(*name);
    if (!source || source->monitor)
        return std::nullopt;
    return source;
}

CaptureStream::CaptureStream() = default;

CaptureStream::~CaptureStream()
{
    stop();
}

void CaptureStream::onRead(pa_stream* stream, size_t, void* userdata)
{
    auto* state = static_cast<State*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the buffer is empty, and then there is nothing to drop either.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is frames the server never had; there is nothing to hand on.
        if (data && state->sink)
            state->sink(static_cast<const char*>(data), qsizetype(bytes));
        // Needed for a hole too: without the drop, the next peek would return the same piece
        // again.
        pa_stream_drop(stream);
    }
}

void CaptureStream::onState(pa_stream* stream, void* userdata)
{
    auto* state = static_cast<State*>(userdata);
    const pa_stream_state_t now = pa_stream_get_state(stream);
    if (now == PA_STREAM_READY)
        state->ready = true;
    if (now != PA_STREAM_FAILED && now != PA_STREAM_TERMINATED)
        return;
    state->failed = true;
    // A start that never got ready throws instead.
    if (!state->ready || !state->onFailure)
        return;
    // Taken out before the call, so a later state change can't report the end a second time.
    const auto onFailure = std::exchange(state->onFailure, nullptr);
    onFailure(QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream)))));
}

void CaptureStream::start(const QByteArray& source, const AudioFormat& format, Sink sink, Failure onFailure)
{
    // Starting a running stream replaces its capture; the old thread is joined before State is
    // replaced.
    stop();
    pa_sample_spec spec {};
    // Checked before the loop exists, so this throw leaves the object plainly stopped.
    if (!toPulseSpec(format, spec))
        throw std::runtime_error("The audio input format is not one the server reads.");
    m_loop = std::make_unique<PulseLoop>("audio-capture");
    m_state = std::make_unique<State>();
    m_state->sink = std::move(sink);
    m_state->onFailure = std::move(onFailure);
    AudioStreamLifetime::hold(this, [this] { stop(); });

    QString failure;
    {
        PulseLocker lock(*m_loop);
        m_stream = pa_stream_new(m_loop->context(), "tolvane capture", &spec, nullptr);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, onRead, m_state.get());
            pa_stream_set_state_callback(m_stream, onState, m_state.get());
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            // These three concern playback only; the value -1 leaves them to the server.
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            // For 16 kHz mono 16-bit audio that is 32000 bytes a second, so 640 bytes a read.
            attr.fragsize = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec)); // 20 ms reads
            // A source that goes away ends the stream rather than moving it to another one.
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
            // An empty name becomes null, which lets the server pick its default source.
            if (pa_stream_connect_record(m_stream, source.isEmpty() ? nullptr : source.constData(), &attr, flags) == 0) {
                const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
                while (pa_stream_get_state(m_stream) == PA_STREAM_CREATING && std::chrono::steady_clock::now() < deadline
                    && !applicationQuitting())
                    m_loop->wait();
            }
            // Covers a refused connection, a timeout, a quitting application and a failed stream
            // alike.
            if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
                failure = QStringLiteral("The audio device %1 did not start (%2).")
                              .arg(QString::fromUtf8(source), QString::fromUtf8(pa_strerror(pa_context_errno(m_loop->context()))));
        } else {
            failure = QStringLiteral("The audio device %1 did not start.").arg(QString::fromUtf8(source));
        }
    }
    if (!failure.isEmpty()) {
        // Called after the locker's scope has ended, because stop takes the lock itself and then
        // joins the thread.
        stop();
        throw std::runtime_error(failure.toStdString());
    }
}

// Must not be called from the sink or the failure handler: they run on the loop's thread, which
// this waits for.
void CaptureStream::stop()
{
    if (!m_loop)
        return;
    // During exit the release routine has already emptied the register and let go of its mutex, so
    // this call neither blocks nor finds an entry.
    AudioStreamLifetime::drop(this);
    {
        PulseLocker lock(*m_loop);
        if (m_stream) {
            // Cleared before the disconnect; otherwise the terminated state it causes would reach
            // onState and be reported as a failure.
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        m_state->sink = nullptr;
        m_state->onFailure = nullptr;
    }
    m_loop.reset(); // joins the loop's thread
}

bool CaptureStream::isRunning() const
{
    // Read without the loop's lock, which is why failed is atomic. State outlives a stop, so the
    // loop pointer is what tells a stopped stream.
    return m_loop && m_state && !m_state->failed;
}

} // namespace tolvane
