#pragma once

#include "platform/AudioInput.h"

#include <QString>
#include <mutex>

struct pa_context;
struct pa_sample_spec;
struct pa_threaded_mainloop;

namespace tolvane {

// A connection to the PulseAudio server (or PipeWire's Pulse server) with a mainloop thread of
// its own, for one stream. Everything it starts is stopped and joined by its destructor, so no
// libpulse thread outlives its owner: nothing is left running for the process's exit to race.
class PulseLoop {
public:
    // Throws std::runtime_error when the server cannot be reached within a few seconds.
    explicit PulseLoop(const char* threadName);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_context* context() const { return m_context; }
    // libpulse calls on this loop's objects from other threads hold it; its callbacks run under it.
    void lock();
    void unlock();
    // Under the lock: lets the loop run for a moment (about 2 ms).
    void wait();

private:
    void close();

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_started = false;
};

// Scoped lock of a PulseLoop.
class PulseLocker {
public:
    explicit PulseLocker(PulseLoop& loop) : m_loop(loop) { m_loop.lock(); }
    ~PulseLocker() { m_loop.unlock(); }
    PulseLocker(const PulseLocker&) = delete;
    PulseLocker& operator=(const PulseLocker&) = delete;

private:
    PulseLoop& m_loop;
};

// The server's sample spec for one of our formats; false when it has none.
bool toPulseSpec(const AudioFormat& format, pa_sample_spec& spec);

} // namespace tolvane
