#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace tolvane {

// A downloaded Whisper variant's folder under the Models folder.
struct WhisperModelFolder {
    QUrl url;
    QString variant; // the variant the folder was found for

    bool operator==(const WhisperModelFolder&) const = default;

    // The complete folder under `root` for the variant; without a variant, the default small.en model.
    static std::optional<WhisperModelFolder> locate(const QUrl& root, const std::optional<QString>& variant);
};

// Every complete model folder under `root`, at any depth, hidden entries and symbolic links skipped,
// in a stable (sorted, depth-first) order.
QList<QUrl> completeModelFolders(const QUrl& root);

// Whether a folder name is the folder of `variant`: the name itself, or the text after its first
// "whisper-" or "whisper_" (any case). "tiny" is not the folder of "…whisper-tiny.en".
bool folderNameMatchesVariant(const QString& folderName, const QString& variant);

} // namespace tolvane
