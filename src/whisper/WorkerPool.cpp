#include "whisper/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOLVANE_PAUSE() _mm_pause()
#else
#define TOLVANE_PAUSE() std::this_thread::yield()
#endif

namespace tolvane::whisper {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough to cover the gap between two jobs of one decoding step, short enough that an idle
// engine costs nothing measurable.
constexpr auto kSpin = std::chrono::microseconds(50);

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

thread_local bool t_insideJob = false;

class Pool {
public:
    Pool() : m_cores(usableCores())
    {
        // The products run single-threaded inside our tiles (see the header).
        openblas_set_num_threads(1);
        for (int i = 1; i < m_cores; ++i)
            m_workers.emplace_back([this] { work(); });
    }

    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_generation.fetch_add(1);
        m_generation.notify_all();
        for (auto& t : m_workers)
            t.join();
    }

    int cores() const { return m_cores; }
    int awake() const { return m_awake.load(std::memory_order_relaxed); }

    void run(size_t chunks, const std::function<void(size_t)>& body, int threads)
    {
        std::unique_lock submit(m_submit, std::try_to_lock);
        if (t_insideJob || !submit.owns_lock() || threads <= 1 || chunks <= 1) {
            for (size_t c = 0; c < chunks; ++c)
                body(c);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_body = &body;
            m_chunks = chunks;
            m_next.store(0);
            m_done.store(0);
            m_seats = std::min<int>(threads - 1, int(chunks) - 1);
            m_failed.store(false);
            m_error = nullptr;
            m_open = true;
        }
        m_generation.fetch_add(1);
        m_generation.notify_all();

        t_insideJob = true;
        drain();
        t_insideJob = false;

        for (size_t d = m_done.load(); d < chunks; d = m_done.load())
            m_done.wait(d);
        {
            std::lock_guard lock(m_mutex);
            m_open = false; // no worker joins from here on
        }
        for (int r = m_inside.load(); r != 0; r = m_inside.load())
            m_inside.wait(r);
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Takes chunks until none is left; a chunk after a failure only counts as done.
    void drain()
    {
        for (size_t c = m_next.fetch_add(1); c < m_chunks; c = m_next.fetch_add(1)) {
            if (!m_failed.load(std::memory_order_relaxed)) {
                try {
                    (*m_body)(c);
                } catch (...) {
                    std::lock_guard lock(m_mutex);
                    if (!m_error)
                        m_error = std::current_exception();
                    m_failed.store(true);
                }
            }
            if (m_done.fetch_add(1) + 1 == m_chunks)
                m_done.notify_all();
        }
    }

    void work()
    {
        t_insideJob = true;
        // Start from the generation the pool was made at, not the one seen when this thread
        // first runs: a thread the scheduler starts late must still see a job or the stop
        // announced before it ran, or it would sleep through the pool's end.
        uint64_t seen = 0;
        // Only a worker that took part in the last job spins for the next: every job wakes all
        // of them, and at two threads on eight cores the six left without a seat would otherwise
        // each burn a core between the jobs of a decoding step.
        bool spin = false;
        for (;;) {
            if (spin) {
                m_awake.fetch_add(1, std::memory_order_relaxed);
                const auto until = Clock::now() + kSpin;
                for (int i = 0; m_generation.load() == seen; ++i) {
                    if ((i & 63) == 63 && Clock::now() > until)
                        break;
                    TOLVANE_PAUSE();
                }
                m_awake.fetch_sub(1, std::memory_order_relaxed);
            }
            m_generation.wait(seen);
            seen = m_generation.load();
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                spin = m_open && m_seats > 0;
                if (!spin)
                    continue;
                --m_seats;
                m_inside.fetch_add(1);
            }
            m_awake.fetch_add(1, std::memory_order_relaxed);
            drain();
            m_awake.fetch_sub(1, std::memory_order_relaxed);
            if (m_inside.fetch_sub(1) == 1)
                m_inside.notify_all();
        }
    }

    const int m_cores;
    std::vector<std::thread> m_workers;
    std::mutex m_submit; // one job at a time
    std::mutex m_mutex;  // the job's description below
    bool m_stop = false;
    bool m_open = false;
    int m_seats = 0;
    const std::function<void(size_t)>* m_body = nullptr;
    size_t m_chunks = 0;
    std::exception_ptr m_error;
    std::atomic<uint64_t> m_generation { 0 };
    std::atomic<size_t> m_next { 0 };
    std::atomic<size_t> m_done { 0 };
    std::atomic<int> m_inside { 0 };
    std::atomic<bool> m_failed { false };
    std::atomic<int> m_awake { 0 };
};

Pool& pool()
{
    static Pool p;
    return p;
}

std::atomic<int> g_fixed { 0 };
std::mutex g_autoMutex;
int g_auto = 0;
Clock::time_point g_autoAt;

// Runnable tasks of the whole system now (the fourth field of /proc/loadavg, "running/total").
int runnableNow()
{
    FILE* f = std::fopen("/proc/loadavg", "re");
    if (!f)
        return -1;
    double a, b, c;
    int running = -1, total = 0;
    if (std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total) != 5)
        running = -1;
    std::fclose(f);
    return running;
}

} // namespace

int WorkerPool::freeCoreCount()
{
    Pool& p = pool();
    const int cores = p.cores();
    // The median of three looks, a millisecond apart: one look catches passing wake-ups.
    int samples[3];
    for (int i = 0; i < 3; ++i) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int running = runnableNow();
        if (running < 0)
            return std::min(cores, 4);
        // This thread and our own awake workers are not someone else's load.
        samples[i] = std::max(0, running - 1 - p.awake());
    }
    std::sort(samples, samples + 3);
    const int busy = samples[1];
    return std::clamp(cores - busy, std::min(2, cores), cores);
}

int WorkerPool::threadCount()
{
    const int fixed = g_fixed.load();
    if (fixed > 0)
        return std::min(fixed, pool().cores());
    std::lock_guard lock(g_autoMutex);
    const auto now = Clock::now();
    if (g_auto == 0 || now - g_autoAt > std::chrono::seconds(1)) {
        g_auto = freeCoreCount();
        g_autoAt = now;
    }
    return g_auto;
}

int WorkerPool::fixedThreadCount()
{
    return g_fixed.load();
}

void WorkerPool::setThreadCount(int threads)
{
    g_fixed = std::max(0, threads);
    pool(); // BLAS goes single-threaded before any product
}

void WorkerPool::run(size_t chunks, const std::function<void(size_t)>& body)
{
    pool().run(chunks, body, threadCount());
}

} // namespace tolvane::whisper
