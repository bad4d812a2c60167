#include "documents/EmptySessionPurge.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/Async.h"
#include "app/MainThread.h"
#include "app/QuitWatch.h"
#include "documents/SessionDocument.h"
#include "documents/SessionWriter.h"
#include "documents/StoredDocumentRead.h"
#include "documents/SessionsFolder.h"
#include "platform/Cancellation.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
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

bool isEmptySessionFolder(const QDir& folder, const std::function<bool()>& stop)
{
    if (!holdsOnlyAppFiles(folder))
        return false;
    const StoredDocumentRead read
        = readStoredDocument(folder.filePath(QStringLiteral("session.json")), storedDocumentMaxBytes, stop);
    switch (read.outcome) {
    case StoredDocumentRead::Outcome::read:
        // A document of hours is decoded and cleaned for seconds: the quit cuts that short too.
        try {
            const SessionDocument document = SessionDocument::decode(read.bytes, stop);
            return isSessionEmpty(document.words, document.groups.size(), document.transcriptionError, stop)
                && !holdsRecording(folder);
        } catch (const CancelledError&) {
            return false; // unjudged, kept
        } catch (const std::exception&) {
            // Judged by its frames below.
        }
        break;
    case StoredDocumentRead::Outcome::missing:
    case StoredDocumentRead::Outcome::failed:
        break;
    case StoredDocumentRead::Outcome::tooLarge: // holds something, unread
    case StoredDocumentRead::Outcome::notRegular:
    case StoredDocumentRead::Outcome::stopped:
        return false;
    }
    return !holdsPngFrame(folder) && !holdsRecording(folder);
}

// Made or changed since the purge began: a session of this run.
bool changedSince(const QString& path, const std::optional<QDateTime>& since)
{
    if (!since)
        return false;
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    return !modified.isValid() || modified >= *since;
}

// The earliest time a folder made from now on can carry: file times lag the clock (the kernel
// stamps them with its coarse clock, a tick behind, and FAT keeps them in two-second steps).
QDateTime earliestStampFromNow()
{
    return QDateTime::currentDateTimeUtc().addSecs(-2);
}

} // namespace

bool isSessionFolderName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}(-[1-9]\\d*)?$"));
    return form.match(name).hasMatch();
}

bool isSessionEmpty(const QList<TimedWord>& words, qint64 captureCount, const std::optional<QString>& transcriptionError,
    const std::function<bool()>& stop)
{
    if (transcriptionError && !transcriptionError->trimmed().isEmpty())
        return false;
    if (captureCount != 0)
        return false;
    return TimedWord::joinedText(words, stop).trimmed().isEmpty();
}

int purgeEmptySessionFolders(const QString& root, const PurgeBounds& bounds)
{
    if (isProtectedRoot(root))
        return 0;
    const QFileInfoList entries
        = QDir(root).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        if (bounds.stop && bounds.stop())
            break;
        if (entry.isSymLink() || !entry.isDir() || !isSessionFolderName(entry.fileName()))
            continue;
        if (changedSince(entry.absoluteFilePath(), bounds.keepChangedSince))
            continue;
        const QDir folder(entry.absoluteFilePath());
        if (!isEmptySessionFolder(folder, bounds.stop))
            continue;
        // Anything put into it while it was judged keeps it.
        if (changedSince(entry.absoluteFilePath(), bounds.keepChangedSince))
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

QFuture<int> purgeEmptySessionsOnce(UserDefaults& defaults, bool force)
{
    const QString key = QLatin1String(purgedEmptyKey);
    if (!force && defaults.typedBool(key).value_or(false))
        return QtFuture::makeReadyFuture(0);
    QString root;
    try {
        root = SessionsFolder::ensureRoot();
    } catch (const std::exception&) {
        // A root that cannot be made holds nothing to purge.
        defaults.set(key, true);
        return QtFuture::makeReadyFuture(0);
    }
    watchForTheQuit();
    // Judging thousands of documents held the launch for seconds: a worker judges them while the
    // app runs, and leaves alone what the app makes or changes meanwhile.
    PurgeBounds bounds;
    bounds.keepChangedSince = earliestStampFromNow();
    bounds.stop = [] { return applicationQuitting(); };
    QFuture<int> purging = runInBackground([root, bounds] { return purgeEmptySessionFolders(root, bounds); });
    return purging.then(QCoreApplication::instance(), [defaults = &defaults, key](int count) {
        // Cut short by the quit: the next launch purges again.
        if (applicationQuitting())
            return count;
        if (count > 0)
            Q_EMIT AppNotifier::shared().scrivoltSessionsChanged();
        defaults->set(key, true);
        return count;
    });
}

} // namespace tolvane
