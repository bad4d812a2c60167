/*
 * Answers permission queries from public fields that start out granted, so a test changes just
 * what it needs. Queries leave no entry in `calls`. Of the requests, only the microphone one
 * alters a later answer.
 */
#pragma once

#include "platform/PermissionProbes.h"

#include <QString>
#include <QStringList>

namespace tolvane::test {

// Permissions as a test sets them; records every request and pane, in order, in `calls`.
class FakePermissionProbes final : public PermissionProbes {
public:
    bool accessibilityGranted = true;
    MicrophoneAccess microphoneAccess = MicrophoneAccess::authorized;
    bool screenGranted = true;
    bool inputMonitoringGranted = true;
    bool userAllowsMicrophone = true; // the answer to a microphone request
    QStringList calls;

    bool accessibility() override { return accessibilityGranted; }
    MicrophoneAccess microphone() override { return microphoneAccess; }
    bool screenRecording() override { return screenGranted; }
    bool inputMonitoring() override { return inputMonitoringGranted; }

    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        calls << QStringLiteral("requestMicrophone");
        // Stored before the task ends, so microphone() agrees with the result the caller awaited:
        // a refusal gives denied and false.
        microphoneAccess = userAllowsMicrophone ? MicrophoneAccess::authorized : MicrophoneAccess::denied;
        co_return userAllowsMicrophone;
    }
    void requestScreenCaptureAccess() override { calls << QStringLiteral("requestScreenCapture"); }
    void promptForAccessibility() override { calls << QStringLiteral("promptAccessibility"); }
    void openPrivacyPane(PrivacyPane pane) override
    {
        // Whatever is neither of the two named panes is logged as screenCapture, so a new pane
        // needs its own branch.
        calls << (pane == PrivacyPane::accessibility ? QStringLiteral("open:accessibility")
                : pane == PrivacyPane::microphone    ? QStringLiteral("open:microphone")
                                                     : QStringLiteral("open:screenCapture"));
    }
};

} // namespace tolvane::test
