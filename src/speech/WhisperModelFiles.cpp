// The Whisper transcriber's model files on disk: the Models folder, downloads, removal.
#include "speech/WhisperTranscriber.h"

#include "app/AppError.h"
#include "app/AppPaths.h"
#include "app/Async.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/SharedDownloads.h"
#include "speech/SpeechModelChoice.h"

#include <QCoroFuture>
#include <QDir>
#include <cerrno>

namespace tolvane {

namespace {
const QString kDefaultVariant = QStringLiteral("small.en_217MB");
const QString kFallbackVariant = QStringLiteral("small.en");

// Goes by the wording of the error, case included. If the engine's messages change, downloadModel
// stops trying the fallback name and passes the failure on.
bool isMissingVariantFailure(const QString& description)
{
    return description.contains(QLatin1String("No models found"))
        || description.contains(QLatin1String("Multiple models found"));
}
} // namespace

// Only builds the path and creates nothing, so lookups and removal can use it without leaving an
// empty folder behind.
QString WhisperTranscriber::modelsFolderPath()
{
    return scrivoltSupportDirectory() + QStringLiteral("/Models");
}

QString WhisperTranscriber::modelsFolder()
{
    const QString path = modelsFolderPath();
    if (!makePrivateDirectory(path)) {
        // errno may still be 0 when the folder could not be made, and EACCES then stands in so
        // that the error carries a real code.
        const int code = errno != 0 ? errno : EACCES;
        throw AppError::posix(code, QStringLiteral("Couldn’t create the models folder “%1”.").arg(path));
    }
    return path;
}

std::optional<WhisperModelFolder> WhisperTranscriber::localModelFolder(const WhisperSource& source)
{
    std::optional<WhisperModelFolder> folder;
    // A custom folder is taken where it is, without a search or a name match. A named variant is
    // looked up below the Models folder.
    if (const auto* custom = source.asFolder())
        folder = WhisperModelFolder { custom->url, custom->label };
    else
        folder = WhisperModelFolder::locate(QUrl::fromLocalFile(modelsFolderPath()), source.variant());
    // On disk means loadable: what the load would refuse is not called ready.
    if (folder && !checkLoadableWhisperFolder(folder->url.toLocalFile()).files)
        return std::nullopt;
    return folder;
}

bool WhisperTranscriber::isModelAvailable()
{
    // Runs the whole check each time, the engine's verdict included, which is quick only while
    // that verdict is still kept for unchanged files.
    return localModelFolder(WhisperSource::current(UserDefaults::standard())).has_value();
}

QCoro::Task<QString> WhisperTranscriber::downloadFromHub(QString variant, QString repository, QString downloadBase,
    StageCallback stage, CancelToken cancel)
{
    // The names become folders under the download base and parts of download addresses.
    const ModelCheck check = validateHuggingFaceModel(repository, variant);
    // Comes before the engine is looked up, so a bad name is reported as such even on a system
    // without an engine.
    if (!check.ok)
        throw ExportError(check.message);
    auto engine = Platform::current().whisper;
    if (!engine)
        throw ExportError(QStringLiteral("The local Whisper engine is not available on this system. "
                                         "Pick the HTTP server engine in Model settings."));
    WhisperEngine::DownloadRequest request;
    request.variant = variant;
    request.downloadBase = downloadBase;
    request.repository = repository;
    // Called on the engine's threads.
    SharedDownloads::Progress progress = [stage](double fraction) {
        if (stage)
            stage(TranscriptionStage::downloading(fraction));
    };
    // Captures the engine and the request by value, so the body does not depend on the locals of
    // this coroutine.
    SharedDownloads::Body body = [engine, request](const SharedDownloads::Progress& report, const CancelToken& token) {
        return engine->download(request, report, token);
    };
    // Base, repository and variant are all in the key, so requests that differ in one of them do
    // not share a download. The three-argument arg() fills the places in one pass, so a "%2"
    // inside a path is left alone.
    const QString key = QStringLiteral("whisper|%1|%2|%3").arg(downloadBase, repository, variant);
    co_return co_await SharedDownloads::join(key, std::move(body), std::move(progress), std::move(cancel));
}

QCoro::Task<WhisperTranscriber::Download> WhisperTranscriber::downloadModel(QString variant, QString repository,
    QString downloadBase, StageCallback stage, CancelToken cancel)
{
    const QString defaultRepository = QString::fromLatin1(kDefaultWhisperRepository);
    // The second attempt exists only for the default variant in the default repository. Anything
    // else gets one try, and its failure goes straight to the caller.
    if (variant != kDefaultVariant || repository != defaultRepository) {
        const QString folder = co_await downloadFromHub(variant, repository, downloadBase, stage, cancel);
        co_return Download { folder, variant };
    }

    // The default variant has not always been published under its sized name.
    std::exception_ptr failure;
    QString folder;
    try {
        folder = co_await downloadFromHub(kDefaultVariant, defaultRepository, downloadBase, stage, cancel);
    } catch (...) {
        // co_await is not allowed inside a catch block, so the exception is kept and dealt with
        // after it.
        failure = std::current_exception();
    }
    if (!failure)
        co_return Download { folder, kDefaultVariant };
    // Only a failure that says the variant was not found leads to the second name. Another one,
    // such as a full disk, is rethrown unchanged, since a different name would not help.
    if (!isMissingVariantFailure(errorDescription(failure)))
        std::rethrow_exception(failure);
    // The returned variant names what was really fetched, so a request for small.en_217MB can come
    // back as small.en.
    folder = co_await downloadFromHub(kFallbackVariant, defaultRepository, downloadBase, stage, cancel);
    co_return Download { folder, kFallbackVariant };
}

QCoro::Task<QString> WhisperTranscriber::ensureDownloaded(QString variant, QString repository, Progress progress,
    CancelToken cancel)
{
    // Creates the folder if needed, so a failure to do so is thrown before a download begins.
    const QString models = modelsFolder();
    // This asks only for a complete folder with a matching name, not for the engine's verdict as
    // localModelFolder does. For small.en_217MB a folder of small.en is accepted too.
    if (const auto found = WhisperModelFolder::locate(QUrl::fromLocalFile(models), variant))
        co_return found->url.toLocalFile();
    // Passes on the download fraction alone and drops other stages. An empty progress callback is
    // allowed.
    StageCallback stage = [progress](const TranscriptionStage& value) {
        if (value.kind == TranscriptionStage::Kind::downloading && progress)
            progress(value.fraction);
    };
    const Download download = co_await downloadModel(variant, repository, models, stage, cancel);
    co_return download.folder;
}

void WhisperTranscriber::removeModel(const QString& variant)
{
    // A blank name must stop here: an empty variant would match a folder whose name ends right
    // after "whisper-".
    const QString trimmed = variant.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto found = WhisperModelFolder::locate(QUrl::fromLocalFile(modelsFolderPath()), trimmed);
    if (!found)
        return;
    const QString path = found->url.toLocalFile();
    // Only ever below the Models folder: a located folder is one of its descendants.
    const QString root = QDir::cleanPath(modelsFolderPath()) + QLatin1Char('/');
    if (!QDir::cleanPath(path).startsWith(root))
        return;
    if (!QDir(path).removeRecursively())
        throw AppError::posix(EACCES, QStringLiteral("Couldn’t delete the model folder “%1”.").arg(path));
}

// Staging folders are removed whatever their age, and nothing here asks whether a download is
// running, so call it before one starts.
int WhisperTranscriber::removeStaleDownloads()
{
    // Downloads stage in <Models>/<owner>/<name>/.partial-XXXXXX; only real folders are walked and
    // removed, never what a link points to.
    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    const QDir models(modelsFolderPath());
    int removed = 0;
    for (const QFileInfo& owner : models.entryInfoList(folders)) {
        for (const QFileInfo& repository : QDir(owner.filePath()).entryInfoList(folders)) {
            const QDir repositoryFolder(repository.filePath());
            // The names begin with a dot, which makes them hidden on Unix, so QDir::Hidden is
            // needed for them to be listed.
            const QFileInfoList staged
                = repositoryFolder.entryInfoList({ QStringLiteral(".partial-*") }, folders | QDir::Hidden);
            for (const QFileInfo& folder : staged) {
                // A folder that cannot be removed is logged and left out of the count, and the
                // loop goes on with the next.
                if (QDir(folder.filePath()).removeRecursively())
                    ++removed;
                else
                    logs::speech.error(QStringLiteral("Couldn't remove the unfinished download %1").arg(folder.filePath()));
            }
        }
    }
    if (removed > 0)
        logs::speech.info(QStringLiteral("Removed %1 unfinished model download(s)").arg(removed));
    return removed;
}

} // namespace tolvane
