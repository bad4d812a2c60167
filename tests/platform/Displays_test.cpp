#include "platform/Displays.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(Displays, AFrameHoldsItsTopAndLeftEdgesButNotItsRightAndBottomOnes)
{
    // Two screens side by side, a third below the first (top-left coordinates, y down).
    const QList<QRect> frames { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024), QRect(0, 1080, 1920, 1200) };
    const std::pair<QPointF, qsizetype> cases[] = {
        { { 0, 0 }, 0 }, // the top-left corner
        { { 1919.5, 500 }, 0 },
        { { 1920, 500 }, 1 }, // the shared vertical edge belongs to the right screen
        { { 3199.9, 1023.9 }, 1 },
        { { 3200, 500 }, -1 }, // the right edge of the last screen
        { { 500, 1080 }, 2 }, // the shared horizontal edge belongs to the lower screen
        { { 500, 1079.99 }, 0 },
        { { 2000, 1030 }, -1 }, // below the shorter screen
        { { -1, 10 }, -1 },
        { { 500, 2280 }, -1 }, // the bottom edge
    };
    for (const auto& [point, expected] : cases)
        EXPECT_EQ(indexOfFrameContainingPoint(frames, point), expected) << point.x() << "," << point.y();
    EXPECT_EQ(indexOfFrameContainingPoint({}, QPointF(0, 0)), -1);
}

TEST(Displays, TheScreensOfTheApplication)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect frame = primary->geometry();
    EXPECT_EQ(screenContainingPoint(frame.topLeft()), primary);
    EXPECT_EQ(screenContainingPoint(QPointF(frame.x() + frame.width(), frame.y())), nullptr);
    QCursor::setPos(frame.center());
    EXPECT_EQ(screenUnderMouse(), primary);
    // A pointer off every screen (no window active): the primary screen.
    QCursor::setPos(frame.x() - 500, frame.y() - 500);
    ASSERT_EQ(screenContainingPoint(QCursor::pos()), nullptr);
    EXPECT_EQ(screenUnderMouse(), primary);
}
