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
namespace StopLatency {

struct Interval {
    double start = 0; // monotonic seconds, moved back by the key lead
    double keyMs = 0;
    QList<std::pair<QString, double>> phases;
    QStringList notes;
};

// Monotonic time of the key event that stopped the session: the press of the chord, or the
// release that ended a hold (the clock HotkeyCenter stamps key events with); consumed by begin.
inline std::optional<double> keyUptime;

// Opens a new interval, ending an open one as "superseded" first.
void begin();
void mark(const QString& name);
void note(const QString& key, const QString& value);
// Closes the open interval and logs "stop outcome=… total=… key=… phases… notes…".
void end(const QString& outcome);

bool isOpen();
const std::optional<Interval>& openInterval();
const std::optional<QString>& lastSummary();
std::optional<double> lastPasteMs();

void resetForTesting();

} // namespace StopLatency

} // namespace tolvane
