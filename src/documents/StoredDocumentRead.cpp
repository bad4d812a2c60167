#include "documents/StoredDocumentRead.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

constexpr qint64 chunkBytes = 1024 * 1024;

StoredDocumentRead outcome(StoredDocumentRead::Outcome o) { return StoredDocumentRead { o, {} }; }

bool absent(int error) { return error == ENOENT || error == ENOTDIR; }

} // namespace

StoredDocumentRead readStoredDocument(const QString& path, qint64 maxBytes, const std::function<bool()>& stop)
{
    using Outcome = StoredDocumentRead::Outcome;
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened: opening a device may already do something.
    struct stat looked {};
    if (::stat(native.constData(), &looked) != 0)
        return outcome(absent(errno) ? Outcome::missing : Outcome::failed);
    if (!S_ISREG(looked.st_mode))
        return outcome(Outcome::notRegular);
    if (looked.st_size > maxBytes)
        return outcome(Outcome::tooLarge);

    // Without waiting, in case a pipe took the file's place since; then the file opened is the one
    // looked at.
    int fd = -1;
    do
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return outcome(absent(errno) ? Outcome::missing : Outcome::failed);
    const auto closing = [fd] { ::close(fd); };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        closing();
        return outcome(Outcome::failed);
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
        closing();
        return outcome(Outcome::notRegular);
    }
    if (opened.st_size > maxBytes) {
        closing();
        return outcome(Outcome::tooLarge);
    }

    // The size looked at, and one byte more: the end, or a file that grew since (read on, up to
    // one byte past the bound).
    const qint64 expected = opened.st_size;
    const qint64 limit = maxBytes + 1;
    QByteArray bytes;
    bytes.reserve(qsizetype(expected + 1));
    while (true) {
        if (stop && stop()) {
            closing();
            return outcome(Outcome::stopped);
        }
        const qsizetype at = bytes.size();
        const qint64 want = at < expected ? std::min(chunkBytes, expected - at)
            : at == expected              ? 1
                                          : std::min(chunkBytes, limit - at);
        bytes.resize(at + qsizetype(want));
        ssize_t got = -1;
        do
            got = ::read(fd, bytes.data() + at, size_t(want));
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            closing();
            return outcome(Outcome::failed);
        }
        bytes.resize(at + qsizetype(got));
        if (got == 0)
            break;
        if (bytes.size() > maxBytes) {
            closing();
            return outcome(Outcome::tooLarge);
        }
    }
    closing();
    return StoredDocumentRead { Outcome::read, std::move(bytes) };
}

} // namespace tolvane
