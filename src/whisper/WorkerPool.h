#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace tolvane::whisper {

// The engine's threads: one process-wide pool started once, whose workers sleep on a condition
// variable between jobs (after a spin of a few microseconds, so the many short jobs of a decoding
// step do not pay a wake-up each). A job is cut into chunks handed out one at a time, so a worker
// the scheduler delays costs only its current chunk on a busy machine.
//
// OpenBLAS runs on one thread in this process: its own threads busy-wait after every call
// (a timeout only its environment sets, read before main), and two pools would fight for the
// same cores. The engine cuts its products into tiles and runs them here instead.
class WorkerPool {
public:
    // The threads a job may use: the fixed count set with setThreadCount, or else the cores free
    // now (never more than this process may run on, and at least two where there are two).
    static int threadCount();
    // 0 chooses from the free cores at each window; a count > 0 fixes it (clamped to the cores).
    static void setThreadCount(int threads);
    static int fixedThreadCount(); // 0 when automatic
    // The automatic choice from the cores this process may use and the runnable count of the
    // system, less this process's own awake workers.
    static int freeCoreCount();

    // Runs body(chunk) for every chunk in [0, chunks) on up to threadCount() threads, the caller
    // among them, and returns when all are done. A call from inside a job, or while another
    // thread's job holds the pool, runs on the calling thread alone. The first exception thrown
    // by a chunk is rethrown here once the job has stopped.
    static void run(size_t chunks, const std::function<void(size_t)>& body);

    // Runs fn(begin, end) over [0, n) in slices of at least minimumSlice items.
    template<typename Fn>
    static void parallelFor(size_t n, size_t minimumSlice, Fn&& fn)
    {
        if (n == 0)
            return;
        const size_t threads = size_t(threadCount());
        // A few slices per thread, so a delayed worker is covered by the others.
        size_t slices = std::min((n + minimumSlice - 1) / minimumSlice, threads * 4);
        if (slices <= 1 || threads <= 1) {
            fn(size_t(0), n);
            return;
        }
        const size_t step = (n + slices - 1) / slices;
        slices = (n + step - 1) / step;
        run(slices, [&](size_t s) { fn(s * step, std::min(n, (s + 1) * step)); });
    }
};

} // namespace tolvane::whisper
