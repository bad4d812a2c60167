#pragma once

#include "platform/PermissionProbes.h"

namespace tolvane {

// There is no privacy database here: each permission is what the session would actually find.
// Accessibility and Input Monitoring: an X11 display with XTEST and XInput2 is reachable.
// Screen Recording: the root window can be read. Microphone: always allowed; a session start
// says when there is no microphone to record from.
class LinuxPermissionProbes final : public PermissionProbes {
public:
    bool accessibility() override;
    MicrophoneAccess microphone() override;
    bool screenRecording() override;
    bool inputMonitoring() override;

    QCoro::Task<bool> requestMicrophoneAccess() override;
    void requestScreenCaptureAccess() override { }
    void promptForAccessibility() override { }
    // No desktop offers privacy panes for these: logged only.
    void openPrivacyPane(PrivacyPane pane) override;
};

} // namespace tolvane
