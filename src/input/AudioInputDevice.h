#pragma once

#include <QString>
#include <vector>

namespace tolvane {

// A microphone the user can pick. For the length of a session the chosen one becomes the
// system's default input (the recorder always records the default) and its input volume may be
// lifted to 0.85; both are put back once when the session ends.
struct AudioInputDevice {
    QString id; // persistent UID
    QString name;

    bool operator==(const AudioInputDevice&) const = default;

    static constexpr float kRaisedVolume = 0.85f;

    // Devices with input streams, sorted by name (case-insensitive, stable).
    static std::vector<AudioInputDevice> inputDevices();
    // An empty UID keeps the system default; the raise applies to whatever is then the default.
    static void applySessionInput(const QString& uid, bool raiseVolume);
    // Puts back what the last apply changed; a second call does nothing.
    static void restoreSessionInput();
};

} // namespace tolvane
