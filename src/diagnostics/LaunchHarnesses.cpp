#include "diagnostics/LaunchHarnesses.h"

#include "app/Logger.h"
#include "app/MainThread.h"
#include "diagnostics/BeforeWaiting.h"
#include "diagnostics/ClipboardIngestRun.h"
#include "diagnostics/IdleRun.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/RecordingStartRun.h"
#include "diagnostics/SpeechRuns.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <limits>

namespace tolvane {

QDateTime appLaunchDate()
{
    static const QDateTime launched = Platform::current().clock->now();
    return launched;
}

namespace PerfSuite {

namespace {

LaunchWindows& launchWindows()
{
    static LaunchWindows windows;
    return windows;
}

UserDefaults& defaults() { return *Platform::current().defaults; }

double mediaNow() { return Platform::current().clock->monotonicSeconds(); }

constexpr double kMilestoneDeadline = 120; // seconds
constexpr double kPollMs = 5;
constexpr double kAfterLastMilestoneMs = 300;
constexpr int kCloseSettingsAfterMs = 1000;

} // namespace

void startAtLaunch(LaunchWindows windows)
{
    launchWindows() = std::move(windows);
    UserDefaults& d = defaults();
    if (d.boolValue(QStringLiteral("QXPerfLaunch")))
        startLaunchMeasurement();
    seedClipboard();
    // Each run goes on by itself; nothing here waits for it. A list of commas alone names no file.
    if (!speechRunList().isEmpty())
        runSpeechRuns(launchWindows().windowsSettled);
    if (d.integerValue(QStringLiteral("QXPerfRecStart")) > 0)
        runRecStart();
    if (const qint64 ingest = d.integerValue(QStringLiteral("QXPerfClipIngest")); ingest > 0)
        runClipIngest(int(std::min<qint64>(ingest, std::numeric_limits<int>::max())));
    if (d.boolValue(QStringLiteral("QXPerfCloseSettings")))
        runOnMainAfter(kCloseSettingsAfterMs, [] { closeSettings(); });
    if (const qint64 idle = d.integerValue(QStringLiteral("QXPerfIdle")); idle >= 1)
        measureIdle(int(std::min<qint64>(idle, std::numeric_limits<int>::max())));
}

void startLaunchMeasurement()
{
    // Qt calls a window exposed before its first frame is painted: the watch looks from the first
    // commit on, so no window is marked seen before it can have been.
    runBeforeWaiting([] {
        logLaunchMark(QStringLiteral("firstCommit"));
        watchLaunchMilestones();
    });
}

QCoro::Task<> watchLaunchMilestones()
{
    const double deadline = mediaNow() + kMilestoneDeadline;
    bool menuBarSeen = false;
    bool settingsSeen = false;
    bool modelSeen = false;
    while (mediaNow() < deadline && !(menuBarSeen && settingsSeen && modelSeen)) {
        // Looked up at every poll: a test or start-up may hand in new ones.
        const LaunchWindows& windows = launchWindows();
        if (!menuBarSeen && windows.statusItemShown) {
            if (const std::optional<bool> shown = windows.statusItemShown(); !shown) {
                // Without a tray nothing can show the icon, and whether it "shows" means nothing.
                logs::app.info(QStringLiteral("QXPerfLaunch: no system tray, so no menubarReady mark"));
                menuBarSeen = true;
            } else if (*shown) {
                logLaunchMark(QStringLiteral("menubarReady"));
                menuBarSeen = true;
            }
        }
        if (!settingsSeen && windows.settingsWindowVisible && windows.settingsWindowVisible()) {
            logLaunchMark(QStringLiteral("settingsVisible"));
            settingsSeen = true;
        }
        if (!modelSeen && windows.isSpeechModelResident && windows.isSpeechModelResident()) {
            logLaunchMark(QStringLiteral("modelReady"));
            writeLine(QStringLiteral("launch footprintModelReady %1").arg(footprintMB(), 0, 'f', 1));
            modelSeen = true;
        }
        co_await sleepMs(kPollMs);
    }
    co_await sleepMs(kAfterLastMilestoneMs);
    finish();
}

void closeSettings()
{
    if (const auto& orderOut = launchWindows().orderOutSettingsWindow)
        orderOut();
    writeLine(QStringLiteral("settings closed"));
}

} // namespace PerfSuite

} // namespace tolvane
