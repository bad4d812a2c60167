#include "platform/linux/PulseLoop.h"

#include "app/QuitWatch.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tolvane {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);

} // namespace

PulseLoop::PulseLoop(const char* threadName)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        throw std::runtime_error("The audio server's event loop could not be made.");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "tolvane");
    if (!m_context) {
        pa_threaded_mainloop_free(m_loop);
        throw std::runtime_error("The audio server's connection could not be made.");
    }
    // Named before it starts: naming a running loop renames the calling thread instead (the GUI
    // thread, whose name is the process's name for ps and pgrep).
    pa_threaded_mainloop_set_name(m_loop, threadName);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(m_loop) < 0) {
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
        throw std::runtime_error("The audio server could not be reached.");
    }
    m_started = true;

    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    lock();
    pa_context_state_t state = pa_context_get_state(m_context);
    while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && std::chrono::steady_clock::now() < deadline
        && !applicationQuitting()) {
        wait();
        state = pa_context_get_state(m_context);
    }
    unlock();
    if (state != PA_CONTEXT_READY) {
        close();
        throw std::runtime_error("The audio server could not be reached.");
    }
}

PulseLoop::~PulseLoop()
{
    close();
}

void PulseLoop::close()
{
    if (m_context) {
        if (m_started)
            lock();
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        if (m_started)
            unlock();
    }
    if (m_loop) {
        if (m_started)
            pa_threaded_mainloop_stop(m_loop); // joins the thread
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

void PulseLoop::lock()
{
    pa_threaded_mainloop_lock(m_loop);
}

void PulseLoop::unlock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseLoop::wait()
{
    // Polled rather than signalled: every wait stays bounded, so a server that stops answering
    // cannot hang the caller. Dropping the lock lets the loop run meanwhile.
    unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock();
}

bool toPulseSpec(const AudioFormat& format, pa_sample_spec& spec)
{
    if (!format.isValid() || format.channels > PA_CHANNELS_MAX || format.sampleRate > PA_RATE_MAX)
        return false;
    switch (format.sampleType) {
    case AudioFormat::SampleType::Int16: spec.format = PA_SAMPLE_S16NE; break;
    case AudioFormat::SampleType::Int32: spec.format = PA_SAMPLE_S32NE; break;
    case AudioFormat::SampleType::Float32: spec.format = PA_SAMPLE_FLOAT32NE; break;
    }
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    return pa_sample_spec_valid(&spec) != 0;
}

} // namespace tolvane
