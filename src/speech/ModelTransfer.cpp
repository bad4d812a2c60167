/*
 * Runs model downloads and deletions, choosing the Parakeet or Whisper engine by the catalogue
 * row, and publishes progress, message and working variant through setters that signal only real
 * changes. A download or deletion that goes ahead raises m_generation and cancels the running
 * task. The coroutine and its progress reports carry the number they started with and touch the
 * object only while it still matches, so an older request cannot overwrite a newer one's state.
 */
#include "speech/ModelTransfer.h"

#include "app/ErrorSentences.h"
#include "app/MainThread.h"
#include "speech/ParakeetTranscriber.h"
#include "speech/WhisperTranscriber.h"

namespace tolvane {

namespace {
bool isCancellation(const std::exception_ptr& error)
{
    // The type behind an exception_ptr can only be learned by rethrowing it, so the pointer must
    // not be null.
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<SpeechModelChoice> catalogueRow(const QString& variant)
{
    if (const SpeechModelChoice* row = SpeechModelChoice::find(variant))
        return *row;
    return std::nullopt;
}
} // namespace

ModelTransfer::ModelTransfer(PreloadModel preloadModel, bool appleSilicon, QObject* parent)
    : QObject(parent), m_preloadModel(std::move(preloadModel)), m_appleSilicon(appleSilicon)
{
}

// A running download is not cancelled: its results are dropped, since it holds this weakly.
ModelTransfer::~ModelTransfer() = default;

void ModelTransfer::setFraction(std::optional<double> value)
{
    if (m_fraction == value)
        return;
    m_fraction = value;
    Q_EMIT fractionChanged();
}

void ModelTransfer::setMessage(std::optional<QString> value)
{
    if (m_message == value)
        return;
    m_message = std::move(value);
    Q_EMIT messageChanged();
}

void ModelTransfer::setWorkingVariant(std::optional<QString> value)
{
    if (m_workingVariant == value)
        return;
    m_workingVariant = std::move(value);
    Q_EMIT workingVariantChanged();
}

// Dropping the token does not end the coroutine: it runs on until its engine call returns or
// throws, then finds its generation outdated.
void ModelTransfer::cancelRunning()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
}

void ModelTransfer::download(const QString& variant, const QString& repository)
{
    const QString trimmed = variant.trimmed();
    // Refusals return before the generation changes, so a download already running carries on and
    // still reports.
    if (trimmed.isEmpty()) {
        setMessage(QStringLiteral("Enter a model variant to download."));
        return;
    }
    // A row this machine cannot run is refused in any case of its name: the Whisper downloader
    // would only fail on it.
    const auto row = catalogueRow(trimmed);
    if (const SpeechModelChoice* named = SpeechModelChoice::find(trimmed, Qt::CaseInsensitive);
        named && !named->isUsable(m_appleSilicon)) {
        setMessage(SpeechModelChoice::unusableNote());
        return;
    }
    // Raised before the cancel, so whatever the older request still delivers is already outdated.
    const qint64 generation = ++m_generation;
    cancelRunning();
    setMessage(std::nullopt);
    setFraction(0.0);
    setWorkingVariant(trimmed);

    CancelToken cancel;
    m_task = cancel;
    // The returned task is discarded: a QCoro task starts at once and runs on without its handle.
    // The method is static and gets its arguments by value, so it can outlive this object.
    run(QPointer<ModelTransfer>(this), row, trimmed, generation, repository, cancel, m_appleSilicon);
}

QCoro::Task<> ModelTransfer::run(QPointer<ModelTransfer> self, std::optional<SpeechModelChoice> row, QString variant,
    qint64 generation, QString repository, CancelToken cancel, bool appleSilicon)
{
    auto progress = [self, generation](double fraction) { postProgress(self, generation, fraction); };
    std::exception_ptr failure;
    try {
        if (row && row->backend == OnDeviceSpeechBackend::parakeet)
            co_await ParakeetTranscriber::download(variant, progress, cancel, appleSilicon);
        else
            co_await WhisperTranscriber::ensureDownloaded(variant, repository, progress, cancel);
    } catch (...) {
        failure = std::current_exception();
    }

    // The object may have been destroyed during the await, so the pointer is tested before any
    // member is read. An outdated request leaves here with its failure unreported.
    if (!self || self->m_generation != generation)
        co_return;
    if (!failure) {
        if (cancel.isCancelled())
            co_return;
        self->m_task.reset();
        self->setFraction(std::nullopt);
        self->setWorkingVariant(std::nullopt);
        if (self->m_preloadModel)
            self->m_preloadModel();
        co_return;
    }
    self->m_task.reset();
    // A cancelled download ends without a message; the progress and working variant are cleared
    // either way.
    if (!isCancellation(failure))
        self->setMessage(modelDownloadErrorMessage(failure));
    self->setFraction(std::nullopt);
    self->setWorkingVariant(std::nullopt);
}

void ModelTransfer::postProgress(QPointer<ModelTransfer> owner, qint64 generation, double fraction)
{
    // Each report hops to the GUI thread on its own; a superseded request's reports change nothing.
    runOnMain([owner, generation, fraction] {
        // Both tests run inside the posted call, since the object may go or the generation change
        // between the report and its turn on the GUI thread.
        if (owner && owner->m_generation == generation)
            owner->setFraction(fraction);
    });
}

void ModelTransfer::deleteModel(const QString& variant)
{
    const QString trimmed = variant.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto row = catalogueRow(trimmed);
    // A deletion also outdates the running download, whichever model that is for, so its late
    // progress cannot reappear after the fields are cleared below.
    ++m_generation;
    cancelRunning();
    setMessage(std::nullopt);
    setFraction(std::nullopt);
    setWorkingVariant(std::nullopt);
    try {
        if (row && row->backend == OnDeviceSpeechBackend::parakeet)
            ParakeetTranscriber::removeModel(trimmed);
        else
            WhisperTranscriber::removeModel(trimmed);
    } catch (...) {
        // A failed removal shows its message and skips the preload.
        setMessage(modelDownloadErrorMessage(std::current_exception()));
        return;
    }
    if (m_preloadModel)
        m_preloadModel();
}

QList<int> megabytesOfChoices(const std::vector<SpeechModelChoice>& rows)
{
    QList<int> sizes;
    sizes.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& row : rows)
        sizes.append(row.megabytes);
    return sizes;
}

} // namespace tolvane
