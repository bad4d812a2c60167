/*
 * Reads permissions through the platform's probes, names the missing ones and leads the user to
 * grant them. A Status is a snapshot that may have aged, so code about to prompt asks the probes
 * again. Input Monitoring is read but leads to no prompt or pane here.
 */
#include "app/Permissions.h"

#include "app/MainThread.h"
#include "platform/Platform.h"
#include "platform/PermissionProbes.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QStringList>

namespace tolvane::Permissions {

namespace {
PermissionProbes& probes() { return *Platform::current().permissions; }
} // namespace

Status currentStatus()
{
    auto& p = probes();
    return Status {
        .accessibility = p.accessibility(),
        .microphone = p.microphone() == MicrophoneAccess::authorized,
        .screen = p.screenRecording(),
        .inputMonitoring = p.inputMonitoring(),
    };
}

std::optional<QString> missingSummary(const Status& status)
{
    QStringList missing;
    if (!status.accessibility)
        missing << QStringLiteral("Accessibility");
    if (!status.microphone)
        missing << QStringLiteral("Microphone");
    if (!status.screen)
        missing << QStringLiteral("Screen Recording");
    if (missing.isEmpty())
        return std::nullopt;
    return missing.join(QStringLiteral(", "));
}

QCoro::Task<bool> requestMicrophone()
{
    switch (probes().microphone()) {
    case MicrophoneAccess::authorized:
        co_return true;
    case MicrophoneAccess::denied:
        co_return false;
    // Only an undecided user is asked; the coroutine then waits for the answer.
    case MicrophoneAccess::notDetermined:
        break;
    }
    co_return co_await probes().requestMicrophoneAccess();
}

void openFirstMissingPane(const Status& status)
{
    auto& p = probes();
    // Stands outside the chain below, so Screen Recording is requested even when another
    // permission is missing and its pane is the one that opens.
    if (!status.screen && !p.screenRecording())
        p.requestScreenCaptureAccess();
    // At most one pane opens: with Accessibility and Microphone both missing, only the
    // Accessibility one.
    if (!status.accessibility) {
        if (!p.accessibility())
            p.promptForAccessibility();
        p.openPrivacyPane(PrivacyPane::accessibility);
    } else if (!status.microphone) {
        p.openPrivacyPane(PrivacyPane::microphone);
    } else if (!status.screen) {
        p.openPrivacyPane(PrivacyPane::screenCapture);
    }
}

void relaunch()
{
    if (isAutomatedTestRun())
        return;
    if (!Platform::current().workspace->relaunch())
        return; // the running instance stays
    // Queued, so the caller finishes its current work before the quit begins.
    runOnMain([] { QCoreApplication::quit(); });
}

} // namespace tolvane::Permissions
