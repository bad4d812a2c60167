#include "diagnostics/LaunchHarnesses.h"
#include "diagnostics/PerfSuite.h"
#include "platform/UserDefaults.h"
#include "support/QtPrinters.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

class LaunchHarnessesTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Clears what an earlier launch left in PerfSuite, so that each test starts a fresh one.
        PerfSuite::resetForTesting();
    }

    // Runs a loop that may sleep (only such a loop announces its waits) until the condition holds.
    static bool runLoopUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        // The timer also wakes the loop every 5 ms, so that it goes back to sleep, and announces a
        // wait, again and again.
        poll.start(5);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Asks once more after the loop, so a timeout answers false unless the condition holds by
        // now. A condition that counts its asks sees this one too.
        return done();
    }

    // The report lines, without their figures: "launch firstCommit", "done", …
    static QStringList reportNames(const QString& text)
    {
        QStringList names;
        for (const QString& line : text.split(u'\n')) {
            // Cuts the seven characters of the prefix and a figure at the end of the line; "done"
            // has no figure and stays whole.
            if (line.startsWith(QStringLiteral("qxperf ")))
                names << line.mid(7).remove(QRegularExpression(QStringLiteral(" -?[0-9.]+$")));
        }
        return names;
    }

    // True from the nth ask on.
    static std::function<bool()> trueFromAsk(int n)
    {
        // The count lives inside the returned function, so each call of trueFromAsk starts afresh:
        // with n = 3 the answers are false, false, true and then true for good.
        return [n, asked = 0]() mutable { return ++asked >= n; };
    }
};

TEST_F(LaunchHarnessesTest, MarksComeInTheOrderTheyAreSeenAfterTheFirstCommitAndTheWatchFinishesOnceAllAre)
{
    struct Case {
        const char* name;
        // No value means there is no tray; false means there is one but the icon is not shown yet.
        std::function<std::optional<bool>()> statusItem;
        int settingsAsk; // the settings window is on screen from this look on
        QStringList expected;
    };
    // In the first case the icon, the window and the model turn true at asks 3, 6 and 9, which
    // fixes the order of their marks. The footprint line follows the model's mark directly.
    const QList<Case> cases {
        { "icon in a tray", [shown = trueFromAsk(3)]() -> std::optional<bool> { return shown(); }, 6,
            { "launch firstCommit", "launch menubarReady", "launch settingsVisible", "launch modelReady",
                "launch footprintModelReady", "done" } },
        // Without a tray the icon is never shown: no mark, and the watch does not wait for one. A
        // window already up at launch is still seen only once the first frame is committed.
        { "no tray, window up at once", [] { return std::optional<bool>(); }, 1,
            { "launch firstCommit", "launch settingsVisible", "launch modelReady", "launch footprintModelReady", "done" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one process, so the finished watch of the first must be cleared before
        // the second starts.
        PerfSuite::resetForTesting();
        platform().defaults->set(QStringLiteral("QXPerfLaunch"), true);
        // A new capture for each case, so the "done" of the previous case cannot satisfy the wait
        // below.
        test::StderrCapture capture;
        PerfSuite::startAtLaunch(PerfSuite::LaunchWindows {
            .statusItemShown = c.statusItem,
            .settingsWindowVisible = trueFromAsk(c.settingsAsk),
            .orderOutSettingsWindow = nullptr,
            .isSpeechModelResident = trueFromAsk(9),
            .windowsSettled = nullptr,
        });
        ASSERT_TRUE(runLoopUntil([&] { return capture.text().contains(QStringLiteral("qxperf done")); }))
            << capture.text().toStdString();
        EXPECT_EQ(reportNames(capture.text()), c.expected) << capture.text().toStdString();
    }
}

// A window that never appears must not keep the watch going for good: it gives up after 120
// seconds on the manual clock, and the marks already seen stay in the report.
TEST_F(LaunchHarnessesTest, WithoutTheSettingsWindowTheWatchEndsAfter120SecondsWithoutItsMark)
{
    platform().defaults->set(QStringLiteral("QXPerfLaunch"), true);
    test::StderrCapture capture;
    PerfSuite::startAtLaunch(PerfSuite::LaunchWindows {
        .statusItemShown = [shown = trueFromAsk(3)]() -> std::optional<bool> { return shown(); },
        .settingsWindowVisible = [] { return false; },
        .orderOutSettingsWindow = nullptr,
        .isSpeechModelResident = trueFromAsk(3),
        .windowsSettled = nullptr,
    });
    // Waits for the model's mark first, so that the settings window is what the watch still lacks
    // when the clock moves.
    ASSERT_TRUE(runLoopUntil([&] { return capture.text().contains(QStringLiteral("launch modelReady")); }));
    clock().advance(119);
    // The condition is never true, so this simply gives the watch 100 ms of real time to notice
    // the new clock; the answer is not needed.
    runLoopUntil([] { return false; }, 100);
    EXPECT_FALSE(capture.text().contains(QStringLiteral("qxperf done")));
    // 119 + 2 = 121 seconds, just past the limit.
    clock().advance(2);
    ASSERT_TRUE(runLoopUntil([&] { return capture.text().contains(QStringLiteral("qxperf done")); }));
    EXPECT_EQ(reportNames(capture.text()),
        (QStringList { "launch firstCommit", "launch menubarReady", "launch modelReady", "launch footprintModelReady", "done" }));
}

TEST_F(LaunchHarnessesTest, WithoutSwitchesNothingIsWatchedAndNoLaunchLineWritten)
{
    test::StderrCapture capture;
    // Shared by the callbacks, so a single ask of any of them shows that a watch was started.
    int asked = 0;
    PerfSuite::startAtLaunch(PerfSuite::LaunchWindows {
        .statusItemShown = [&] { ++asked; return std::optional<bool>(true); },
        .settingsWindowVisible = [&] { ++asked; return true; },
        .orderOutSettingsWindow = [&] { ++asked; },
        .isSpeechModelResident = [&] { ++asked; return true; },
        .windowsSettled = nullptr,
    });
    PerfSuite::logLaunchMark(QStringLiteral("didFinishLaunching"));
    // Gives work queued by the start a turn before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 0); // a started watch looks at once
    EXPECT_TRUE(reportNames(capture.text()).isEmpty()) << capture.text().toStdString();
}

TEST_F(LaunchHarnessesTest, ClosingSettingsHidesTheWindowWhenThereIsOneAndAlwaysSaysSo)
{
    // Counted over both passes; the pass without a callback must still report the closing but adds
    // nothing here.
    int hidden = 0;
    for (const bool window : { true, false }) {
        SCOPED_TRACE(window);
        test::StderrCapture capture;
        platform().defaults->set(QStringLiteral("QXPerfCloseSettings"), true);
        PerfSuite::startAtLaunch(PerfSuite::LaunchWindows {
            .statusItemShown = nullptr,
            .settingsWindowVisible = nullptr,
            .orderOutSettingsWindow = window ? std::function<void()>([&] { ++hidden; }) : nullptr,
            .isSpeechModelResident = nullptr,
            .windowsSettled = nullptr,
        });
        // The newline in the searched text makes sure the line ends there.
        EXPECT_TRUE(runLoopUntil([&] { return capture.text().contains(QStringLiteral("qxperf settings closed\n")); }));
    }
    EXPECT_EQ(hidden, 1);
}

} // namespace
} // namespace tolvane
