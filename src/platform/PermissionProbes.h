#pragma once

#include <QCoroTask>

namespace tolvane {

enum class MicrophoneAccess { notDetermined, authorized, denied };

// Which privacy pane of the system settings to open.
enum class PrivacyPane { accessibility, microphone, screenCapture };

// The system's answers about the four privacy permissions, each read fresh.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;

    virtual bool accessibility() = 0;
    virtual MicrophoneAccess microphone() = 0;
    virtual bool screenRecording() = 0;
    virtual bool inputMonitoring() = 0;

    // Asks the user for the microphone when that was never decided; answers the decision.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    // Lets the system register the app for screen recording (it may prompt).
    virtual void requestScreenCaptureAccess() = 0;
    // Asks the system to prompt for Accessibility trust.
    virtual void promptForAccessibility() = 0;
    virtual void openPrivacyPane(PrivacyPane pane) = 0;
};

} // namespace tolvane
