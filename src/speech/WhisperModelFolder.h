#pragma once

#include <QByteArray>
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

// The original model a variant's config.json comes from, "owner/name": its `_name_or_path` when
// that is such a name, otherwise told by the vocabulary size and the model width. Empty when
// neither tells.
QString whisperModelFamily(const QByteArray& configJson);
// A plain owner/name pair that cannot reach outside a folder it is joined to.
bool isWhisperFamilyName(const QString& family);
// Where the local engine keeps a model family's tokenizer under its tokenizer folder:
// <folder>/<owner>/<name>/tokenizer.json.
QString whisperTokenizerPath(const QString& tokenizerFolder, const QString& family);

// The files the local engine reads beside a model folder's bundles.
struct WhisperFolderFiles {
    QString configPath;           // config.json
    QString generationConfigPath; // generation_config.json
    QString family;               // the model family config.json names; it chooses the tokenizer
    bool operator==(const WhisperFolderFiles&) const = default;
};

struct LoadableFolderCheck {
    std::optional<WhisperFolderFiles> files; // set when the engine can load the folder
    QString problem;                         // otherwise the sentence naming what is missing
    // Loadable as far as can be told here, but its family's tokenizer is not on this computer:
    // the load fetches it from the model hub, which needs the network, and only then reads it.
    bool tokenizerMissing = false;
};

// The files the local engine needs beside each other: compiled bundles, each with its program
// and weight file, a config.json naming the model family and a generation_config.json (each file
// in the folder or, as a copied folder may have them, one level up). The engine checks this
// before it loads.
LoadableFolderCheck checkWhisperFolderFiles(const QString& folder);

// Whether the local engine can load `folder`: its files, then the load itself with the weights'
// bytes left unread, asked of the installed engine (every file the load parses, the weights
// bound to their declared shapes, the tokenizer from the tokenizer folder when it is there).
// Adding a folder, the readiness of the selected model and loading it all ask this, so a folder
// is never called usable that then fails to load for anything in its files. A verdict is kept
// while the files it read stay as they were: Home and a session's stop ask again and again. The
// tokenizer folder is the app's Models folder unless given.
LoadableFolderCheck checkLoadableWhisperFolder(const QString& folder);
LoadableFolderCheck checkLoadableWhisperFolder(const QString& folder, const QString& tokenizerFolder);

} // namespace tolvane
