/*
 * Measures the idle process's CPU load and footprint, and times scroll steps in whichever panel
 * target was installed. A panel run types into the search, deletes what it typed, then scrolls
 * step by step. Each step's time is pushed by a callback into one shared sample list, which is
 * summarised and emptied at the end. Everything advances through timed waits in coroutines, so the
 * event loop keeps running between steps.
 */
#include "diagnostics/IdleRun.h"

#include "diagnostics/BeforeWaiting.h"
#include "diagnostics/PerfProbe.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SyntheticKeys.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

std::shared_ptr<PanelPerfTarget>& installedTarget()
{
    static std::shared_ptr<PanelPerfTarget> target;
    return target;
}

// Scroll-step times in milliseconds, in the order measured; emptied by every summary.
std::vector<double>& scrollFrameSamples()
{
    static std::vector<double> samples;
    return samples;
}

double monotonicNow() { return Platform::current().clock->monotonicSeconds(); }

QCoro::Task<> typeAndScroll(QStringList typed, qint64 steps, std::function<void()> completion)
{
    // Looked up once: a later install does not change a run under way.
    const std::shared_ptr<PanelPerfTarget> target = PerfSuite::panelPerfTarget();
    // Asked again for every key, because the focus widget can change while the run is waiting.
    const auto receiver = [&target] { return target ? target->keyReceiver() : nullptr; };

    for (qsizetype i = 0; i < typed.size(); ++i) {
        // The panel ends the interval once it has applied the new search text.
        PerfProbe::begin(QStringLiteral("type"), QString::number(i + 1));
        SyntheticKeys::postCharacter(receiver(), typed[i]);
        co_await PerfSuite::sleepMs(120);
    }
    // One backspace for each posted character, so the typed search text is gone before scrolling
    // starts.
    for (qsizetype i = 0; i < typed.size(); ++i) {
        SyntheticKeys::postBackspace(receiver());
        co_await PerfSuite::sleepMs(60);
    }
    if (!typed.isEmpty())
        co_await PerfSuite::sleepMs(300);

    if (steps >= 1 && target && target->scrollPosition()) {
        for (qint64 step = 0; step < steps; ++step) {
            // Read afresh at each step, since the content height can change and the list can
            // vanish during the wait; the samples taken so far are still summarised.
            const std::optional<PanelScrollPosition> position = target->scrollPosition();
            if (!position)
                break;
            const double start = monotonicNow();
            target->scrollTo(PerfSuite::nextScrollOffset(*position));
            // The sample ends when the loop is about to wait with the scrolled frame painted.
            runBeforeWaiting([start] { scrollFrameSamples().push_back((monotonicNow() - start) * 1000.0); });
            co_await PerfSuite::sleepMs(16);
        }
        // The samples arrive from callbacks, so the last one needs time to be pushed before the
        // summary copies the list.
        co_await PerfSuite::sleepMs(100);
        const QString line = PerfSuite::scrollSummary(scrollFrameSamples(), target->railFigures());
        if (!line.isEmpty())
            PerfSuite::writeLine(line);
        // The list outlives this run; left filled, its samples would be counted again in the next
        // pass's summary.
        scrollFrameSamples().clear();
    }
    // Reached without a target or any steps too, so a caller that chains on completion never
    // stalls.
    if (completion)
        completion();
}

} // namespace

void PerfSuite::setPanelPerfTarget(std::shared_ptr<PanelPerfTarget> target) { installedTarget() = std::move(target); }

std::shared_ptr<PanelPerfTarget> PerfSuite::panelPerfTarget() { return installedTarget(); }

double PerfSuite::nextScrollOffset(const PanelScrollPosition& position)
{
    // Content shorter than the viewport gives 0 here, which keeps the offset at the top. With a
    // height of 1000 and a viewport of 400 the largest offset is 600: 560 moves to 600, while 580
    // would reach 620 and so returns to 0.
    const double largest = std::max(position.documentHeight - position.viewportHeight, 0.0);
    const double next = position.offset + scrollStep;
    return largest < next ? 0 : next;
}

QString PerfSuite::scrollSummary(std::vector<double> samples, const ScrollRailFigures& rail)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // Percentiles are picked by index from the sorted times, without interpolation: 100 samples
    // use index 95 here and index 50 for p50.
    const double p95 = samples[std::min(n - 1, size_t(double(n) * 0.95))];
    const auto over16 = std::count_if(samples.begin(), samples.end(), [](double ms) { return ms > 16.0; });
    return QStringLiteral("scroll n=%1 p50=%2 p95=%3 max=%4 over16=%5 railUpdates=%6 railOffset=%7 railContent=%8")
        .arg(n)
        .arg(samples[n / 2], 0, 'f', 1)
        .arg(p95, 0, 'f', 1)
        .arg(samples[n - 1], 0, 'f', 1)
        .arg(over16)
        .arg(rail.updates)
        .arg(rail.offset, 0, 'f', 0)
        .arg(rail.content, 0, 'f', 0);
}

QCoro::Task<> PerfSuite::measureIdle(int seconds)
{
    co_await sleepMs(15000);
    const double cpuStart = cpuSeconds();
    const double start = monotonicNow();
    co_await sleepMs(double(seconds) * 1000.0);
    // The measured time is the divisor, not the requested one, because the wait may end late. CPU
    // time of 0.6 s over 30 s gives 2.00%; several busy threads can push the figure above 100%.
    const double window = monotonicNow() - start;
    const double load = window > 0 ? (cpuSeconds() - cpuStart) / window * 100.0 : 0.0;
    writeLine(QStringLiteral("idle cpu=%1% footprint=%2MB window=%3s")
                  .arg(load, 0, 'f', 2)
                  .arg(footprintMB(), 0, 'f', 1)
                  .arg(window, 0, 'f', 0));
    finish();
}

// The coroutine starts at once and runs to its first wait inside this call, so with nothing to
// type and nothing to scroll the completion runs before this returns.
void PerfSuite::runPanelTypeAndScroll(std::function<void()> completion)
{
    auto& d = UserDefaults::standard();
    // The task frees itself when it ends.
    typeAndScroll(SyntheticKeys::characters(d.stringValue(QStringLiteral("QXPerfPanelType"))),
        d.integerValue(QStringLiteral("QXPerfPanelScroll")), std::move(completion));
}

} // namespace tolvane
