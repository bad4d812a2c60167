/*
 * Keeps the user's own Whisper models as one JSON array in the user defaults, with the selected
 * model's id under a second key, and checks folders and repository names before they are used.
 * Each change loads the whole list, edits it and writes it all back, so nothing is cached between
 * calls. Decoding is all or nothing: one malformed entry rejects the entire list. The validators
 * store nothing; they return a verdict, a message and a variant name.
 */
#include "speech/CustomWhisperModel.h"

#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "speech/SpeechModelChoice.h"
#include "speech/WhisperModelFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace tolvane {

namespace {

constexpr auto kListKey = SettingsKeys::customModels;
constexpr auto kSelectionKey = SettingsKeys::customModelID;

// Stored dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateMsecs = 978307200000LL;

// Dividing by 1000.0 keeps the milliseconds as a fraction: one minute and 500 ms after the
// reference date gives 60.5. Earlier dates come out negative.
double toReferenceSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceDateMsecs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // A stored number past any date (another writer's, or damage) keeps its model: it reads as the
    // reference date instead of overflowing the milliseconds.
    constexpr double kFarthestSeconds = 1e14; // about three million years
    // Written as a negated comparison so that NaN, which fails every comparison, is caught too. At
    // the limit the product below is 1e17 ms, well inside 64 bits.
    if (!(std::abs(seconds) <= kFarthestSeconds))
        seconds = 0;
    // Rounding matters because a fraction such as 0.001 has no exact double, and truncation could
    // lose a millisecond on the way back.
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMsecs + qRound64(seconds * 1000.0), QTimeZone::utc());
}

// These spellings are the stored format: decode compares them exactly and rejects the list on any
// other, so changing one makes saved lists unreadable.
QString sourceName(CustomWhisperModel::Source source)
{
    return source == CustomWhisperModel::Source::folder ? QStringLiteral("folder") : QStringLiteral("huggingFace");
}

// Absent and null read as absent; a value of another type fails the whole list.
bool readOptionalString(const QJsonObject& object, const char* key, std::optional<QString>& out)
{
    const auto value = object.value(QLatin1String(key));
    // The output is left untouched here, so the caller has to pass in an empty optional for absent
    // to read as absent.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

QByteArray CustomWhisperModel::encode(const QList<CustomWhisperModel>& models)
{
    QJsonArray array;
    for (const auto& m : models) {
        QJsonObject o;
        o.insert("id", m.id);
        o.insert("name", m.name);
        o.insert("source", sourceName(m.source));
        // Unset optionals are left out instead of being written as null; decode reads both the
        // same way. The bookmark is raw bytes, which a JSON string cannot hold directly, hence
        // Base64.
        if (m.folderBookmark)
            o.insert("folderBookmark", QString::fromLatin1(m.folderBookmark->toBase64()));
        if (m.folderPath)
            o.insert("folderPath", *m.folderPath);
        if (m.hfRepo)
            o.insert("hfRepo", *m.hfRepo);
        if (m.hfVariant)
            o.insert("hfVariant", *m.hfVariant);
        o.insert("addedAt", toReferenceSeconds(m.addedAt));
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Returns no value for bad input, but an empty list for a valid empty array, so callers can tell
// the two apart.
std::optional<QList<CustomWhisperModel>> CustomWhisperModel::decode(const QByteArray& json)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<CustomWhisperModel> models;
    for (const auto& item : document.array()) {
        if (!item.isObject())
            return std::nullopt;
        const auto o = item.toObject();
        const auto id = o.value("id");
        const auto name = o.value("name");
        const auto source = o.value("source");
        const auto addedAt = o.value("addedAt");
        if (!id.isString() || !name.isString() || !source.isString() || !addedAt.isDouble())
            return std::nullopt;
        CustomWhisperModel m;
        m.id = id.toString();
        m.name = name.toString();
        if (source.toString() == u"folder")
            m.source = Source::folder;
        else if (source.toString() == u"huggingFace")
            m.source = Source::huggingFace;
        else
            return std::nullopt;
        std::optional<QString> bookmark;
        if (!readOptionalString(o, "folderBookmark", bookmark) || !readOptionalString(o, "folderPath", m.folderPath)
            || !readOptionalString(o, "hfRepo", m.hfRepo) || !readOptionalString(o, "hfVariant", m.hfVariant))
            return std::nullopt;
        if (bookmark) {
            // Strict decoding: by default Qt skips invalid characters and would return altered
            // bytes instead of an error.
            auto decoded = QByteArray::fromBase64Encoding(bookmark->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            m.folderBookmark = *decoded;
        }
        m.addedAt = fromReferenceSeconds(addedAt.toDouble());
        models.append(m);
    }
    return models;
}

// A missing entry and one that does not decode both come back as an empty list.
QList<CustomWhisperModel> CustomWhisperModel::loadAll(const UserDefaults& defaults)
{
    const auto data = defaults.typedData(kListKey);
    if (!data)
        return {};
    return decode(*data).value_or(QList<CustomWhisperModel> {});
}

void CustomWhisperModel::saveAll(const QList<CustomWhisperModel>& models, UserDefaults& defaults)
{
    defaults.set(kListKey, encode(models));
}

// A model with a known id is replaced in place and keeps its position in the list; a new one goes
// to the end.
void CustomWhisperModel::upsert(const CustomWhisperModel& model, UserDefaults& defaults)
{
    auto models = loadAll(defaults);
    auto it = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.id == model.id; });
    if (it != models.end())
        *it = model;
    else
        models.append(model);
    saveAll(models, defaults);
}

void CustomWhisperModel::remove(const QString& id, UserDefaults& defaults)
{
    auto models = loadAll(defaults);
    models.removeIf([&](const auto& m) { return m.id == id; });
    saveAll(models, defaults);
    // Clears the selection along with its model, so the stored id does not point at a removed
    // entry. Another model's selection is kept.
    if (selectedID(defaults) == id)
        defaults.remove(kSelectionKey);
}

// An empty stored string counts as no selection, matching setSelectedID, which removes the key
// instead of storing an empty id.
std::optional<QString> CustomWhisperModel::selectedID(const UserDefaults& defaults)
{
    const auto id = defaults.typedString(kSelectionKey);
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

void CustomWhisperModel::setSelectedID(const std::optional<QString>& id, UserDefaults& defaults)
{
    if (!id || id->isEmpty())
        defaults.remove(kSelectionKey);
    else
        defaults.set(kSelectionKey, *id);
}

// Missing repository parts show as a dash, so a model with only a variant reads "— ·
// small.en_217MB".
QString CustomWhisperModel::detailLabel() const
{
    if (source == Source::huggingFace)
        return hfRepo.value_or(QStringLiteral("\u2014")) + QStringLiteral(" \u00B7 ") + hfVariant.value_or(QStringLiteral("\u2014"));
    return folderPath.value_or(QStringLiteral("Local Core ML folder"));
}

// The bookmark is just the cleaned path in UTF-8: "/a/b/../c" is stored as "/a/c". The cleaning
// works on the text alone and does not consult the disk.
QByteArray makeFolderBookmark(const QString& absolutePath)
{
    return QDir::cleanPath(absolutePath).toUtf8();
}

std::optional<QUrl> resolveFolderBookmark(const QByteArray& bookmark)
{
    const QString path = QString::fromUtf8(bookmark);
    // Encoding the path again and comparing rejects bytes that are not valid UTF-8, since those
    // decode to replacement characters. Whether the folder still exists is not checked here.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.toUtf8() != bookmark)
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

QString variantFromFolderName(const QUrl& folder)
{
    const QString name = QFileInfo(folder.toLocalFile()).fileName();
    const auto at = name.indexOf(QLatin1String("whisper-"), 0, Qt::CaseInsensitive);
    if (at < 0)
        return name;
    // Skips the 8 characters of "whisper-", so "openai_whisper-small.en_217MB" gives
    // "small.en_217MB". A name without that text is returned whole.
    return name.mid(at + 8);
}

bool isBundleMissing(const QString& bundle, const QUrl& folder)
{
    const QDir dir(folder.toLocalFile());
    // Either form is enough, but it must be a directory; a plain file of that name still counts as
    // missing.
    return !QFileInfo(dir.filePath(bundle + ".mlmodelc")).isDir() && !QFileInfo(dir.filePath(bundle + ".mlpackage")).isDir();
}

bool bundleHasWeights(const QUrl& folder, const QString& bundle, const QString& extension)
{
    const QDir dir(QDir(folder.toLocalFile()).filePath(bundle + "." + extension));
    if (!QFileInfo(dir.path()).isDir())
        return false;
    // Any one of these entries is enough. Only their presence is tested, not their contents.
    for (const char* item : { "model.mil", "coremldata.bin", "weights" })
        if (QFileInfo::exists(dir.filePath(QLatin1String(item))))
            return true;
    return false;
}

// Each bundle is judged separately, so one folder may mix compiled and package forms.
bool isCompleteModelFolder(const QUrl& folder)
{
    for (const char* bundle : kWhisperBundles) {
        const QString name = QLatin1String(bundle);
        if (!bundleHasWeights(folder, name, "mlmodelc") && !bundleHasWeights(folder, name, "mlpackage"))
            return false;
    }
    return true;
}

ModelCheck validateCustomModelFolder(const QUrl& folder)
{
    const QString path = folder.toLocalFile();
    if (!QFileInfo(path).isDir())
        return { false, QStringLiteral("That path is not a folder."), QFileInfo(path).fileName() };
    // The verdict is the local engine's own: anything it could not load is refused here.
    const LoadableFolderCheck check = checkLoadableWhisperFolder(path);
    if (!check.files)
        return { false, check.problem, variantFromFolderName(folder) };
    // A missing tokenizer does not refuse the folder; it is passed along with the positive verdict
    // for the caller to handle.
    return { true, QStringLiteral("Ready to use."), variantFromFolderName(folder), check.tokenizerMissing };
}

// The checks run from the most basic fault to the most specific, and the first failure decides the
// message. The result carries the trimmed variant, not the text as typed.
ModelCheck validateHuggingFaceModel(const QString& repository, const QString& variant)
{
    const QString repo = repository.trimmed();
    const QString name = variant.trimmed();
    const QString repoHint = QStringLiteral("Use a Hugging Face repo id like %1.").arg(QLatin1String(kDefaultWhisperRepository));
    if (repo.isEmpty() || !repo.contains(u'/'))
        return { false, repoHint, name };
    if (name.isEmpty())
        return { false, QStringLiteral("Enter the model variant folder name (for example small.en_217MB)."), name };
    if (repo.size() > 200 || name.size() > 120)
        return { false, QStringLiteral("Repo or variant name is too long."), name.left(120) };
    // Both become folder names and download addresses: nothing may climb out of the Models folder.
    static const QRegularExpression part(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // The pattern allows dots, so "." and ".." would match it and have to be excluded by name.
    auto safePart = [](const QString& text) {
        return part.match(text).hasMatch() && text != u"." && text != u"..";
    };
    // split keeps empty parts, so "/name" fails on its empty owner and "a/b/c" fails on its count
    // of three.
    const auto repoParts = repo.split(u'/');
    if (repoParts.size() != 2 || !safePart(repoParts[0]) || !safePart(repoParts[1]))
        return { false, repoHint, name };
    if (!safePart(name))
        return { false,
            QStringLiteral("The variant folder name may only use letters, digits, dots, underscores and hyphens."), name };
    return { true, QStringLiteral("Ready to download."), name };
}

} // namespace tolvane
