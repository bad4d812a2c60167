#include "diagnostics/SnapshotHarnesses.h"

#include "app/Logger.h"
#include "platform/UserDefaults.h"

namespace tolvane {

namespace {
void notAvailable(const QString& harness)
{
    logs::app.info(harness + QStringLiteral(" is set, but that harness is not available in this build"));
}
} // namespace

void SettingsSnapshotHarness::runIfRequested(const std::function<void(SettingsPage)>& /*select*/) { }

void VerifyNavHarness::start(const QString& /*outputFolder*/) { notAvailable(QStringLiteral("QXVerifyNav")); }

} // namespace tolvane
