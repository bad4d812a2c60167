/*
 * Names the app's data folders and creates private ones, working upwards recursively until it
 * meets a folder that exists.
 */
#include "app/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvane {

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString scrivoltSupportDirectory()
{
    return applicationSupportDirectory() + QStringLiteral("/Scrivolt");
}

bool makePrivateDirectory(const QString& path)
{
    // Cleaning drops a trailing slash; otherwise path() of "a/b/" would give "a/b" again instead
    // of the parent.
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    // At the root the parent equals the path, which ends the recursion.
    if (parent != clean && !QFileInfo(parent).isDir() && !makePrivateDirectory(parent))
        return false;
    if (!QDir().mkdir(clean, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QFileInfo(clean).isDir(); // another thread may have made it meanwhile
    return true;
}

} // namespace tolvane
