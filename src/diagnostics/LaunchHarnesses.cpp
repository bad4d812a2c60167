#include "diagnostics/LaunchHarnesses.h"

#include "app/Logger.h"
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

void PerfProbe::startPanelPerf()
{
    if (UserDefaults::standard().integerValue(QStringLiteral("QXPerfPanel")) > 0)
        notAvailable(QStringLiteral("QXPerfPanel"));
}

bool PerfProbe::isEnabled() { return false; }

void PerfProbe::begin(const QString& /*label*/, const QString& /*detail*/) { }

void PerfProbe::endNow(const QString& /*label*/) { }

void PerfProbe::endOnMainQueue(const QString& /*label*/) { }

void PerfProbe::startTabCycle(const std::function<void(SettingsPage)>& /*select*/) { }

void SettingsSnapshotHarness::runIfRequested(const std::function<void(SettingsPage)>& /*select*/) { }

void PanelSnapshotHarness::start()
{
    if (UserDefaults::standard().typedString(QStringLiteral("QXSnapshotPanel")))
        notAvailable(QStringLiteral("QXSnapshotPanel"));
}

void OnboardingSnapshotHarness::runIfRequested(const std::function<void(int step)>& /*goToStep*/)
{
    if (UserDefaults::standard().typedString(QStringLiteral("QXOnboardingSnapshotDir")))
        notAvailable(QStringLiteral("QXOnboardingSnapshotDir"));
}

void VerifyNavHarness::start(const QString& /*outputFolder*/) { notAvailable(QStringLiteral("QXVerifyNav")); }

void PerfSuite::startAtLaunch()
{
    auto& d = UserDefaults::standard();
    for (const char* key : { "QXPerfLaunch", "QXPerfSpeech", "QXPerfRecStart", "QXPerfClipIngest", "QXPerfCloseSettings" }) {
        if (d.contains(QLatin1String(key)))
            notAvailable(QLatin1String(key));
    }
}

} // namespace tolvane
