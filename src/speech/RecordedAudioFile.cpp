/*
 * Looks a path up through QFileInfo, testing existence first because isFile is false for a missing
 * path too; the error names the file without its folder.
 */
#include "speech/RecordedAudioFile.h"

#include "app/AppError.h"

#include <QFileInfo>
#include <cerrno>

namespace tolvane {

std::optional<qint64> recordedAudioFileSize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw AppError::posix(ENOENT, QStringLiteral("The audio file “%1” doesn’t exist.").arg(info.fileName()));
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

} // namespace tolvane
