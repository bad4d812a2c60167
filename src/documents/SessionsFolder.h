#pragma once

#include <QString>
#include <optional>

namespace tolvane {

// Where sessions are saved: the developer key "QXSessionsRoot" when it holds an absolute path,
// else the folder the user picked (remembered under "sessions.bookmark"), else
// "Scrivolt/Sessions" in the Documents folder. Paths are absolute folder paths. GUI thread only.
namespace SessionsFolder {

// The root; never fails and creates nothing.
QString root();
// The root, created with its parents when missing; throws AppError.
QString ensureRoot();
// "Scrivolt/Sessions" in the user's Documents folder.
QString defaultRoot();

// The picked folder, while it exists; the stored choice is kept when it does not (a later call
// tries again).
std::optional<QString> resolveBookmark();
// Remembers a folder the user picked as the root; throws AppError when it is not a folder.
void storeBookmark(const QString& folder);
// Forgets the picked folder; the root falls back to the default.
void clearBookmark();
// Whether the user has picked a folder.
bool hasBookmark();

// The picked folder currently in use, if any.
std::optional<QString> accessedFolder();

inline constexpr const char* bookmarkKey = "sessions.bookmark";
inline constexpr const char* rootOverrideKey = "QXSessionsRoot";

} // namespace SessionsFolder

// Creates the folder and its parents (an existing folder is fine); throws AppError with errno.
void createDirectories(const QString& path);

} // namespace tolvane
