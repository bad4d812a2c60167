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
// While an interval is open, a short timer looks at the clock on every turn of the event loop:
// the longest span between two looks ("stall") is the longest the GUI thread was held without
// getting back to its loop, which is what freezes the tray, the hot keys and the island.
namespace StopLatency {

struct Interval {
    double start = 0; // monotonic seconds, moved back by the key lead
    double keyMs = 0;
    QList<std::pair<QString, double>> phases;
    QStringList notes;
    double lastLook = 0; // monotonic seconds of the latest look at the event loop
    double stallMs = 0;
    double stallAtMs = 0; // when the longest stall began, from start
    bool watching = false; // false once the interval outlived the watch
};

// How often the event loop is looked at while an interval is open, and for how long at most.
constexpr int stallLookMs = 2;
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
