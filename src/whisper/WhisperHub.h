#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane::whisper {

// The model hub's HTTP interface as far as model downloads need it: list a repository's files and
// fetch them. Every call blocks on an event loop of its own, so it belongs on a worker thread.
// Failures throw WhisperEngineError with a text the error-sentence rules can classify (network,
// time-out, disk space, not found); a cancelled call throws CancelledError.
class WhisperHub {
public:
    using Progress = std::function<void(double fraction)>;

    struct RepoFile {
        QString path; // relative to the repository's root, "/"-separated
        qint64 size = -1; // bytes; -1 when the listing gives none
        QByteArray sha256; // lower-case hex; empty when the listing gives none
    };

    static QString defaultEndpoint();

    // An empty or absent endpoint is the default one. The token, when given, is sent as a bearer
    // credential to the endpoint's own host only.
    WhisperHub(const std::optional<QString>& endpoint, std::optional<QString> token);

    // Time without any data after which a transfer counts as timed out.
    void setInactivityTimeout(int milliseconds) { m_inactivityMs = milliseconds; }

    // Every file of the repository's main revision, at any depth.
    std::vector<RepoFile> listFiles(const QString& repository, const CancelToken& cancel) const;

    // Downloads every file of the variant's folder into
    // <downloadBase>/<owner>/<name>/<folder> and answers that path. The files land in a hidden
    // temporary folder first and are moved into place only when all of them have their listed size
    // and checksum; after any failure nothing of the download remains.
    QString downloadVariant(const QString& repository, const QString& variant, const QString& downloadBase,
        const Progress& progress, const CancelToken& cancel) const;

    // Downloads one file of the repository to `destination` unless it is there already; the file
    // appears whole or not at all.
    void fetchFile(const QString& repository, const QString& path, const QString& destination,
        const CancelToken& cancel) const;

    // "owner/name", each part letters, digits, '-', '_' and '.', not starting with '.' nor holding "..".
    static bool isValidRepository(const QString& repository);
    // A variant or folder name: the same characters, no '/', at most 120 of them.
    static bool isValidVariant(const QString& variant);

    // The files of one page of the repository listing; throws when the page is not a JSON array.
    static std::vector<RepoFile> readListing(const QByteArray& page, const QString& repository);

    // The repository folder holding the variant: the one folder whose name is the variant's by the
    // whole-name rule of the Models folder. Throws with "No models found" or "Multiple models found".
    static QString variantFolder(const std::vector<RepoFile>& files, const QString& variant,
        const QString& repository);

private:
    QString m_endpoint;
    std::optional<QString> m_token;
    int m_inactivityMs = 60000;
};

} // namespace tolvane::whisper
