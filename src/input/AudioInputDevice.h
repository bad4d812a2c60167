#pragma once

#include <QString>
#include <functional>
#include <vector>

class QObject;

namespace tolvane {

// A microphone the user can pick. For the length of a session the chosen one becomes the
// system's default input (the recorder always records the default) and its input volume may be
// lifted to 0.85; both are put back once when the session ends. What a session changed is also
// kept in the user defaults until it is put back, so that a launch after a crash can undo it.
struct AudioInputDevice {
    QString id; // persistent UID
    QString name;

    bool operator==(const AudioInputDevice&) const = default;

    static constexpr float kRaisedVolume = 0.85f;

    // Devices with input streams, sorted by name (case-insensitive, stable).
    static std::vector<AudioInputDevice> inputDevices();
    // Calls `changed` on the GUI thread whenever the list may have changed (a device plugged in or
    // out, the default input moved), for as long as `context` lives. Nothing without a platform.
    static void observeChanges(QObject* context, std::function<void()> changed);
    // An empty UID keeps the system default; the raise applies to whatever is then the default.
    static void applySessionInput(const QString& uid, bool raiseVolume);
    // Puts back what the last apply changed; a second call does nothing.
    static void restoreSessionInput();
    // At launch: puts back what a session of an earlier run changed and never restored, where
    // the system still shows the session's change (a default or a volume the user has set since
    // stays), and forgets it.
    static void restoreInterruptedSessionInput();

    // The user-defaults keys of a session's changes: {"previous", "session"} device UIDs, and
    // {"device", "element", "volume"} with the volume before the raise.
    static inline const QString switchedDefaultKey = QStringLiteral("audio.sessionInput.switchedDefault");
    static inline const QString raisedVolumeKey = QStringLiteral("audio.sessionInput.raisedVolume");
};

} // namespace tolvane
