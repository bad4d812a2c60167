#pragma once

#include "documents/SessionWriter.h"
#include "input/SessionKeyMonitor.h"
#include "input/SessionTones.h"

#include <QCoroTask>
#include <QList>
#include <functional>
#include <optional>

namespace tolvane {

class AppSettings;
class ChromeHost;
class OverlayController;

// The session's markup: marks, selections, capture groups and the capture chain. The session's
// event monitor hands it the pointer and the keys directly; the controller drives the session's
// side (reset, stop, groups) and answers the monitor's questions about the session itself.
class SessionMarkupPort : public SessionMarkupInput {
public:
    // What the markup reads from, and asks of, the controller that owns it. The pointers live as
    // long as the controller.
    struct Session {
        OverlayController* overlay = nullptr;
        ChromeHost* chrome = nullptr;
        SessionKeyMonitor* monitor = nullptr;
        // The default tool and ink, read at once and written when the user picks others.
        AppSettings* settings = nullptr;
        std::function<bool()> isRecording;
        std::function<bool()> isIdle;
        // The running session's folder; none between sessions.
        std::function<std::optional<QString>()> folder;
        // Seconds from the session start (monotonic).
        std::function<double()> secondsSinceStart;
        std::function<void(SessionTones::Tone tone)> playTone;
        std::function<void(const QString& message)> setLastError;
    };

    // Called once by the controller that owns this markup.
    virtual void attach(Session) { }

    // A new session: no marks, no groups, the caret on.
    virtual void resetForSession() = 0;
    // A cancelled or discarded session: queued captures dropped, groups and marks gone.
    virtual void clearSession() = 0;
    // Termination: queued captures dropped, nothing else touched.
    virtual void abandonCaptures() = 0;
    // The stop: the open text and the last marks become the last group, every queued capture is
    // awaited, and a fallback group is taken when marks are left and no group exists.
    virtual QCoro::Task<> settleForStop() = 0;
    virtual QList<ExportGroup> exportGroups() const = 0;
    // The session is written and delivered: its groups let go of their pictures (nothing reads
    // them again; the frames stay on disk).
    virtual void releasePictures() { }
    virtual int captureCount() const = 0;
    // One 0.1 s clock tick for the caret of the text being typed.
    virtual void tickCaret() = 0;

    // Runs when the number of committed groups changes.
    std::function<void()> onCaptureCountChanged;
};

} // namespace tolvane
