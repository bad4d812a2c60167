#include "speech/WhisperModelFolder.h"

#include "speech/CustomWhisperModel.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tolvane {

namespace {

void collectComplete(const QString& dirPath, QList<QUrl>& out)
{
    const QDir dir(dirPath);
    const auto entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(u'.'))
            continue;
        const QUrl url = QUrl::fromLocalFile(entry.absoluteFilePath());
        if (isCompleteModelFolder(url))
            out.append(url);
        collectComplete(entry.absoluteFilePath(), out);
    }
}

QString folderName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

} // namespace

QList<QUrl> completeModelFolders(const QUrl& root)
{
    QList<QUrl> out;
    if (QFileInfo(root.toLocalFile()).isDir())
        collectComplete(root.toLocalFile(), out);
    return out;
}

bool folderNameMatchesVariant(const QString& folderName, const QString& variant)
{
    if (folderName == variant)
        return true;
    static const QRegularExpression prefix(QStringLiteral("whisper[-_]"), QRegularExpression::CaseInsensitiveOption);
    const auto match = prefix.match(folderName);
    return match.hasMatch() && folderName.mid(match.capturedEnd()) == variant;
}

std::optional<WhisperModelFolder> WhisperModelFolder::locate(const QUrl& root, const std::optional<QString>& variant)
{
    const auto candidates = completeModelFolders(root);
    auto first = [&](const QString& v) -> std::optional<WhisperModelFolder> {
        for (const auto& url : candidates)
            if (folderNameMatchesVariant(folderName(url), v))
                return WhisperModelFolder { url, v };
        return std::nullopt;
    };
    const QString fallback = QStringLiteral("small.en");
    const QString defaultVariant = QStringLiteral("small.en_217MB");
    if (variant) {
        if (auto found = first(*variant))
            return found;
        if (*variant == defaultVariant)
            return first(fallback);
        return std::nullopt;
    }
    if (auto found = first(defaultVariant))
        return found;
    return first(fallback);
}

} // namespace tolvane
