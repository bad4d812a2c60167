/*
 * Records when the event loop goes to sleep and wakes, using the watch's two callbacks, while a
 * timer handler blocks the loop for 30 ms. The time from a wake to the next sleep is the loop's
 * work, so the block must show up there. After stop, no more points may arrive.
 */
#include "platform/linux/GlibEventLoopWatch.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

TEST(GlibEventLoopWatch, ReportsEachWaitOfTheLoopAndTheWorkBetweenUntilStopped)
{
    ASSERT_TRUE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"));
    QElapsedTimer clock;
    clock.start();
    QList<std::pair<char, qint64>> points; // 's' going to sleep, 'w' woken; nanoseconds
    GlibEventLoopWatch watch;
    watch.start([&] { points.append({ 's', clock.nsecsElapsed() }); }, [&] { points.append({ 'w', clock.nsecsElapsed() }); });

    bool held = false;
    QTimer::singleShot(10, [&] {
        std::this_thread::sleep_for(30ms); // a handler that holds the loop
        held = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held; }, 5000));
    // Lets the loop go back to sleep, which records the point that ends the held stretch.
    QTest::qWait(10);
    watch.stop();

    ASSERT_GE(points.size(), 4);
    qint64 longestHeld = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        ASSERT_EQ(points[i].first, i % 2 == 0 ? 's' : 'w') << "at " << i; // they alternate, a wait first
        // The alternation just asserted makes the previous point a wake.
        if (i > 0 && points[i].first == 's')
            longestHeld = std::max(longestHeld, points[i].second - points[i - 1].second);
    }
    EXPECT_GE(longestHeld, 30'000'000) << "the handler's hold lies between a wake and the next wait";

    const qsizetype seen = points.size();
    QTest::qWait(20);
    EXPECT_EQ(points.size(), seen) << "a stopped watch reports nothing";
}

} // namespace
