#include "diagnostics/PerfProbe.h"

#include "app/Logger.h"
#include "platform/UserDefaults.h"

namespace tolvane {

namespace {
void notAvailable(const QString& harness)
{
    logs::app.info(harness + QStringLiteral(" is set, but that harness is not available in this build"));
}
} // namespace

void PerfProbe::startPanelPerf()
{
    if (UserDefaults::standard().integerValue(QStringLiteral("QXPerfPanel")) > 0)
        notAvailable(QStringLiteral("QXPerfPanel"));
}

void PerfProbe::startTabCycle(const std::function<void(SettingsPage)>& /*select*/) { }

} // namespace tolvane
