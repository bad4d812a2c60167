#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace tolvane {

class UserDefaults;

// A Whisper model the user added: a folder of Core ML bundles, or a model-hub repository and variant.
// The list is kept under "speech.customModels" as compact JSON, the selection under
// "speech.customModelID".
struct CustomWhisperModel {
    enum class Source { folder, huggingFace };

    QString id;
    QString name;
    Source source = Source::folder;
    std::optional<QByteArray> folderBookmark;
    std::optional<QString> folderPath;
    std::optional<QString> hfRepo;
    std::optional<QString> hfVariant;
    QDateTime addedAt;

    bool operator==(const CustomWhisperModel&) const = default;

    static QList<CustomWhisperModel> loadAll(const UserDefaults& defaults);
    static void saveAll(const QList<CustomWhisperModel>& models, UserDefaults& defaults);
    static void upsert(const CustomWhisperModel& model, UserDefaults& defaults);
    static void remove(const QString& id, UserDefaults& defaults);
    static std::optional<QString> selectedID(const UserDefaults& defaults);
    static void setSelectedID(const std::optional<QString>& id, UserDefaults& defaults);

    // The stored form: a JSON array of objects; empty on any decoding failure.
    static QByteArray encode(const QList<CustomWhisperModel>& models);
    static std::optional<QList<CustomWhisperModel>> decode(const QByteArray& json);

    // The second line under the entry's name in the model lists.
    QString detailLabel() const;
};

// Linux has no security-scoped bookmarks: a folder's bookmark is its absolute path in UTF-8.
QByteArray makeFolderBookmark(const QString& absolutePath);
// The folder a bookmark names, or empty when it names none.
std::optional<QUrl> resolveFolderBookmark(const QByteArray& bookmark);

// The verdict of a check the Models page runs before adding a model.
struct ModelCheck {
    bool ok = false;
    QString message;
    QString suggestedVariant;
    // A folder that is usable as far as can be checked, but whose model family's tokenizer is
    // not on this computer yet: its first load fetches it, which needs the network.
    bool tokenizerMissing = false;
    bool operator==(const ModelCheck&) const = default;
};

inline constexpr const char* kWhisperBundles[] = { "MelSpectrogram", "AudioEncoder", "TextDecoder" };

ModelCheck validateCustomModelFolder(const QUrl& folder);
ModelCheck validateHuggingFaceModel(const QString& repository, const QString& variant);
// What follows the first "whisper-" (any case) in the folder's name, else the whole name.
QString variantFromFolderName(const QUrl& folder);
// Neither <bundle>.mlmodelc nor <bundle>.mlpackage is a folder inside `folder`.
bool isBundleMissing(const QString& bundle, const QUrl& folder);
// <bundle>.<extension> is a folder holding "model.mil", "coremldata.bin" or "weights".
bool bundleHasWeights(const QUrl& folder, const QString& bundle, const QString& extension);
// All three bundles are present with weights.
bool isCompleteModelFolder(const QUrl& folder);

} // namespace tolvane
