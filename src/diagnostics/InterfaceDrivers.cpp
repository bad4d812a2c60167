/*
 * Runs two timed interface drivers, one switching settings pages and one exercising the clipboard
 * panel, with their counts read from the user defaults. The panel driver is a chain of delayed
 * callbacks: a pass shows the panel, posts the arrow keys, hands over to the typing and scrolling
 * step, hides the panel and starts the next pass with one fewer remaining. Each driver finishes
 * the whole performance run after its last pass, so they are not meant to be queued one after the
 * other.
 */
#include "diagnostics/PerfProbe.h"

#include "app/AppSettings.h"
#include "app/MainThread.h"
#include "diagnostics/IdleRun.h"
#include "diagnostics/PanelPerfTarget.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SyntheticKeys.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPage.h"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {

constexpr int tabDwellMs = 600;

// Set once and never cleared: a process runs the tab cycle at most once, however often it is
// started.
bool g_tabCycleStarted = false;

UserDefaults& defaults() { return UserDefaults::standard(); }

// The first wait of both drivers; anything below 1 ms reads as the default.
int firstDelayMs()
{
    const qint64 ms = defaults().integerValue(QStringLiteral("QXPerfDelayMs"));
    return ms < 1 ? 2000 : int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

// Both parameters are taken by value because the coroutine outlives the call that starts it;
// references would dangle after the first wait.
QCoro::Task<> runTabCycle(std::vector<SettingsPage> pages, std::function<void(SettingsPage)> select)
{
    co_await PerfSuite::sleepMs(firstDelayMs());
    const qint64 passes = defaults().integerValue(QStringLiteral("QXPerfTabCycle"));
    // Every pass visits the whole list, so 2 passes over 3 pages make 6 switches and take about
    // 3.6 s after the first delay.
    for (qint64 pass = 0; pass < passes; ++pass) {
        for (const SettingsPage page : pages) {
            // The settings window times the switch itself.
            select(page);
            co_await PerfSuite::sleepMs(tabDwellMs);
        }
    }
    PerfSuite::finish();
}

// Looked up at each step and not held across the delays, so callers must cope with null.
std::shared_ptr<PanelPerfTarget> panel() { return PerfSuite::panelPerfTarget(); }

void panelPass(qint64 remaining);

// The 400 ms lets the scrolling settle before the panel hides, and the 300 ms separates the hiding
// from the next pass's opening.
void afterTypingAndScrolling(qint64 remaining)
{
    runOnMainAfter(400, [remaining] {
        if (const auto target = panel())
            target->hide();
        runOnMainAfter(300, [remaining] { panelPass(remaining - 1); });
    });
}

// Down-arrow presses 60 ms apart, the first at once; 60 ms after the last the pass goes on.
void postMoves(qint64 remaining, qint64 moves, qint64 posted)
{
    if (posted >= moves) {
        PerfSuite::runPanelTypeAndScroll([remaining] { afterTypingAndScrolling(remaining); });
        return;
    }
    const auto target = panel();
    SyntheticKeys::postDown(target ? target->keyReceiver() : nullptr);
    runOnMainAfter(60, [remaining, moves, posted] { postMoves(remaining, moves, posted + 1); });
}

void panelPass(qint64 remaining)
{
    if (remaining < 1) {
        PerfSuite::finish();
        return;
    }
    // The panel times its own opening.
    if (const auto target = panel())
        target->show();
    const qint64 moves = defaults().integerValue(QStringLiteral("QXPerfPanelMoves"));
    // With moves, the selection's preview has time to appear before the first one.
    const int wait = moves < 1 ? 300 : std::max(AppSettings::shared().clipboardPreviewDelayMs(), 0) + 600;
    // A preview delay of 500 ms gives a wait of 1100 ms when there are moves. A negative move
    // count becomes 0, which goes straight to typing.
    runOnMainAfter(wait, [remaining, moves] { postMoves(remaining, std::max<qint64>(moves, 0), 0); });
}

} // namespace

// Keeps the order given and any repeats, and drops names that match no page. If nothing is left,
// as with an empty list, all the sidebar's pages are used in their order.
std::vector<SettingsPage> PerfProbe::tabCyclePages(const QString& tabs)
{
    std::vector<SettingsPage> pages;
    for (const QString& name : tabs.split(u',', Qt::SkipEmptyParts)) {
        if (const auto page = settingsPageFromRawValue(name))
            pages.push_back(*page);
    }
    if (pages.empty()) {
        const auto& order = SettingsPages::sidebarOrder();
        pages.assign(order.begin(), order.end());
    }
    return pages;
}

void PerfProbe::startPanelPerf()
{
    const qint64 passes = defaults().integerValue(QStringLiteral("QXPerfPanel"));
    if (passes <= 0)
        return;
    runOnMainAfter(firstDelayMs(), [passes] { panelPass(passes); });
}

void PerfProbe::startTabCycle(const std::function<void(SettingsPage)>& select)
{
    // The flag is set only after all three checks pass, so a call without a selector does not use
    // up the one run.
    if (defaults().integerValue(QStringLiteral("QXPerfTabCycle")) <= 0 || g_tabCycleStarted || !select)
        return;
    g_tabCycleStarted = true;
    // The task frees itself when it ends.
    runTabCycle(tabCyclePages(defaults().stringValue(QStringLiteral("QXPerfTabs"))), select);
}

} // namespace tolvane
