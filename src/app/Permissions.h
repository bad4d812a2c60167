#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tolvane {

// The privacy permissions a session and the solo key need.
namespace Permissions {

struct Status {
    bool accessibility = false;
    bool microphone = false;
    bool screen = false;
    bool inputMonitoring = false;

    bool operator==(const Status&) const = default;
};

// Read fresh from the platform; never stored.
Status currentStatus();

// "Accessibility, Microphone, Screen Recording" (the missing ones, in that order), or none when
// all three are granted. Input Monitoring is never listed.
std::optional<QString> missingSummary(const Status& status);

// True when the microphone is allowed; asks only when the user never decided.
QCoro::Task<bool> requestMicrophone();

// Prompts where the system can, then opens the pane of the first missing permission.
void openFirstMissingPane(const Status& status);

// Starts a new instance of the app and quits this one, once the new one is on its way.
// Nothing happens in an automated test run.
void relaunch();

} // namespace Permissions

} // namespace tolvane
