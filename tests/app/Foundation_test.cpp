/*
 * Exercises the app's threading helpers: blocks on a serial queue, background work awaited through
 * futures, and a delayed call back to the GUI thread. The coroutine tests hand their task to
 * test::awaitTask and check the value it yields. The last test checks that the notifier is a
 * single object whose signal reaches an observer.
 */
#include "app/AppNotifier.h"
#include "app/Async.h"
#include "app/ExportError.h"
#include "app/MainThread.h"
#include "app/SerialQueue.h"
#include "support/Await.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(SerialQueue, RunsInOrderAndDrains)
{
    SerialQueue queue("test.serial");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    // The vector has no lock: the queued blocks write it, so it may be read here only once drain()
    // has returned.
    queue.drain();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[size_t(i)], i);

    int value = 0;
    queue.async([&] { value = 1; });
    // The result shows the order: assigning first gives 1 * 10 = 10, the other way round would
    // leave 1.
    queue.sync([&] { value *= 10; });
    EXPECT_EQ(value, 10);
}

TEST(SerialQueue, DestructionRunsWhatWasQueued)
{
    std::atomic<int> count = 0;
    {
        // Declared inside the scope so that it is destroyed before the count is read, while the
        // counter its blocks use lives on.
        SerialQueue queue("test.serial");
        for (int i = 0; i < 10; ++i)
            queue.async([&] { count++; });
    }
    EXPECT_EQ(count.load(), 10);
}

namespace {

// The shared-load pattern: one stored future that every caller awaits, so the body runs once.
class Loader {
public:
    QCoro::Task<int> load()
    {
        // Nothing suspends between this check and the store, so a second caller on the same thread
        // finds the future already set.
        if (!m_loading.has_value())
            m_loading = runInBackground([this] {
                m_runs++;
                // Keeps the first load unfinished while the second caller arrives.
                QThread::msleep(50);
                return 42;
            });
        QFuture<int> shared = *m_loading;
        co_return co_await shared;
    }
    std::atomic<int> m_runs = 0;
    std::optional<QFuture<int>> m_loading;
};

QCoro::Task<int> both(Loader& loader)
{
    auto a = loader.load();
    auto b = loader.load();
    const int x = co_await a;
    const int y = co_await b;
    co_return x + y;
}

QCoro::Task<QString> failing()
{
    // The exception is thrown on a worker and comes out again at the co_await. Without it the
    // empty string is returned and the test's comparison fails.
    QFuture<void> f = runInBackground([] { throw ExportError("Couldn't load the model."); });
    try {
        co_await f;
    } catch (const ExportError& e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

TEST(Async, TwoAwaitersOfOneLoadRunItsBodyOnce)
{
    Loader loader;
    EXPECT_EQ(test::awaitTask(both(loader)), 84);
    EXPECT_EQ(loader.m_runs.load(), 1);
}

TEST(Async, ExportErrorCrossesAFutureIntact)
{
    EXPECT_EQ(test::awaitTask(failing()), QStringLiteral("Couldn't load the model."));
}

TEST(MainThread, RunOnMainAfterRunsOnTheGuiThreadLater)
{
    QEventLoop loop;
    bool onMain = false;
    QElapsedTimer timer;
    timer.start();
    std::thread([&] {
        runOnMainAfter(30, [&] {
            onMain = isMainThread();
            loop.quit();
        });
    }).join();
    // Ends the loop if the callback never comes; onMain is then still false and the test fails.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(onMain);
    // Less than the 30 ms asked for, as a timer may fire slightly early.
    EXPECT_GE(timer.elapsed(), 25);
}

TEST(AppNotifier, IsOneObjectWhoseSignalsReachObservers)
{
    QSignalSpy spy(&AppNotifier::shared(), &AppNotifier::scrivoltSessionsChanged);
    Q_EMIT AppNotifier::shared().scrivoltSessionsChanged();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(&AppNotifier::shared(), &AppNotifier::shared());
}
