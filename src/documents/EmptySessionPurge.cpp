#include "documents/EmptySessionPurge.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/MainThread.h"
#include "documents/SessionDocument.h"
#include "documents/SessionWriter.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

namespace tolvane {

namespace {

// A folder that must never be treated as a sessions root.
bool isProtectedRoot(const QString& root)
{
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (canonical.isEmpty())
        return true;
    QStringList protectedPaths { QStringLiteral("/"), QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) };
    for (const QString& path : protectedPaths) {
        const QString other = QFileInfo(path).canonicalFilePath();
        if (!other.isEmpty() && other == canonical)
            return true;
    }
    return false;
}

bool holdsRecording(const QDir& folder)
{
    const QFileInfo audio(folder.filePath(QStringLiteral("audio.m4a")));
    return audio.isFile() && audio.size() > 0;
}

bool holdsPngFrame(const QDir& folder)
{
    const QDir frames(folder.filePath(QStringLiteral("frames")));
    if (!frames.exists())
        return false;
    const QFileInfoList items = frames.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    return std::any_of(items.begin(), items.end(),
        [](const QFileInfo& item) { return item.suffix().toLower() == QLatin1String("png"); });
}

// Whether every entry is a file the app writes into a session folder; anything else (a note the
// user put there, a link, a folder of theirs) keeps the folder.
bool holdsOnlyAppFiles(const QDir& folder)
{
    static const QStringList appFiles { QStringLiteral("session.md"), QStringLiteral("session.json"),
        QStringLiteral("sheet.png"), QStringLiteral("audio.m4a") };
    const auto filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    if (!QFileInfo(folder.path()).isReadable())
        return false;
    for (const QFileInfo& entry : folder.entryInfoList(filter)) {
        if (entry.isSymLink())
            return false;
        if (entry.isDir() && entry.fileName() == QLatin1String("frames")) {
            const QDir frames(entry.absoluteFilePath());
            if (!entry.isReadable())
                return false;
            for (const QFileInfo& frame : frames.entryInfoList(filter)) {
                if (frame.isSymLink() || !frame.isFile() || !SessionWriter::isFrameFileName(frame.fileName()))
                    return false;
            }
            continue;
        }
        if (!entry.isFile() || !appFiles.contains(entry.fileName()))
            return false;
    }
    return true;
}

bool isEmptySessionFolder(const QDir& folder)
{
    if (!holdsOnlyAppFiles(folder))
        return false;
    QFile file(folder.filePath(QStringLiteral("session.json")));
    if (file.open(QIODevice::ReadOnly)) {
        try {
            const SessionDocument document = SessionDocument::decode(file.readAll());
            return isSessionEmpty(document.words, document.groups.size(), document.transcriptionError)
                && !holdsRecording(folder);
        } catch (const std::exception&) {
            // Judged by its frames below.
        }
    }
    return !holdsPngFrame(folder) && !holdsRecording(folder);
}

} // namespace

bool isSessionFolderName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}(-[1-9]\\d*)?$"));
    return form.match(name).hasMatch();
}

bool isSessionEmpty(const QList<TimedWord>& words, qint64 captureCount, const std::optional<QString>& transcriptionError)
{
    if (transcriptionError && !transcriptionError->trimmed().isEmpty())
        return false;
    if (captureCount != 0)
        return false;
    return TimedWord::joinedText(words).trimmed().isEmpty();
}

int purgeEmptySessionFolders(const QString& root)
{
    if (isProtectedRoot(root))
        return 0;
    const QFileInfoList entries
        = QDir(root).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir() || !isSessionFolderName(entry.fileName()))
            continue;
        const QDir folder(entry.absoluteFilePath());
        if (!isEmptySessionFolder(folder))
            continue;
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(entry.absoluteFilePath().toStdString()), error);
        if (!error) {
            ++removed;
            continue;
        }
        const QString line = QStringLiteral("Couldn't purge empty session %1: %2")
                                 .arg(entry.fileName(), QString::fromStdString(error.message()));
        runOnMain([line] { logError(line); });
    }
    return removed;
}

int purgeEmptySessionsOnce(UserDefaults& defaults, bool force)
{
    const QString key = QLatin1String(purgedEmptyKey);
    if (!force && defaults.typedBool(key).value_or(false))
        return 0;
    int count = 0;
    try {
        count = purgeEmptySessionFolders(SessionsFolder::ensureRoot());
    } catch (const std::exception&) {
        // A root that cannot be made holds nothing to purge.
    }
    if (count > 0)
        Q_EMIT AppNotifier::shared().scrivoltSessionsChanged();
    defaults.set(key, true);
    return count;
}

} // namespace tolvane
