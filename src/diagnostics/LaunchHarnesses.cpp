#include "diagnostics/LaunchHarnesses.h"

#include "app/Logger.h"
#include "diagnostics/IdleRun.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SpeechRuns.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {
void notAvailable(const QString& harness)
{
    logs::app.info(harness + QStringLiteral(" is set, but that harness is not available in this build"));
}
} // namespace

QDateTime appLaunchDate()
{
    static const QDateTime launched = Platform::current().clock->now();
    return launched;
}

void PerfSuite::startAtLaunch()
{
    auto& d = UserDefaults::standard();
    // A list of commas alone names no file and starts nothing.
    if (!PerfSuite::speechRunList().isEmpty())
        PerfSuite::runSpeechRuns();
    for (const char* key : { "QXPerfLaunch", "QXPerfRecStart", "QXPerfClipIngest", "QXPerfCloseSettings" }) {
        if (d.contains(QLatin1String(key)))
            notAvailable(QLatin1String(key));
    }
    if (const qint64 seconds = d.integerValue(QStringLiteral("QXPerfIdle")); seconds >= 1)
        measureIdle(int(std::min<qint64>(seconds, std::numeric_limits<int>::max())));
}

} // namespace tolvane
