#pragma once

#include <QString>
#include <optional>

namespace tolvane {

// The size in bytes of a session's audio file, or none when the file system gives no size (not
// a regular file). A file that does not exist fails with the file system's error (AppError).
std::optional<qint64> recordedAudioFileSize(const QString& path);

// Below this size an audio file that comes with almost no samples holds no speech.
inline constexpr qint64 kEmptyAudioFileBytes = 2048;

} // namespace tolvane
