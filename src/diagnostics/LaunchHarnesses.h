#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

namespace tolvane {

// The launch time: fixed when first read. Start-up reads it right after the test-run check.
QDateTime appLaunchDate();

// The developer harnesses start-up calls. The panels they measure and snapshot are not built
// yet, so a harness whose key is set only logs that it cannot run.
namespace PerfProbe {
// The clipboard-panel timing run, when "QXPerfPanel" is above 0.
void startPanelPerf();
} // namespace PerfProbe

namespace PanelSnapshotHarness {
// The clipboard-panel snapshot run, when the string "QXSnapshotPanel" exists.
void start();
} // namespace PanelSnapshotHarness

namespace OnboardingSnapshotHarness {
// The onboarding snapshot run, when the string "QXOnboardingSnapshotDir" exists; it walks the
// steps through goToStep (a step's raw value). Not built yet: it only logs that it cannot run.
void runIfRequested(const std::function<void(int step)>& goToStep);
} // namespace OnboardingSnapshotHarness

namespace VerifyNavHarness {
// The navigation harness's first step, writing into outputFolder.
void start(const QString& outputFolder);
} // namespace VerifyNavHarness

namespace PerfSuite {
// Starts the performance runs whose switches are set ("QXPerfLaunch", "QXPerfSpeech",
// "QXPerfRecStart", "QXPerfClipIngest", "QXPerfCloseSettings").
void startAtLaunch();
} // namespace PerfSuite

} // namespace tolvane
