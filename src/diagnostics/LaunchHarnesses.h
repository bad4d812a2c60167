#pragma once

#include "diagnostics/PerfProbe.h"
#include "diagnostics/SnapshotHarnesses.h"

#include <QDateTime>
#include <QString>

namespace tolvane {

// The launch time: fixed when first read. Start-up reads it right after the test-run check.
QDateTime appLaunchDate();

namespace PerfSuite {
// Starts the performance runs whose switches are set ("QXPerfLaunch", "QXPerfSpeech",
// "QXPerfRecStart", "QXPerfClipIngest", "QXPerfCloseSettings", "QXPerfIdle").
void startAtLaunch();
} // namespace PerfSuite

} // namespace tolvane
