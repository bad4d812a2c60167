#pragma once

#include "speech/TimedWord.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tolvane {

class UserDefaults;

// A session with no failure text, no captures and no speech (noise tags and blank-audio markers
// count as none) is empty. Pure. `stop` is asked while the words are cleaned; true throws
// CancelledError.
bool isSessionEmpty(const QList<TimedWord>& words, qint64 captureCount, const std::optional<QString>& transcriptionError,
    const std::function<bool()>& stop = {});

// Once per user (the flag "sessions.purgedEmpty.v1"), unless forced: removes the empty session
// folders under the sessions root on a worker, leaving alone any folder changed since this call,
// and, back on the GUI thread, tells the session lists when it removed any and sets the flag. A
// purge the quit cuts short leaves the flag unset. GUI thread. The future gives the number of
// folders removed.
QFuture<int> purgeEmptySessionsOnce(UserDefaults& defaults, bool force);

// What a purge beside the running app leaves alone, and when it stops.
struct PurgeBounds {
    // A folder modified at or after this is left alone: a session started meanwhile is empty
    // until its first write. None: every folder is judged.
    std::optional<QDateTime> keepChangedSince;
    // Asked between folders and while a document is read and judged: true ends the purge, and the
    // folder being judged is kept.
    std::function<bool()> stop;
};

// Removes the empty session folders directly under root. Only folders named like sessions and
// holding nothing but files the app writes there are judged; links are never followed; a folder
// holding a recording, or a document too large to read, is kept; the home, the Documents folder
// and "/" are never purged. Failures to remove are logged, not thrown. Any thread.
int purgeEmptySessionFolders(const QString& root, const PurgeBounds& bounds = {});

// Whether a folder name has the session form "yyyy-MM-dd'T'HH-mm-ss", optionally "-N".
bool isSessionFolderName(const QString& name);

inline constexpr const char* purgedEmptyKey = "sessions.purgedEmpty.v1";

} // namespace tolvane
