#pragma once

#include "documents/SessionWriter.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

namespace tolvane {

// The session folder as the controller uses it: made at start, written at the end, removed when
// the session is cancelled or had nothing in it.
class SessionFiles {
public:
    virtual ~SessionFiles() = default;

    // Throws when the folder cannot be made.
    virtual QString makeSessionFolder(const QDateTime& startedAt) = 0;
    // `duration` is the session's length in seconds on the monotonic clock. The documents carry
    // the failure text; the paste text ends with it only when failureInPaste is set.
    virtual QCoro::Task<SessionWriter::Saved> write(QString directory, QDateTime started, QDateTime ended,
        double duration, QList<ExportGroup> groups, QList<TimedWord> words, std::optional<QString> model,
        std::optional<QString> transcriptionError, bool failureInPaste)
        = 0;
    // Errors are ignored.
    virtual void removeFolder(const QString& directory) = 0;
};

// The real one: SessionWriter under the sessions root.
class WriterSessionFiles final : public SessionFiles {
public:
    QString makeSessionFolder(const QDateTime& startedAt) override;
    QCoro::Task<SessionWriter::Saved> write(QString directory, QDateTime started, QDateTime ended,
        double duration, QList<ExportGroup> groups, QList<TimedWord> words, std::optional<QString> model,
        std::optional<QString> transcriptionError, bool failureInPaste) override;
    void removeFolder(const QString& directory) override;
};

} // namespace tolvane
