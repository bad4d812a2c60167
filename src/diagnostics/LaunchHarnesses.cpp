#include "diagnostics/LaunchHarnesses.h"

#include "app/Logger.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SpeechRuns.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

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
}

} // namespace tolvane
