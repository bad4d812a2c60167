/*
 * Times named intervals on the GUI thread. begin stores a label and a clock reading under a key,
 * and the three end variants lead to one local function that takes the entry out, turns the
 * difference into milliseconds and logs it. They differ only in when that function runs: at once,
 * through runOnMain or through runBeforeWaiting.
 */
#include "diagnostics/PerfProbe.h"

#include "app/Logger.h"
#include "app/MainThread.h"
#include "diagnostics/BeforeWaiting.h"
#include "diagnostics/PerfSuite.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <cassert>
#include <unistd.h>

namespace tolvane {

namespace {
struct Pending {
    QString label;
    double start = 0; // monotonic seconds
};

// GUI thread only, hence no lock.
QHash<QString, Pending>& pending()
{
    static QHash<QString, Pending> open;
    return open;
}

void end(const QString& key)
{
    assert(isMainThread());
    const auto found = pending().constFind(key);
    if (found == pending().constEnd())
        return;
    // Copied before the erase, which invalidates the iterator; label and start are still needed
    // below.
    const Pending interval = *found;
    pending().erase(found);
    // A start at 12.000 s and an end at 12.034 s print as "34.0".
    const double ms = (Platform::current().clock->monotonicSeconds() - interval.start) * 1000.0;
    const QString text = QStringLiteral("%1 %2 %3").arg(key, interval.label).arg(ms, 0, 'f', 1);
    logs::perf.info(QStringLiteral("qxperf ") + text);
    // Passed on without the prefix, since writeLine adds "qxperf " itself.
    if (PerfProbe::isEnabled())
        PerfSuite::writeLine(text);
}
} // namespace

bool PerfProbe::isEnabled()
{
    auto& d = UserDefaults::standard();
    return d.integerValue(QStringLiteral("QXPerfTabCycle")) >= 1 || d.integerValue(QStringLiteral("QXPerfPanel")) >= 1
        || PerfSuite::isMeasuring();
}

void PerfProbe::begin(const QString& key, const QString& label)
{
    assert(isMainThread());
    pending().insert(key, Pending { label, Platform::current().clock->monotonicSeconds() });
}

void PerfProbe::endNow(const QString& key) { end(key); }

void PerfProbe::endOnMainQueue(const QString& key)
{
    // The key is captured by value because the lambda can run after the caller's string is gone.
    runOnMain([key] { end(key); });
}

void PerfProbe::endBeforeWaiting(const QString& key)
{
    runBeforeWaiting([key] { end(key); });
}

void PerfProbe::resetForTesting() { pending().clear(); }

} // namespace tolvane
