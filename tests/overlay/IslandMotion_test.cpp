/*
 * Drives the easing of the island's slots with a clock the test owns, so each frame's length is
 * exact and no test waits for a real timer. Setting targets starts the motion, every tick moves
 * the shown slots by a share that depends on the time since the last one, and reaching the
 * targets, jumping or stopping ends it and clears the last tick.
 */
#include "overlay/IslandMotion.h"

#include "support/TestPlatform.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// A test platform: the frame-pace probe reads its developer switch.
class IslandMotionTest : public test::PlatformTest {
protected:
    // The clock is read through the fixture, so advancing now is all it takes to pass time. now is
    // declared before motion and therefore already holds 100 when motion is constructed.
    IslandMotionTest() : motion([this] { return now; })
    {
        motion.onFrame = [this] { ++frames; };
    }
    // One frame a sixtieth of a second after the last.
    void frame(double dt = 1.0 / 60.0)
    {
        // Time has to advance before the tick, which measures its step from the clock.
        now += dt;
        motion.tick();
    }

    double now = 100;
    int frames = 0;
    IslandMotion motion;
    const IslandSlots shown { 0, 1, 1, 1, 0 };
};

TEST_F(IslandMotionTest, AFullChangeEasesAndSnapsOnTheTwentyFourthFrame)
{
    motion.setTargets(shown, true);
    EXPECT_TRUE(motion.isAnimating());
    EXPECT_EQ(motion.shownSlots(), IslandSlots {});
    int n = 0;
    // The limit of 100 keeps a motion that never settles from hanging the test.
    while (motion.isAnimating() && n < 100) {
        frame();
        ++n;
        if (n == 23) {
            EXPECT_GT(motion.shownSlots().dot, 0.99);
            EXPECT_LT(motion.shownSlots().dot, 1.0);
        }
    }
    EXPECT_EQ(n, 24);
    EXPECT_EQ(motion.shownSlots(), shown); // exactly, not nearly
    EXPECT_EQ(frames, 24); // onFrame also ran for the frame that snapped
    EXPECT_FALSE(motion.lastTick());
}

TEST_F(IslandMotionTest, TheFirstFrameCountsASixtiethAndAStallIsCappedAtFiftyMilliseconds)
{
    // The share of the remaining distance that one step covers, 1 - exp(-dt / tau), for a normal
    // frame and for the longest step allowed.
    const double k60 = 1 - std::exp(-(1.0 / 60.0) / IslandMotion::tau);
    const double k50 = 1 - std::exp(-0.05 / IslandMotion::tau);

    motion.setTargets({ 0, 1, 0, 0, 0 }, true);
    // With no earlier tick to measure from, the 5 seconds count as a sixtieth. The real clock
    // value is still stored, so the next step is measured from it.
    frame(5.0); // however long after the start
    EXPECT_NEAR(motion.shownSlots().dot, k60, 1e-12);
    ASSERT_TRUE(motion.lastTick());
    EXPECT_EQ(*motion.lastTick(), now);

    const double before = motion.shownSlots().dot;
    // The 0.2 seconds are cut to 0.05, so a stall does not make the island leap.
    frame(0.2);
    EXPECT_NEAR(motion.shownSlots().dot, before + (1 - before) * k50, 1e-12);

    // A clock that went back moves nothing.
    const double held = motion.shownSlots().dot;
    frame(-0.01);
    EXPECT_EQ(motion.shownSlots().dot, held);
}

TEST_F(IslandMotionTest, NewTargetsWhileMovingKeepTheRunningTimer)
{
    motion.setTargets(shown, true);
    frame();
    frame();
    const auto tick = motion.lastTick();
    motion.setTargets({ 0, 1, 1, 0, 0 }, true);
    EXPECT_TRUE(motion.isAnimating());
    // The last tick must survive the new targets; were it cleared, the next frame would count as a
    // first one and take the fixed sixtieth.
    EXPECT_EQ(motion.lastTick(), tick);
    EXPECT_EQ(motion.targets(), (IslandSlots { 0, 1, 1, 0, 0 }));
}

TEST_F(IslandMotionTest, AJumpPublishesOnceRunsOnFrameAndStopsTheTimer)
{
    QSignalSpy slots(&motion, &IslandMotion::slotsChanged);
    motion.setTargets(shown, true);
    frame();
    motion.setTargets(shown, false);
    EXPECT_FALSE(motion.isAnimating());
    EXPECT_EQ(motion.shownSlots(), shown);
    EXPECT_EQ(frames, 2);
    // One signal came from the single frame and one from the jump, matching the two onFrame calls.
    EXPECT_EQ(slots.count(), 2);

    // The same slots again: nothing at all.
    motion.setTargets(shown, false);
    motion.setTargets(shown, true);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(slots.count(), 2);
    EXPECT_FALSE(motion.isAnimating());
}

TEST_F(IslandMotionTest, StopLeavesTheSlotsWhereTheyAre)
{
    motion.setTargets(shown, true);
    frame();
    const IslandSlots partWay = motion.shownSlots();
    motion.stop();
    EXPECT_FALSE(motion.isAnimating());
    EXPECT_FALSE(motion.lastTick());
    EXPECT_EQ(motion.shownSlots(), partWay);
    // Stopping keeps the targets, so they can differ from the slots shown while nothing is
    // animating.
    EXPECT_EQ(motion.targets(), shown);
}

} // namespace
