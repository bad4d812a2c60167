/*
 * Checks how a MotionPanel slides and fades in and out, and how the sampler prints its position
 * and opacity to stderr. Most motion tests do not wait for time to pass: they start a slide, at()
 * pauses it and jumps to a chosen millisecond, and geometry and opacity are read back at once.
 * Reaching the full duration ends the motion, and runningPanelMotion then gives null, so at()
 * needs a new slide before it can be used again. The tests that do wait are about the real clock,
 * late completions and the sampler's timer.
 */
#include "design/PanelMotion.h"

#include "platform/UserDefaults.h"
#include "support/FakeDesktopSettings.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QAbstractAnimation>
#include <QAnimationGroup>
#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using tolvane::test::FakeDesktopSettings;
using tolvane::test::StderrCapture;

namespace {

// Each test gets its own panel, placed at target, and its own fake desktop settings that it can
// change while it runs.
class PanelMotionTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        desktop = std::make_shared<FakeDesktopSettings>();
        platform().desktopSettings = desktop;
        panel = new MotionPanel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        panel->setGeometry(target);
    }
    void TearDown() override
    {
        // Null if the test has already deleted the panel, which makes this delete do nothing.
        delete panel.data();
        // A slide-out cut short by the delete completes from the event loop, so it gets its turn
        // here, while the platform is still set up.
        QCoreApplication::processEvents();
        PlatformTest::TearDown();
    }

    // The running motion, held at a time (ms) as a frame would show it.
    void at(int ms)
    {
        QAbstractAnimation* motion = runningPanelMotion(panel);
        ASSERT_NE(motion, nullptr);
        // A second call in the same test finds the motion already paused. Setting the time to the
        // full duration stops the motion and runs what waits for its end before this returns.
        if (motion->state() == QAbstractAnimation::Running)
            motion->pause();
        motion->setCurrentTime(ms);
    }
    int animatedProperties() const
    {
        auto* group = qobject_cast<QAnimationGroup*>(runningPanelMotion(panel));
        // 2 means geometry and opacity both move, 1 opacity alone; -1 stands for no running
        // motion, since the cast of null is null too.
        return group ? group->animationCount() : -1;
    }

    const QRect target { 100, 200, 300, 400 };
    std::shared_ptr<FakeDesktopSettings> desktop;
    QPointer<MotionPanel> panel;
};

} // namespace

TEST(PanelCurves, InLandsSoftlyOutLeavesFast)
{
    // Halfway through its time the way in has covered 97% of the distance, the way out only 32%.
    // Both must still start at 0 and end at 1, or a panel would stop short of its target.
    EXPECT_NEAR(panelCurveIn().valueForProgress(0.5), 0.9718, 0.002);
    EXPECT_NEAR(panelCurveIn().valueForProgress(0.25), 0.8256, 0.002);
    EXPECT_NEAR(panelCurveOut().valueForProgress(0.5), 0.3248, 0.002);
    for (const QEasingCurve* curve : { &panelCurveIn(), &panelCurveOut() }) {
        EXPECT_NEAR(curve->valueForProgress(0), 0, 1e-6);
        EXPECT_NEAR(curve->valueForProgress(1), 1, 1e-6);
    }
}

TEST_F(PanelMotionTest, ListOpenStartsAboveAndTransparentAndSettlesIntoPlace)
{
    // Set to 1 first so that the 0 read below can only come from the slide, which starts afresh
    // when its second argument is false.
    panel->setPaintedOpacity(1);
    panelSlideIn(panel, false, target, 0.95, 0, PanelMotion::listOpenOffset, 0.17);
    EXPECT_EQ(panel->geometry(), target.translated(0, -6));
    EXPECT_EQ(panel->paintedOpacity(), 0);
    EXPECT_EQ(animatedProperties(), 2);

    at(85); // half the time, 0.972 of the way
    EXPECT_NEAR(panel->paintedOpacity(), 0.95 * 0.9718, 0.003);
    EXPECT_NEAR(panel->geometry().y(), 194 + 6 * 0.9718, 1.0); // whole pixels, Qt truncates
    EXPECT_EQ(panel->geometry().size(), target.size());
    at(20);
    EXPECT_LT(panel->geometry().y(), target.y());
    at(170);
    EXPECT_EQ(panel->geometry(), target);
    EXPECT_DOUBLE_EQ(panel->paintedOpacity(), 0.95);
    EXPECT_EQ(runningPanelMotion(panel), nullptr); // ended
}

TEST_F(PanelMotionTest, FromCurrentAnimatesFromWhereThePanelIs)
{
    panel->setPaintedOpacity(0.4);
    const QRect elsewhere = target.translated(12, 0);
    panel->setGeometry(elsewhere);
    panelSlideIn(panel, true, target, 0.96, 12, 0, 0.18);
    EXPECT_EQ(panel->geometry(), elsewhere);
    // A fresh slide would have put the opacity to 0; with true as the second argument it stays at
    // 0.4 and goes from there to 0.96.
    EXPECT_DOUBLE_EQ(panel->paintedOpacity(), 0.4);
    at(180);
    EXPECT_EQ(panel->geometry(), target);
    EXPECT_DOUBLE_EQ(panel->paintedOpacity(), 0.96);
}

TEST_F(PanelMotionTest, ReducedMotionOnlyFades)
{
    // Either source alone must be enough, so each pass turns one on and the other off.
    for (int source = 0; source < 2; ++source) {
        SCOPED_TRACE(source == 0 ? "QXReduceMotion" : "the desktop");
        platform().defaults->set(QStringLiteral("QXReduceMotion"), source == 0);
        desktop->setReduceMotion(source == 1);
        ASSERT_TRUE(reduceMotionEnabled());
        panel->setGeometry(target);

        panelSlideIn(panel, false, target, 0.95, 0, PanelMotion::listOpenOffset, 0.17);
        EXPECT_EQ(panel->geometry(), target);
        EXPECT_EQ(panel->paintedOpacity(), 0);
        EXPECT_EQ(animatedProperties(), 1);
        at(170);
        EXPECT_DOUBLE_EQ(panel->paintedOpacity(), 0.95);

        int completions = 0;
        panelSlideOut(panel, [&] { ++completions; }, 0, PanelMotion::listCloseOffset, 0.12);
        EXPECT_EQ(animatedProperties(), 1);
        at(60);
        EXPECT_EQ(panel->geometry(), target);
        at(120);
        EXPECT_EQ(panel->paintedOpacity(), 0);
        EXPECT_EQ(completions, 1);
    }
    // With both off the answer changes back at once, so the result from the loop must not be kept.
    platform().defaults->set(QStringLiteral("QXReduceMotion"), false);
    desktop->setReduceMotion(false);
    EXPECT_FALSE(reduceMotionEnabled());
}

TEST_F(PanelMotionTest, SlideOutRisesFadesAndCompletesOnce)
{
    int completions = 0;
    panelSlideOut(panel, [&] { ++completions; }, 0, PanelMotion::listCloseOffset, 0.12);
    at(60);
    EXPECT_LT(panel->paintedOpacity(), 1);
    EXPECT_EQ(completions, 0);
    at(120);
    EXPECT_EQ(panel->geometry(), target.translated(0, -4));
    EXPECT_EQ(panel->paintedOpacity(), 0);
    // Counted before any event is processed: the completion runs inside the jump to 120 ms. The
    // turn that follows would expose a second, queued call.
    EXPECT_EQ(completions, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);

    // Without travel only the opacity moves, and the completion still runs once.
    panel->setPaintedOpacity(1);
    panelSlideOut(panel, [&] { ++completions; }, 0, 0, 0.12);
    EXPECT_EQ(animatedProperties(), 1);
    at(120);
    EXPECT_EQ(completions, 2);
}

TEST_F(PanelMotionTest, ANewMotionReplacesTheRunningOneAndAReplacedSlideOutCompletesOnce)
{
    std::vector<std::string> order;
    panelSlideOut(panel, [&] { order.push_back("out done"); }, 0, -4, 0.12);
    at(30);
    QAbstractAnimation* first = runningPanelMotion(panel);
    // Noted before the call, so the expected order proves that panelSlideIn finishes the slide-out
    // it replaces before it returns.
    order.push_back("slide in");
    panelSlideIn(panel, true, target, 0.95, 0, -6, 0.17);
    EXPECT_EQ(order, (std::vector<std::string> { "slide in", "out done" }));
    EXPECT_NE(runningPanelMotion(panel), first);
    at(170);
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(panel->geometry(), target);
    EXPECT_DOUBLE_EQ(panel->paintedOpacity(), 0.95);
}

TEST_F(PanelMotionTest, ASlideOutWhosePanelDiesCompletesOnceAfterwards)
{
    int completions = 0;
    panelSlideOut(panel, [&] { ++completions; }, 0, -4, 0.12);
    at(30);
    delete panel.data();
    EXPECT_EQ(completions, 0); // not from inside the panel's destruction
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    // Longer than the whole 120 ms slide, so a completion still tied to its timing would show up.
    QTest::qWait(150);
    EXPECT_EQ(completions, 1);
}

TEST_F(PanelMotionTest, TheRealClockEndsTheMotion)
{
    int completions = 0;
    panelSlideIn(panel, false, target, 0.95, 0, -6, 0.05);
    // Replaces the slide-in at once. Nothing calls at() here, so the 50 ms motion runs by itself;
    // the 2 s below are only the upper limit for a slow machine.
    panelSlideOut(panel, [&] { ++completions; }, 0, -4, 0.05);
    ASSERT_TRUE(test::waitUntil([&] { return completions == 1; }, 2000));
    EXPECT_EQ(panel->paintedOpacity(), 0);
    EXPECT_EQ(runningPanelMotion(panel), nullptr);
}

TEST(AnimSample, LinesReadAsTheDeveloperSwitchPrintsThem)
{
    // The time is padded to five characters, so 16.0 gets an extra space and 301.3, rounded from
    // 301.26, gets none. Without a time the field goes away together with its padding.
    EXPECT_EQ(animSampleLine(QStringLiteral("list-open"), 16.0, QPointF(100, 200), 0.95),
        QByteArray("qxanim list-open  16.0 x=100.0 y=200.0 a=0.950\n"));
    EXPECT_EQ(animSampleLine(QStringLiteral("preview-open"), 301.26, QPointF(-12.5, 0), 1),
        QByteArray("qxanim preview-open 301.3 x=-12.5 y=0.0 a=1.000\n"));
    EXPECT_EQ(animSampleLine(QStringLiteral("preview-swap"), std::nullopt, QPointF(3, 4), 0.5),
        QByteArray("qxanim preview-swap x=3.0 y=4.0 a=0.500\n"));
}

TEST_F(PanelMotionTest, TheSamplerWritesEvery8msFor300msWhileSwitchedOn)
{
    {
        StderrCapture off;
        startAnimSampler(QStringLiteral("list-open"), panel);
        logAnimSample(QStringLiteral("preview-swap"), panel);
        QTest::qWait(50);
        EXPECT_EQ(off.count(QStringLiteral("qxanim")), 0);
    }
    platform().defaults->set(QStringLiteral("QXAnimSample"), true);
    panel->setPaintedOpacity(0.5);
    StderrCapture err;
    logAnimSample(QStringLiteral("preview-swap"), panel);
    startAnimSampler(QStringLiteral("list-open"), panel);
    EXPECT_EQ(err.count(QStringLiteral("qxanim list-open")), 1); // one at once, before any timer
    QTest::qWait(450);
    const QStringList lines = err.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The single swap line and at least two list-open samples; how many there are depends on how
    // punctually the timer fires.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("qxanim preview-swap x=100.0 y=200.0 a=0.500"));
    const QRegularExpression sample(QStringLiteral("^qxanim list-open +([0-9.]+) x=100\\.0 y=200\\.0 a=0\\.500$"));
    QList<double> times;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto match = sample.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        times.append(match.captured(1).toDouble());
    }
    EXPECT_GE(times.last(), 300.0); // the last at 0.3 s or just past (one decimal shown)
    const int written = err.count(QStringLiteral("qxanim"));
    QTest::qWait(100);
    EXPECT_EQ(err.count(QStringLiteral("qxanim")), written); // and then no more
}

TEST_F(PanelMotionTest, TheSamplerFallsSilentWhenItsPanelGoes)
{
    platform().defaults->set(QStringLiteral("QXAnimSample"), true);
    StderrCapture err;
    startAnimSampler(QStringLiteral("list-close"), panel);
    QTest::qWait(40);
    delete panel.data();
    // Counted after the delete; the 350 ms that follow outlast the 300 ms a sampler would
    // otherwise run.
    const int written = err.count(QStringLiteral("qxanim list-close"));
    EXPECT_GE(written, 1);
    QTest::qWait(350);
    EXPECT_EQ(err.count(QStringLiteral("qxanim list-close")), written);
}
