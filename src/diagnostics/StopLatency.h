#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace tolvane {

// Measures one stop of a session, from the key event that stopped it to the paste (or the reason
// nothing was pasted): named phases in milliseconds, notes, and an outcome word, logged as one
// line under the category "StopLatency". Always on; GUI thread only.
//
// While an interval is open, the platform's event-loop watch reports each time the GUI thread's
// loop goes to sleep and wakes: the longest span from a wake (or the begin) to the next sleep (or
// the end), the "stall", is the longest the thread was held without getting back to its loop,
// which is what freezes the tray, the hot keys and the island. Without a watch, begin to end is
// one span.
namespace StopLatency {

struct Interval {
    double start = 0; // monotonic seconds, moved back by the key lead
    double keyMs = 0;
    QList<std::pair<QString, double>> phases;
    QStringList notes;
    double busySince = 0; // monotonic seconds the loop last woke (or the interval began)
    bool asleep = false; // the loop waits for events
    double stallMs = 0;
    double stallAtMs = 0; // when the longest stall began, from start
    bool watching = false; // false once the interval outlived the watch
};

// How long an interval's stalls are watched at most.
constexpr double stallWatchSeconds = 30;

// Monotonic time of the key event that stopped the session: the press of the chord, or the
// release that ended a hold (the clock HotkeyCenter stamps key events with); consumed by begin.
inline std::optional<double> keyUptime;

// Opens a new interval, ending an open one as "superseded" first.
void begin();
void mark(const QString& name);
void note(const QString& key, const QString& value);
// Closes the open interval and logs "stop outcome=… total=… key=… stall=…@… phases… notes…",
// the longest stall and when it began; one measured over part of the interval only reads
// "stall>=…".
void end(const QString& outcome);

bool isOpen();
const std::optional<Interval>& openInterval();
const std::optional<QString>& lastSummary();
std::optional<double> lastPasteMs();

void resetForTesting();

} // namespace StopLatency

} // namespace tolvane
