// The pure pieces of the perf drivers (tab-cycle pages, scroll steps and their summary) and the
// typing and scrolling step driving a stand-in panel on a running event loop.
#include "diagnostics/IdleRun.h"
#include "diagnostics/PanelPerfTarget.h"
#include "diagnostics/PerfProbe.h"
#include "diagnostics/PerfSuite.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPage.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Keeps whole lines with their prefix, so other output on standard error cannot upset a comparison
// of the report.
QStringList reportLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith(QStringLiteral("qxperf ")))
            lines << line;
    return lines;
}

// An unknown or empty name is dropped and a repeated one kept, so "home,,home," gives home twice.
// The whole sidebar order comes back when no name is left, as for " home,Model", where the leading
// space and the capital each spoil the match.
TEST(TabCyclePagesTest, KeepsExactPageNamesInTheirOrderElseEveryPageInSidebarOrder)
{
    const auto& order = SettingsPages::sidebarOrder();
    // Copied into a vector because the answers are compared with vectors of pages.
    const std::vector<SettingsPage> all(order.begin(), order.end());
    using P = SettingsPage;
    const struct {
        const char* tabs;
        std::vector<SettingsPage> pages;
    } cases[] = {
        { "", all },
        { "model,x,home", { P::model, P::home } },
        { "home,,home,", { P::home, P::home } },
        // Names are neither trimmed nor folded.
        { " home,Model", all },
        { "sound", { P::sound } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerfProbe::tabCyclePages(QString::fromUtf8(c.tabs)), c.pages) << c.tabs;
}

class TabCycleTest : public test::PlatformTest { };

// Both starts share one callback, so a second cycle would show up as extra selections in the same
// list as well as a second "done".
TEST_F(TabCycleTest, RunsOncePerProcessHoweverOftenTheWindowIsShown)
{
    UserDefaults& d = *platform().defaults;
    d.set(QStringLiteral("QXPerfTabCycle"), qint64(2));
    d.set(QStringLiteral("QXPerfTabs"), QStringLiteral("sound,home"));
    // A delay of one millisecond keeps the run short.
    d.set(QStringLiteral("QXPerfDelayMs"), qint64(1));
    std::vector<SettingsPage> selected;
    const auto select = [&selected](SettingsPage page) { selected.push_back(page); };
    test::StderrCapture capture;
    PerfProbe::startTabCycle(select);
    PerfProbe::startTabCycle(select); // shown again

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (capture.count(QStringLiteral("qxperf done")) > 0)
            loop.quit();
    });
    poll.start(10);
    // Bounds the wait, so a cycle that never finishes fails the expectations below instead of
    // hanging the test.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // Room for a second cycle's end, had one started.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();

    using P = SettingsPage;
    // Two cycles over two pages make four selections; the second start adds none.
    EXPECT_EQ(selected, (std::vector<SettingsPage> { P::sound, P::home, P::sound, P::home }));
    EXPECT_EQ(capture.count(QStringLiteral("qxperf done")), 1);
}

// The furthest offset is the document height less the view height, here 1000 - 300 = 700. From 660
// the step reaches 700 and is taken; from 680 it would reach 720, so the answer is 0.
TEST(ScrollStepTest, GoesFortyPointsDownAndBackToTheTopWhenThatWouldPassTheEnd)
{
    const struct {
        PanelScrollPosition at;
        double next;
    } cases[] = {
        { { 1000, 300, 0 }, 40 },
        { { 1000, 300, 660 }, 700 }, // lands exactly on the end
        { { 1000, 300, 680 }, 0 },
        { { 200, 300, 0 }, 0 }, // a list shorter than its view never scrolls
        { { 0, 0, 0 }, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerfSuite::nextScrollOffset(c.at), c.next) << c.at.documentHeight << " " << c.at.offset;
}

// Sorted, the first samples are 10, 16, 20, 30, 40: the middle one is p50, and p95 falls on the
// largest. over16 counts 20, 30 and 40, since 16 itself is not over. The rail offset 120.4 is
// written as 120, and without samples the text is empty even when rail figures are given.
TEST(ScrollSummaryTest, SortsTheSamplesAndCarriesTheRailFigures)
{
    const ScrollRailFigures rail { 42, 120.4, 2040 };
    EXPECT_EQ(PerfSuite::scrollSummary({ 40, 10, 30, 16, 20 }, rail),
        "scroll n=5 p50=20.0 p95=40.0 max=40.0 over16=3 railUpdates=42 railOffset=120 railContent=2040");
    EXPECT_EQ(PerfSuite::scrollSummary({ 7 }, {}), "scroll n=1 p50=7.0 p95=7.0 max=7.0 over16=0 railUpdates=0 railOffset=0 railContent=0");
    EXPECT_TRUE(PerfSuite::scrollSummary({}, rail).isEmpty());
}

// Records the keys posted to it; a typed character ends its "type" interval, as the panel does.
class KeyRecorder : public QObject {
public:
    // In order of arrival, with a backspace noted as ⌫ so that erasing can be told from typing.
    QStringList keys;

protected:
    bool event(QEvent* event) override
    {
        // Other events go to the base class; the cast below is valid because just key presses get
        // past this test.
        if (event->type() != QEvent::KeyPress)
            return QObject::event(event);
        auto* key = static_cast<QKeyEvent*>(event);
        keys << (key->key() == Qt::Key_Backspace ? QStringLiteral("⌫") : key->text());
        // A backspace ends no interval, so erasing the text adds no "type" line to the report.
        if (key->key() != Qt::Key_Backspace)
            PerfProbe::endNow(QStringLiteral("type"));
        return true;
    }
};

// A panel held in memory. scrollTo stores the offset in position, where the next scrollPosition
// call finds it, so each scroll step builds on the one before.
class StandInPanel final : public PanelPerfTarget {
public:
    void show() override { }
    void hide() override { }
    QObject* keyReceiver() override { return &recorder; }
    std::optional<PanelScrollPosition> scrollPosition() override { return position; }
    void scrollTo(double offset) override
    {
        scrolls.push_back(offset);
        position.offset = offset;
    }
    // The update count is fixed, while the offset and the height are read at the time of the call,
    // so the summary shows where the last step left the list.
    ScrollRailFigures railFigures() override { return { 9, position.offset, position.documentHeight }; }

    KeyRecorder recorder;
    // A document of 100 in a view of 50 can scroll to 50 at most, so one step of 40 fits and the
    // next goes back to the top.
    PanelScrollPosition position { 100, 50, 0 };
    std::vector<double> scrolls;
};

// Probe state and the panel target outlive a single test, so both are cleared around each one.
class TypeAndScrollTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        PerfProbe::resetForTesting();
        // Turns the probe's report on; without a perf switch, intervals do not reach standard
        // error.
        platform().defaults->set(QStringLiteral("QXPerfPanel"), qint64(1));
    }
    void TearDown() override
    {
        // Unregisters the panel so that the next test starts without one.
        PerfSuite::setPanelPerfTarget(nullptr);
        PerfProbe::resetForTesting();
        PlatformTest::TearDown();
    }
    // Runs the step on a loop that may sleep; answers how often the completion came.
    static int runStep()
    {
        int completions = 0;
        QEventLoop loop;
        PerfSuite::runPanelTypeAndScroll([&] {
            ++completions;
            QTimer::singleShot(200, &loop, &QEventLoop::quit); // room for a second call
        });
        // If the completion never comes, the loop still ends and the answer is 0.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return completions;
    }
};

TEST_F(TypeAndScrollTest, TypesEachCharacterErasesThemThenScrollsAndSummarises)
{
    // The test keeps its own share of the panel, to read what it recorded after the run.
    auto panel = std::make_shared<StandInPanel>();
    PerfSuite::setPanelPerfTarget(panel);
    // The emoji is a thumb plus a skin tone, four UTF-16 units that must be typed and erased as
    // one character. That makes two "type" lines and two backspaces.
    platform().defaults->set(QStringLiteral("QXPerfPanelType"), QStringLiteral("a👍🏽"));
    platform().defaults->set(QStringLiteral("QXPerfPanelScroll"), qint64(3));
    test::StderrCapture capture;

    EXPECT_EQ(runStep(), 1);

    EXPECT_EQ(panel->recorder.keys, (QStringList { "a", "👍🏽", "⌫", "⌫" }));
    // From 0 to 40; then 80 would pass the end at 50, so back to 0; then 40 again.
    EXPECT_EQ(panel->scrolls, (std::vector<double> { 40, 0, 40 }));
    // The manual clock stands still: every interval is 0 ms long.
    EXPECT_EQ(reportLines(capture.text()),
        (QStringList { "qxperf type 1 0.0", "qxperf type 2 0.0",
            "qxperf scroll n=3 p50=0.0 p95=0.0 max=0.0 over16=0 railUpdates=9 railOffset=40 railContent=100" }));
}

TEST_F(TypeAndScrollTest, WithoutAPanelOrStepsItStillCompletesOnceAndWritesNothing)
{
    // Typing and scrolling are both asked for, but no panel is registered to receive them.
    platform().defaults->set(QStringLiteral("QXPerfPanelType"), QStringLiteral("ab"));
    platform().defaults->set(QStringLiteral("QXPerfPanelScroll"), qint64(2));
    test::StderrCapture capture;
    EXPECT_EQ(runStep(), 1);
    EXPECT_TRUE(reportLines(capture.text()).isEmpty()) << capture.text().toStdString();

    // The reverse case: a panel is there, but the text is empty and the scroll count is zero.
    auto panel = std::make_shared<StandInPanel>();
    PerfSuite::setPanelPerfTarget(panel);
    platform().defaults->set(QStringLiteral("QXPerfPanelType"), QString());
    platform().defaults->set(QStringLiteral("QXPerfPanelScroll"), qint64(0));
    EXPECT_EQ(runStep(), 1);
    EXPECT_TRUE(panel->recorder.keys.isEmpty());
    EXPECT_TRUE(panel->scrolls.empty());
}

} // namespace
} // namespace tolvane
