#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>

namespace tolvane {

enum class SettingsPage : std::uint8_t;

// The launch time: fixed when first read. Start-up reads it right after the test-run check.
QDateTime appLaunchDate();

// The developer harnesses start-up calls. The panels they measure and snapshot are not built
// yet, so a harness whose key is set only logs that it cannot run.
namespace PerfProbe {
// The clipboard-panel timing run, when "QXPerfPanel" is above 0.
void startPanelPerf();

// Developer timing intervals by label. Stand-ins until the measured runs are built: nothing is
// enabled and nothing is recorded.
bool isEnabled();
void begin(const QString& label, const QString& detail);
void endNow(const QString& label);
void endOnMainQueue(const QString& label);
// Steps through the settings pages with the selector, once per process, when the tab-cycle key
// is set. Stand-in: does nothing.
void startTabCycle(const std::function<void(SettingsPage)>& select);
} // namespace PerfProbe

namespace SettingsSnapshotHarness {
// Selects pages with the selector and writes their pictures, once per process, when the
// snapshot key is set. Stand-in: does nothing.
void runIfRequested(const std::function<void(SettingsPage)>& select);
} // namespace SettingsSnapshotHarness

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
