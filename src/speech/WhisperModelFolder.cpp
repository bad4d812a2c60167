/*
 * Finds Whisper model folders on disk and decides whether one can be loaded. A search walks a tree
 * for complete folders and compares their names with a variant. A check goes from cheap to costly:
 * bundles, configuration files, then the engine's own verdict, and it stops at the first problem
 * with a sentence for the user. The model family read from config.json decides where the tokenizer
 * is expected. Engine verdicts are shared by all callers behind a mutex.
 */
#include "speech/WhisperModelFolder.h"

#include "platform/Platform.h"
#include "platform/WhisperEngine.h"
#include "speech/CustomWhisperModel.h"
#include "speech/WhisperTranscriber.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QRegularExpression>
#include <mutex>

namespace tolvane {

namespace {

// Goes depth first in name order, with a folder ahead of those inside it, so locate picks the same
// one each time. Dot folders are skipped, which keeps unfinished ".partial-" downloads out, and
// links are not followed, so a link cannot lead the walk in circles.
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
        // Descends into complete folders as well, so a model nested in another is also listed.
        collectComplete(entry.absoluteFilePath(), out);
    }
}

QString folderName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

constexpr qint64 kMaxConfigBytes = 16 * 1024 * 1024;

// A file of the model folder, or of its parent: the published layout keeps the configuration
// files beside the bundles, a copied folder may have them one level up.
QString configFile(const QString& modelFolder, const QString& name)
{
    const QDir folder(modelFolder);
    if (QFileInfo(folder.filePath(name)).isFile())
        return folder.filePath(name);
    // cleanPath drops a trailing slash. Without it "/m/x/" would give "/m/x" as its parent, not
    // "/m".
    const QString parent = QFileInfo(QDir::cleanPath(modelFolder)).absolutePath() + u'/' + name;
    return QFileInfo(parent).isFile() ? parent : QString();
}

QByteArray readSmall(const QString& path)
{
    QFile file(path);
    // An unreadable file and one over the limit both give empty bytes, which whisperModelFamily
    // turns into an empty family and the caller into a message. The size is tested before the
    // content is read into memory.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxConfigBytes)
        return {};
    return file.readAll();
}

// The first thing about the bundles that keeps the engine from loading them, or empty.
QString bundleProblem(const QString& folder)
{
    const QDir dir(folder);
    QStringList missing;
    QStringList packaged;
    QStringList incomplete;
    for (const char* bundle : kWhisperBundles) {
        const QString name = QLatin1String(bundle);
        const QString compiled = dir.filePath(name + QStringLiteral(".mlmodelc"));
        if (!QFileInfo(compiled).isDir()) {
            // A bundle present only as a package is kept apart from a missing one, because the
            // remedy differs: compile it rather than export it.
            if (QFileInfo(dir.filePath(name + QStringLiteral(".mlpackage"))).isDir())
                packaged.append(name);
            else
                missing.append(name);
        } else if (!QFileInfo(compiled + QStringLiteral("/model.mil")).isFile()
            || !QFileInfo(compiled + QStringLiteral("/weights/weight.bin")).isFile()) {
            incomplete.append(name);
        }
    }
    // Only one kind of problem is reported, missing bundles ahead of packaged ones and those ahead
    // of incomplete ones. With one bundle missing and another uncompiled, the user hears of the
    // missing one first.
    if (!missing.isEmpty())
        return QStringLiteral("Missing Core ML bundles: ") + missing.join(QStringLiteral(", "))
            + QStringLiteral(". Export a Whisper model (MelSpectrogram, AudioEncoder, TextDecoder).");
    if (!packaged.isEmpty())
        return QStringLiteral("Only compiled .mlmodelc bundles can run here, and %1 %2 only an .mlpackage. Compile the "
                              "model or pick another folder.")
            .arg(packaged.join(QStringLiteral(", ")), packaged.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    if (!incomplete.isEmpty())
        return QStringLiteral("The Core ML bundles look incomplete (no model.mil or weights/weight.bin in %1). Re-export "
                              "or pick another folder.")
            .arg(incomplete.join(QStringLiteral(", ")));
    return {};
}

// What the engine reads of a folder: each bundle's program, weight file and description, the
// two configuration files and the family's tokenizer (there or not).
QList<qint64> folderStamp(const QString& folder, const WhisperFolderFiles& files, const QString& tokenizer)
{
    QStringList paths;
    const QDir dir(folder);
    for (const char* bundle : kWhisperBundles) {
        const QString compiled = dir.filePath(QLatin1String(bundle) + QStringLiteral(".mlmodelc"));
        // metadata.json is not demanded by bundleProblem, but a change to it still makes the kept
        // verdict stale.
        for (const char* file : { "/model.mil", "/weights/weight.bin", "/metadata.json" })
            paths << compiled + QLatin1String(file);
    }
    paths << dir.filePath(QStringLiteral("generation_config.json")) << files.configPath << files.generationConfigPath
          << tokenizer;
    QList<qint64> stamp;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Each path adds two numbers. An absent file gives -1 and 0, which no existing file's size
        // can match, so a tokenizer that appears later changes the stamp.
        stamp << (info.exists() ? info.size() : -1) << (info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0);
    }
    return stamp;
}

// The engine's verdict on a folder, kept while the files it read are unchanged.
QString engineVerdict(WhisperEngine& engine, const QString& folder, const WhisperFolderFiles& files,
    const QString& tokenizerFolder)
{
    struct Verdict {
        const WhisperEngine* engine = nullptr;
        QList<qint64> stamp;
        QString problem;
    };
    static std::mutex mutex;
    static QHash<QString, Verdict> verdicts;
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The tokenizer folder is part of the key because the engine is given it too and may judge the
    // same model differently with another one.
    const QString key = path + u'\n' + tokenizerFolder;
    // Taken before the engine reads the files. If one changes meanwhile, the verdict is stored
    // under the old stamp, and the next call sees a difference and asks again.
    const QList<qint64> stamp = folderStamp(path, files, whisperTokenizerPath(tokenizerFolder, files.family));
    {
        const std::lock_guard lock(mutex);
        const auto kept = verdicts.constFind(key);
        // The engine's address is only compared, never followed, so an entry may outlive its
        // engine.
        if (kept != verdicts.cend() && kept->engine == &engine && kept->stamp == stamp)
            return kept->problem;
    }
    WhisperEngineConfiguration configuration;
    configuration.modelFolder = path;
    configuration.tokenizerFolder = tokenizerFolder;
    // The mutex is not held here, so a slow check does not block callers asking about other
    // folders. Two threads may check the same folder at once, and the later insert then replaces
    // the earlier.
    QString problem = engine.modelFolderProblem(configuration);
    const std::lock_guard lock(mutex);
    // A handful of folders are asked about; a long-lived process that met many starts afresh.
    if (verdicts.size() >= 64)
        verdicts.clear();
    // An empty problem is stored as well, so good folders are also spared a second check.
    verdicts.insert(key, Verdict { &engine, stamp, problem });
    return problem;
}

} // namespace

QList<QUrl> completeModelFolders(const QUrl& root)
{
    QList<QUrl> out;
    // A root that does not exist gives an empty list, not an error. The root itself is not tested,
    // only the folders below it.
    if (QFileInfo(root.toLocalFile()).isDir())
        collectComplete(root.toLocalFile(), out);
    return out;
}

bool folderNameMatchesVariant(const QString& folderName, const QString& variant)
{
    if (folderName == variant)
        return true;
    // Not anchored at the start, so a prefix before "whisper" is allowed:
    // "openai_whisper-small.en" leaves "small.en".
    static const QRegularExpression prefix(QStringLiteral("whisper[-_]"), QRegularExpression::CaseInsensitiveOption);
    const auto match = prefix.match(folderName);
    // The whole remainder must be equal, case included. "openai_whisper-small.en_217MB" therefore
    // does not match the variant "small.en".
    return match.hasMatch() && folderName.mid(match.capturedEnd()) == variant;
}

bool isWhisperFamilyName(const QString& family)
{
    // Anchored: "$" alone would also match before a final line break.
    static const QRegularExpression part(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9._-]*")));
    const QStringList parts = family.split(u'/');
    if (parts.size() != 2)
        return false;
    // The family becomes part of a file path in whisperTokenizerPath, so a part may not start with
    // a dot or contain "..". "openai/whisper-tiny" passes and "../x" does not.
    for (const QString& p : parts)
        if (!part.match(p).hasMatch() || p.contains(QStringLiteral("..")))
            return false;
    return true;
}

QString whisperTokenizerPath(const QString& tokenizerFolder, const QString& family)
{
    return tokenizerFolder + u'/' + family + QStringLiteral("/tokenizer.json");
}

QString whisperModelFamily(const QByteArray& configJson)
{
    QJsonParseError error {};
    // Broken or empty JSON gives an empty object. The lookups below then find nothing and the
    // family comes back empty.
    const QJsonObject config = QJsonDocument::fromJson(configJson, &error).object();
    const QString named = config.value("_name_or_path").toString();
    if (isWhisperFamilyName(named))
        return named;

    const int vocabulary = config.value("vocab_size").toInt();
    const int width = config.value("d_model").toInt();
    // This vocabulary size settles the family alone, without a look at the width.
    if (vocabulary == 51866)
        return QStringLiteral("openai/whisper-large-v3");
    // From here on 51864 means an English-only model and 51865 a multilingual one, and the width
    // gives the size.
    if (vocabulary != 51864 && vocabulary != 51865)
        return {};
    QString size;
    switch (width) {
    case 384: size = QStringLiteral("tiny"); break;
    case 512: size = QStringLiteral("base"); break;
    case 768: size = QStringLiteral("small"); break;
    case 1024: size = QStringLiteral("medium"); break;
    case 1280: size = QStringLiteral("large"); break;
    default: return {};
    }
    if (vocabulary == 51864) {
        // Every English-only model is below large.
        if (width == 1280)
            return {};
        // For example 51864 with width 768 gives "openai/whisper-small.en", while 51865 with the
        // same width gives "openai/whisper-small" below.
        return QStringLiteral("openai/whisper-%1.en").arg(size);
    }
    // Width 1280 is named "large-v2", so the "large" set in the switch does not reach the result.
    return QStringLiteral("openai/whisper-%1").arg(width == 1280 ? QStringLiteral("large-v2") : size);
}

LoadableFolderCheck checkWhisperFolderFiles(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return { std::nullopt, QStringLiteral("That path is not a folder.") };
    // Bundles are checked ahead of the configuration, so a folder that holds no model at all is
    // described by its missing bundles and not by a missing config.json.
    if (QString problem = bundleProblem(folder); !problem.isEmpty())
        return { std::nullopt, problem };
    WhisperFolderFiles files;
    files.configPath = configFile(folder, QStringLiteral("config.json"));
    if (files.configPath.isEmpty())
        return { std::nullopt,
            QStringLiteral("The folder has no config.json, so the Whisper model it was made from is unknown. Put the "
                           "model's config.json beside the bundles or pick another folder.") };
    files.family = whisperModelFamily(readSmall(files.configPath));
    if (files.family.isEmpty())
        return { std::nullopt,
            QStringLiteral("The folder's config.json does not say which Whisper model it was made from, so its "
                           "tokenizer is unknown. Use the config.json the model was exported with.") };
    files.generationConfigPath = configFile(folder, QStringLiteral("generation_config.json"));
    if (files.generationConfigPath.isEmpty())
        return { std::nullopt,
            QStringLiteral("The folder has no generation_config.json. Put the model's generation_config.json beside "
                           "the bundles or pick another folder.") };
    // Success is files being set, with an empty problem. Callers test files.
    return { files, {} };
}

LoadableFolderCheck checkLoadableWhisperFolder(const QString& folder)
{
    // Tokenizers are looked for under the Models folder, even when the model folder is a custom
    // one elsewhere.
    return checkLoadableWhisperFolder(folder, WhisperTranscriber::modelsFolderPath());
}

LoadableFolderCheck checkLoadableWhisperFolder(const QString& folder, const QString& tokenizerFolder)
{
    // Has to come first: the engine step needs the family and the configuration paths it finds.
    LoadableFolderCheck check = checkWhisperFolderFiles(folder);
    if (!check.files)
        return check;
    // Without an engine nothing reads the programs; a load then says that there is none.
    const std::shared_ptr<WhisperEngine> engine = Platform::isInstalled() ? Platform::current().whisper : nullptr;
    // The folder passes on its files alone here, and tokenizerMissing is not worked out.
    if (!engine)
        return check;
    if (QString problem = engineVerdict(*engine, folder, *check.files, tokenizerFolder); !problem.isEmpty())
        return { std::nullopt, problem };
    // An absent tokenizer is noted beside the files and is not a problem, so the folder still
    // counts as loadable.
    check.tokenizerMissing = !QFileInfo::exists(whisperTokenizerPath(tokenizerFolder, check.files->family));
    return check;
}

std::optional<WhisperModelFolder> WhisperModelFolder::locate(const QUrl& root, const std::optional<QString>& variant)
{
    // The tree is walked once, and the list serves both the first name and the fallback.
    const auto candidates = completeModelFolders(root);
    auto first = [&](const QString& v) -> std::optional<WhisperModelFolder> {
        for (const auto& url : candidates)
            if (folderNameMatchesVariant(folderName(url), v))
                return WhisperModelFolder { url, v };
        // A hit above carries the name that was searched for, so after a fallback the result says
        // small.en and not the variant requested.
        return std::nullopt;
    };
    const QString fallback = QStringLiteral("small.en");
    const QString defaultVariant = QStringLiteral("small.en_217MB");
    if (variant) {
        if (auto found = first(*variant))
            return found;
        // Only the default variant has a substitute. Another one that is absent gives none rather
        // than a different model.
        if (*variant == defaultVariant)
            return first(fallback);
        return std::nullopt;
    }
    // With no variant given, only these two names are tried. Other complete folders under the root
    // are not chosen.
    if (auto found = first(defaultVariant))
        return found;
    return first(fallback);
}

} // namespace tolvane
