#include "whisper/WorkerPool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tolvane::whisper;

namespace {

struct FixedThreads {
    explicit FixedThreads(int n) { WorkerPool::setThreadCount(n); }
    ~FixedThreads() { WorkerPool::setThreadCount(0); }
};

// Counts how often each chunk ran.
std::vector<int> runCounting(size_t chunks)
{
    std::vector<std::atomic<int>> counts(chunks);
    WorkerPool::run(chunks, [&](size_t c) { counts[c].fetch_add(1); });
    std::vector<int> out;
    for (auto& c : counts)
        out.push_back(c.load());
    return out;
}

} // namespace

// Each chunk runs exactly once, job after job, whatever the thread count; a job from inside a
// job runs whole on its thread; two callers at once both finish.
TEST(WorkerPoolTest, EveryChunkRunsOnce)
{
    for (int threads : { 1, 2, 8 }) {
        FixedThreads fixed(threads);
        SCOPED_TRACE(threads);
        for (size_t chunks : { size_t(0), size_t(1), size_t(3), size_t(1000) })
            for (int repeat = 0; repeat < 20; ++repeat)
                ASSERT_EQ(runCounting(chunks), std::vector<int>(chunks, 1)) << chunks;

        std::atomic<int> inner { 0 };
        WorkerPool::run(16, [&](size_t) { WorkerPool::run(10, [&](size_t) { inner.fetch_add(1); }); });
        EXPECT_EQ(inner.load(), 160);

        std::atomic<long> total { 0 };
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < 200; ++i)
                    WorkerPool::parallelFor(100, 1, [&](size_t b, size_t e) { total.fetch_add(long(e - b)); });
            });
        for (auto& t : callers)
            t.join();
        EXPECT_EQ(total.load(), 3 * 200 * 100);
    }
}

// A chunk's exception reaches the caller once the job has stopped, and the pool works on.
TEST(WorkerPoolTest, AChunksExceptionReachesTheCaller)
{
    FixedThreads fixed(4);
    std::atomic<int> ran { 0 };
    EXPECT_THROW(WorkerPool::run(64, [&](size_t c) {
        ran.fetch_add(1);
        if (c == 5)
            throw std::runtime_error("chunk 5");
    }), std::runtime_error);
    EXPECT_LE(ran.load(), 64);
    EXPECT_EQ(runCounting(50), std::vector<int>(50, 1));
}

// The automatic count never exceeds the cores this process may use, and a fixed one is clamped
// to them.
TEST(WorkerPoolTest, ThreadCountsStayWithinTheCores)
{
    const int cores = int(std::thread::hardware_concurrency());
    const int free = WorkerPool::freeCoreCount();
    EXPECT_GE(free, std::min(2, cores));
    EXPECT_LE(free, cores);
    FixedThreads fixed(cores * 4);
    EXPECT_LE(WorkerPool::threadCount(), cores);
}
