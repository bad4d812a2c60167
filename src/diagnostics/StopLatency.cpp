/*
 * Keeps at most one open interval in file-level state and turns it into one log line when it ends.
 * begin() opens it, mark() and note() add to it and end() closes it; with none open, those three
 * leave the interval state alone, so callers need no check. Meanwhile the event-loop watch calls
 * loopSleeping() and loopWoke(), which use busySince and asleep to find the longest stretch the
 * loop was held. The last summary and paste time outlive the interval.
 */
#include "diagnostics/StopLatency.h"

#include "app/Logger.h"
#include "diagnostics/PerfSuite.h"
#include "platform/Clock.h"
#include "platform/EventLoopWatch.h"
#include "platform/Platform.h"

#include <algorithm>
#include <memory>

namespace tolvane::StopLatency {

namespace {

std::optional<Interval> g_open;
std::optional<QString> g_lastSummary;
std::optional<double> g_lastPasteMs;

double mediaNow() { return Platform::current().clock->monotonicSeconds(); }

QString ms(double value) { return QString::number(value, 'f', 0); }

std::shared_ptr<EventLoopWatch> g_watch; // the one started by the open interval

void stopWatch()
{
    if (g_watch)
        g_watch->stop();
    g_watch.reset();
}

// The span the loop was held ends here.
void heldUntil(double now)
{
    const double span = (now - g_open->busySince) * 1000.0;
    // Strictly greater keeps the earlier of two equal spans. In an interval started at 10.00 s, a
    // loop that woke at 10.20 s and sleeps at 10.45 s gives a stall of 250 ms at 200 ms.
    if (span > g_open->stallMs) {
        g_open->stallMs = span;
        g_open->stallAtMs = (g_open->busySince - g_open->start) * 1000.0;
    }
}

void loopSleeping()
{
    // A second sleep report without a wake between is dropped, or the idle time since the first
    // would count as a stall.
    if (!g_open || !g_open->watching || g_open->asleep)
        return;
    const double now = mediaNow();
    heldUntil(now);
    g_open->asleep = true;
    // Past the watch's time later holds go unseen; the end stops the watch (never from here,
    // inside the loop's wait).
    if (now - g_open->start > stallWatchSeconds)
        g_open->watching = false;
}

void loopWoke()
{
    if (!g_open || !g_open->watching)
        return;
    g_open->busySince = mediaNow();
    g_open->asleep = false;
}

void startWatch()
{
    g_watch = Platform::current().eventLoopWatch;
    if (g_watch)
        g_watch->start(&loopSleeping, &loopWoke);
}

} // namespace

void begin()
{
    if (g_open)
        end(QStringLiteral("superseded"));
    const double now = mediaNow();
    double lead = 0;
    // A key time in the future, or two seconds old or more, leaves the lead at 0. With the key at
    // 99.88 s and begin at 100.00 s, start is 99.88 and keyMs 120, while busySince stays 100.00,
    // so the lead is not counted as a stall.
    if (keyUptime) {
        const double candidate = now - *keyUptime;
        if (candidate >= 0 && candidate < 2.0)
            lead = candidate;
    }
    // Cleared even when it was rejected, so that a stale key cannot lead the next interval.
    keyUptime.reset();
    g_open = Interval { .start = now - lead, .keyMs = lead * 1000.0, .phases = {}, .notes = {}, .busySince = now,
        .asleep = false, .stallMs = 0, .stallAtMs = 0, .watching = true };
    g_lastPasteMs.reset();
    startWatch();
}

void mark(const QString& name)
{
    // These runs collect phases from their own origin, whether or not an interval is open.
    if (PerfSuite::stopOrigin > 0 && PerfSuite::isSpeechOrRecStartRun())
        PerfSuite::stopPhases << name + u'=' + ms((mediaNow() - PerfSuite::stopOrigin) * 1000.0);
    if (!g_open)
        return;
    g_open->phases.append({ name, (mediaNow() - g_open->start) * 1000.0 });
}

void note(const QString& key, const QString& value)
{
    if (g_open)
        g_open->notes << key + u'=' + value;
}

void end(const QString& outcome)
{
    if (!g_open)
        return;
    const double now = mediaNow();
    // The end runs on a turn of the loop: the span since it woke is held up to here.
    if (g_open->watching && !g_open->asleep)
        heldUntil(now);
    stopWatch();
    const Interval interval = std::move(*g_open);
    g_open.reset();
    if (outcome == QStringLiteral("paste")) {
        // Searched from the back, so the latest pastePosted wins; without one the paste time stays
        // empty.
        for (auto it = interval.phases.crbegin(); it != interval.phases.crend(); ++it) {
            if (it->first == QStringLiteral("pastePosted")) {
                g_lastPasteMs = it->second;
                break;
            }
        }
    }
    QStringList parts;
    parts << QStringLiteral("outcome=%1 total=%2 key=%3 stall%4%5@%6")
                 .arg(outcome, ms((now - interval.start) * 1000.0), ms(interval.keyMs),
                     interval.watching ? QStringLiteral("=") : QStringLiteral(">="), ms(interval.stallMs),
                     ms(interval.stallAtMs));
    for (const auto& [name, value] : interval.phases)
        parts << name + u'=' + ms(value);
    parts << interval.notes;
    g_lastSummary = parts.join(u' ');
    logs::stopLatency.info(QStringLiteral("stop ") + *g_lastSummary);
}

bool isOpen() { return g_open.has_value(); }
const std::optional<Interval>& openInterval() { return g_open; }
const std::optional<QString>& lastSummary() { return g_lastSummary; }
std::optional<double> lastPasteMs() { return g_lastPasteMs; }

// Drops an open interval without a summary or a log line.
void resetForTesting()
{
    stopWatch();
    g_open.reset();
    g_lastSummary.reset();
    g_lastPasteMs.reset();
    keyUptime.reset();
}

} // namespace tolvane::StopLatency
