/*
 * Decides which folder sessions are saved in and creates folders for its callers. root tries the
 * override from the user defaults, then the picked folder, then the default, and ensureRoot
 * creates whatever root answers. A picked folder is cached once it resolves, and storing or
 * clearing the choice updates the setting and the cache together. The cache has no lock, so these
 * calls belong on one thread.
 */
#include "documents/SessionsFolder.h"

#include "app/AppError.h"
#include "app/Logger.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace tolvane {

namespace {

std::optional<QString>& accessed()
{
    // Empty means that no picked folder has been resolved yet, not that none is stored.
    static std::optional<QString> folder;
    return folder;
}

// The developer key, accepted only as a non-empty absolute path.
std::optional<QString> overrideRoot()
{
    const auto value = UserDefaults::standard().typedString(QLatin1String(SessionsFolder::rootOverrideKey));
    if (!value)
        return std::nullopt;
    if (!value->isEmpty() && QDir::isAbsolutePath(*value))
        return QDir::cleanPath(*value);
    static std::atomic_bool logged = false;
    // exchange answers the old value, so the message is logged once per run although root may be
    // asked many times.
    if (!logged.exchange(true))
        logs::session.error(QStringLiteral("Ignoring QXSessionsRoot: \"%1\" is not an absolute path.").arg(*value));
    return std::nullopt;
}

} // namespace

void createDirectories(const QString& path)
{
    std::error_code error;
    // The returned bool is also false for a folder that already exists, so failure is read from
    // the error code.
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    if (error) {
        throw AppError::posix(error.value(),
            QStringLiteral("Couldn't create the folder “%1”: %2")
                .arg(QFileInfo(path).fileName(), QString::fromStdString(error.message())));
    }
}

namespace SessionsFolder {

QString defaultRoot()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QDir(documents).filePath(QStringLiteral("Scrivolt/Sessions"));
}

QString root()
{
    if (const auto path = overrideRoot())
        return *path;
    if (const auto picked = resolveBookmark())
        return *picked;
    return defaultRoot();
}

QString ensureRoot()
{
    const QString path = root();
    createDirectories(path);
    return path;
}

std::optional<QString> resolveBookmark()
{
    // A cached folder is answered without another look at the disk.
    if (accessed())
        return accessed();
    const auto data = UserDefaults::standard().typedData(QLatin1String(bookmarkKey));
    if (!data)
        return std::nullopt;
    const QString path = QString::fromUtf8(*data);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    accessed() = QDir::cleanPath(path);
    return accessed();
}

void storeBookmark(const QString& folder)
{
    const QFileInfo info(folder);
    // Checked before anything changes, so a refused folder leaves the earlier choice as it was.
    if (!info.isAbsolute() || !info.isDir())
        throw AppError::posix(ENOTDIR, QStringLiteral("“%1” is not a folder.").arg(folder));
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    accessed().reset();
    UserDefaults::standard().set(QLatin1String(bookmarkKey), path.toUtf8());
    accessed() = path;
}

void clearBookmark()
{
    UserDefaults::standard().remove(QLatin1String(bookmarkKey));
    accessed().reset();
}

bool hasBookmark()
{
    // Asks the stored setting, not the cache, so it is true even while the picked folder can't be
    // found.
    return UserDefaults::standard().typedData(QLatin1String(bookmarkKey)).has_value();
}

std::optional<QString> accessedFolder()
{
    // Doesn't resolve anything: it stays empty until resolveBookmark or storeBookmark has
    // succeeded.
    return accessed();
}

} // namespace SessionsFolder

} // namespace tolvane
