#pragma once

#include "speech/TimedWord.h"

#include <QList>
#include <QString>
#include <optional>

namespace tolvane {

class UserDefaults;

// A session with no failure text, no captures and no speech (noise tags and blank-audio markers
// count as none) is empty. Pure.
bool isSessionEmpty(const QList<TimedWord>& words, qint64 captureCount, const std::optional<QString>& transcriptionError);

// Once per user (the flag "sessions.purgedEmpty.v1"), unless forced: removes the empty session
// folders under the sessions root and tells the session lists when it removed any. GUI thread.
// Answers the number of folders removed.
int purgeEmptySessionsOnce(UserDefaults& defaults, bool force);

// Removes the empty session folders directly under root. Only folders named like sessions and
// holding nothing but files the app writes there are judged; links are never followed; a folder
// holding a recording is kept; the home, the Documents folder and "/" are never purged. Failures
// to remove are logged, not thrown.
int purgeEmptySessionFolders(const QString& root);

// Whether a folder name has the session form "yyyy-MM-dd'T'HH-mm-ss", optionally "-N".
bool isSessionFolderName(const QString& name);

inline constexpr const char* purgedEmptyKey = "sessions.purgedEmpty.v1";

} // namespace tolvane
