/*
 * Checks on a path in a temporary directory that a reopen request fails while nobody listens, and
 * that a listening instance gets one callback per request. A plain file is put on that path first,
 * so listening has to cope with a leftover.
 */
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Serves events for the whole span instead of stopping at the first callback, so a surplus one
    // would be counted too.
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(SingleInstanceTest, ALaterStartReopensTheRunningInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("instance");
    EXPECT_FALSE(SingleInstance::askRunningInstanceToReopen(path));

    // A socket file left by an instance that is gone does not stop the next one.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    int reopened = 0;
    SingleInstance running;
    ASSERT_TRUE(running.listen([&] { ++reopened; }, path));
    EXPECT_TRUE(SingleInstance::askRunningInstanceToReopen(path));
    settle(200);
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(SingleInstance::askRunningInstanceToReopen(path));
    settle(200);
    EXPECT_EQ(reopened, 2);
}

} // namespace
