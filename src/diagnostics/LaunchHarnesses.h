#pragma once

#include "diagnostics/PerfProbe.h"
#include "diagnostics/SnapshotHarnesses.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace tolvane {

// The launch time: fixed when first read. Start-up reads it right after the test-run check.
QDateTime appLaunchDate();

namespace PerfSuite {

// What the launch measurement looks at. The windows live above this layer, so start-up hands in
// how to see them.
struct LaunchWindows {
    // Our icon is on screen in the desktop's tray; none when there is no tray to show it in.
    std::function<std::optional<bool>()> statusItemShown;
    // The settings window exists and is on screen.
    std::function<bool()> settingsWindowVisible;
    // Hides the settings window when there is one; it stays, hidden.
    std::function<void()> orderOutSettingsWindow;
    // The selected speech model is loaded.
    std::function<bool()> isSpeechModelResident;
    // The windows launch showed are on screen and have the focus (a window manager gives a new
    // window the focus as it maps it).
    std::function<bool()> windowsSettled;
};

// Starts the performance runs whose switches are set, in this order: the launch measurement
// ("QXPerfLaunch"), the clipboard seeding, the speech runs ("QXPerfSpeech"), the recording-start
// runs ("QXPerfRecStart"), the clipboard ingest runs ("QXPerfClipIngest"), the settings window's
// close 1 s later ("QXPerfCloseSettings") and the idle run ("QXPerfIdle"). Returns at once; the
// runs go on by themselves on the GUI thread. Once per process.
void startAtLaunch(LaunchWindows windows);

// The "firstCommit" mark at the loop's first sleep from now, then the watch of the other marks.
void startLaunchMeasurement();
// Polls every 5 ms for the tray icon, the settings window and the resident model, marking each
// the first time it is seen, until all three are or 120 s have passed; finishes 300 ms later.
QCoro::Task<> watchLaunchMilestones();

// Hides the settings window when there is one, then writes "qxperf settings closed".
void closeSettings();

} // namespace PerfSuite

} // namespace tolvane
