#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace tolvane {

// A microphone the user can pick. For the length of a session the chosen one becomes the
// system's default input (the recorder always records the default) and its input volume may be
// lifted to 0.85; both are put back once when the session ends. What a session changed is also
// kept in the user defaults until it is put back, so that a launch after a crash can undo it.
// The system is asked without holding the GUI thread, one change at a time in the order asked.
// A write the system did not answer stays remembered (here and in the user defaults) and is put
// back once it answers again, or at the next launch, where it still shows the session's change.
struct AudioInputDevice {
    QString id; // persistent UID
    QString name;

    bool operator==(const AudioInputDevice&) const = default;

    static constexpr float kRaisedVolume = 0.85f;

    // Devices with input streams, sorted by name (case-insensitive, stable). Asks the system now.
    static std::vector<AudioInputDevice> inputDevices();
    // The same list as last seen, never waiting on the system: what the settings pages show. It
    // follows observeChanges.
    static std::vector<AudioInputDevice> knownInputDevices();
    // Follows the devices from now on, so that the first window to show them finds them known.
    static void startWatching();
    // Why a session could not record now, in the user's words; none when it can (or when the
    // system cannot tell, and the recorder's start says). Never holds the GUI thread, and an
    // audio server already found silent is not waited for again.
    static QCoro::Task<std::optional<QString>> missingInput();
    // Calls `changed` on the GUI thread whenever the list may have changed (a device plugged in or
    // out, the default input moved), for as long as `context` lives. Nothing without a platform.
    static void observeChanges(QObject* context, std::function<void()> changed);
    // An empty UID keeps the system default; the raise applies to whatever is then the default.
    // While a change of an earlier session is still to be put back, nothing new is changed.
    static QCoro::Task<> applySessionInput(QString uid, bool raiseVolume);
    // Puts back what the last apply changed; a second call does nothing. What the system does not
    // take for want of an answer stays remembered and is put back once it answers again.
    static QCoro::Task<> restoreSessionInput();
    // The same at a quit, when nothing waits for a later answer: the writes go at once and are
    // awaited at most `bound`; what is not answered by then is left to the next launch.
    static void restoreSessionInputBeforeExit(std::chrono::milliseconds bound);
    // At launch: puts back what a session of an earlier run changed and never restored, where
    // the system still shows the session's change (a default or a volume the user has set since
    // stays), and forgets it; a system that does not answer is asked again once it answers.
    static QCoro::Task<> restoreInterruptedSessionInput();
    // Whether a change of a session is still to be put back.
    static bool hasChangesToPutBack();

    static inline const QString noMicrophoneSentence = QStringLiteral("No microphone is connected.");
    static inline const QString serverNotAnsweringSentence = QStringLiteral("The audio server isn't answering.");

    // The user-defaults keys of a session's changes: {"previous", "session"} device UIDs, and
    // {"device", "element", "volume"} with the volume before the raise.
    static inline const QString switchedDefaultKey = QStringLiteral("audio.sessionInput.switchedDefault");
    static inline const QString raisedVolumeKey = QStringLiteral("audio.sessionInput.raisedVolume");
};

} // namespace tolvane
