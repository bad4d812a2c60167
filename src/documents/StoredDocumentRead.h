#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace tolvane {

// What the app reads back of a document it stored (session.json) may have been replaced by
// anything: a pipe in its place blocked the read in open() until something wrote to it, and a
// link to a device would be read without end.
struct StoredDocumentRead {
    enum class Outcome {
        read,
        missing,
        notRegular, // a folder, a pipe, a device or a socket, or a link to one
        tooLarge,
        failed,
        stopped,
    };
    Outcome outcome = Outcome::failed;
    QByteArray bytes; // whole only when read

    bool isRead() const { return outcome == Outcome::read; }
};

// A session's document stays far below this even for a day of speech; the reader never holds
// more of one file.
inline constexpr qint64 storedDocumentMaxBytes = 64 * 1024 * 1024;

// Reads a regular file of at most maxBytes, never waiting to open it, asking `stop` between
// chunks. Anything else is refused unread. Any thread.
StoredDocumentRead readStoredDocument(const QString& path, qint64 maxBytes = storedDocumentMaxBytes,
    const std::function<bool()>& stop = {});

} // namespace tolvane
