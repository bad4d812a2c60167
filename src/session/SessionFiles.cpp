/*
 * Passes session folder creation and writing on to SessionWriter, and deletes a folder with
 * everything in it through QDir.
 */
#include "session/SessionFiles.h"

#include <QDir>

namespace tolvane {

QString WriterSessionFiles::makeSessionFolder(const QDateTime& startedAt)
{
    return SessionWriter::makeSessionFolder(startedAt);
}

QCoro::Task<SessionWriter::Saved> WriterSessionFiles::write(QString directory, QDateTime started, QDateTime ended,
    double duration, QList<ExportGroup> groups, QList<TimedWord> words, std::optional<QString> model,
    std::optional<QString> transcriptionError, bool failureInPaste)
{
    co_return co_await SessionWriter::writeAsync(std::move(directory), std::move(started), std::move(ended), duration,
        std::move(groups), std::move(words), std::move(model), std::move(transcriptionError), failureInPaste);
}

void WriterSessionFiles::removeFolder(const QString& directory)
{
    // QDir takes an empty path as the current directory, so without this test an unset folder
    // would delete that one instead.
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
}

} // namespace tolvane
