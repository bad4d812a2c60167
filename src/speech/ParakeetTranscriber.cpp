/*
 * Turns a finished recording into timed words with the local Parakeet engine. A pass goes from
 * transcribe to ensureLoaded, which reuses the resident manager, joins a running load or starts
 * loadModel; that downloads, loads and builds on worker threads before makeResident records the
 * result. transcribe counts its use of the manager in m_inUse, so an unload during a pass just
 * marks the manager and the last pass to end releases it. The wanted version comes from the stored
 * settings at ensureLoaded, so a changed selection takes effect on the next pass or prepare.
 */
#include "speech/ParakeetTranscriber.h"

#include "app/AppError.h"
#include "app/Async.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/RecordedAudioFile.h"
#include "speech/SharedDownloads.h"
#include "speech/TranscriptCleanup.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

namespace tolvane {

namespace {
constexpr qsizetype kBufferSamples = 4000; // a quarter second at 16 kHz
constexpr double kShortestSpread = 0.05;

const QString kAppleSiliconOnly = QStringLiteral("Parakeet needs an Apple Silicon Mac. Pick a Whisper model instead.");

std::shared_ptr<ParakeetEngine> engineOrFail()
{
    auto engine = Platform::current().parakeet;
    if (!engine)
        throw ExportError(kAppleSiliconOnly);
    return engine;
}
// The models page and a load may want the same version at once: one download serves both.
QCoro::Task<QString> downloadVersion(std::shared_ptr<ParakeetEngine> engine, ParakeetModelVersion version,
    ParakeetEngine::Progress progress, CancelToken cancel)
{
    // The body holds the engine by shared pointer because the download can outlive the caller that
    // started it, once others have joined.
    SharedDownloads::Body body = [engine, version](const SharedDownloads::Progress& report, const CancelToken& token) {
        return engine->download(version, report, token);
    };
    // The key decides who shares a download, so it is built from the version, for example
    // "parakeet|parakeet-ultra", and the models page and a load arrive at the same string.
    const QString key = QStringLiteral("parakeet|") + ParakeetTranscriber::modelName(version);
    co_return co_await SharedDownloads::join(key, std::move(body), std::move(progress), std::move(cancel));
}
} // namespace

ParakeetTranscriber::ParakeetTranscriber(bool appleSilicon) : m_appleSilicon(appleSilicon) { }

ParakeetTranscriber::~ParakeetTranscriber() = default;

ReadyFlag& ParakeetTranscriber::residentFlag()
{
    // A function-local static gives every instance the same flag, which is how the static
    // removeModel can clear it without an object.
    static ReadyFlag flag(false);
    return flag;
}

// The match is exact and case-sensitive, and the strings must stay the same as those in modelName
// and in the model catalogue. A catalogue variant missing here would yield no version, and
// wantedVersion would then load v2 instead.
std::optional<ParakeetModelVersion> ParakeetTranscriber::modelVersion(const QString& variant)
{
    if (variant == QLatin1String("parakeet-tdt-0.6b-v2"))
        return ParakeetModelVersion::v2;
    if (variant == QLatin1String("parakeet-tdt-0.6b-v3"))
        return ParakeetModelVersion::v3;
    if (variant == QLatin1String("parakeet-ultra"))
        return ParakeetModelVersion::ultra;
    return std::nullopt;
}

std::optional<ParakeetModelVersion> ParakeetTranscriber::modelVersionFromSettings(const UserDefaults& defaults,
    bool appleSilicon)
{
    // The selected row can be a Whisper model, which has no Parakeet version; callers must handle
    // the empty result, and those in this class fall back to v2.
    const SpeechModelChoice& row = SpeechModelChoice::selected(defaults, appleSilicon);
    if (row.backend != OnDeviceSpeechBackend::parakeet)
        return std::nullopt;
    return modelVersion(row.variant);
}

QString ParakeetTranscriber::modelName(ParakeetModelVersion version)
{
    switch (version) {
    case ParakeetModelVersion::v3:
        return QStringLiteral("parakeet-tdt-0.6b-v3");
    case ParakeetModelVersion::ultra:
        return QStringLiteral("parakeet-ultra");
    case ParakeetModelVersion::v2:
        // v2 leaves the switch so that the function ends in a return whatever value comes in.
        break;
    }
    return QStringLiteral("parakeet-tdt-0.6b-v2");
}

ParakeetModelVersion ParakeetTranscriber::wantedVersion() const
{
    return modelVersionFromSettings(UserDefaults::standard(), m_appleSilicon).value_or(ParakeetModelVersion::v2);
}

QList<TimedWord> ParakeetTranscriber::timedWords(const ParakeetResult& result, ParakeetEngine& engine)
{
    QList<TimedWord> words;
    if (result.tokenTimings && !result.tokenTimings->empty()) {
        for (const auto& merged : engine.mergeTokensIntoWords(*result.tokenTimings))
            words.append(TimedWord { merged.text, merged.start, merged.end });
    } else {
        // Without token timings the words come from the plain text, split at any run of
        // whitespace.
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        const QStringList pieces = result.text.trimmed().split(whitespace, Qt::SkipEmptyParts);
        // The floor keeps word times from collapsing to zero length: two words with a reported
        // duration of 0 get 0 to 0.025 and 0.025 to 0.05.
        const double duration = std::max(result.duration, kShortestSpread);
        const auto n = static_cast<double>(pieces.size());
        // Each word gets an equal share: four words over 2 seconds run 0 to 0.5, 0.5 to 1 and so
        // on up to 2. Empty text gives n = 0, but the loop then never runs, so nothing is divided
        // by it.
        for (qsizetype i = 0; i < pieces.size(); ++i)
            words.append(TimedWord { pieces[i], static_cast<double>(i) * duration / n,
                static_cast<double>(i + 1) * duration / n });
    }
    return cleanTimedWords(words);
}

// ---- loading

void ParakeetTranscriber::makeResident(ParakeetManagerPtr manager, ParakeetModelVersion version)
{
    m_manager = std::move(manager);
    m_loadedVersion = version;
    residentFlag().set(true);
    logs::parakeet.info(QStringLiteral("Parakeet %1 is resident").arg(modelName(version)));
}

// Three awaited steps in a fixed order: fetch the folder, read the models from it, then create a
// manager around them. A failure in one of them is logged and rethrown before makeResident, so a
// failed load leaves the previous manager, version and flag untouched.
QCoro::Task<ParakeetManagerPtr> ParakeetTranscriber::loadModel(ParakeetModelVersion version, StageCallback stage)
{
    if (stage)
        stage(TranscriptionStage::downloading(0));
    // The same callback goes to the download and to loadModels, so reading the models also shows
    // up as the downloading stage.
    ParakeetEngine::Progress progress = [stage](double fraction) {
        if (stage)
            stage(TranscriptionStage::downloading(fraction));
    };
    std::exception_ptr failure;
    ParakeetManagerPtr manager;
    try {
        auto engine = engineOrFail();
        // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
        const QString folder = co_await downloadVersion(engine, version, progress, {});
        auto loading = runInBackground(
            [engine, version, folder, progress] { return engine->loadModels(version, folder, progress); });
        auto models = co_await loading;
        if (stage)
            stage(TranscriptionStage::preparingModel());
        auto creating = runInBackground([engine, models] {
            auto made = engine->createManager();
            made->load(models);
            return made;
        });
        manager = co_await creating;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logs::parakeet.failure(QStringLiteral("Parakeet load"), errorDescription(failure));
        std::rethrow_exception(failure);
    }
    makeResident(manager, version);
    co_return manager;
}

QCoro::Task<ParakeetManagerPtr> ParakeetTranscriber::ensureLoaded(StageCallback stage)
{
    // A manager of the right version that no longer reports itself available falls through to a
    // new load; one of another version is unloaded first, so two versions are not kept as the
    // current model.
    const ParakeetModelVersion wanted = wantedVersion();
    if (m_manager && m_loadedVersion == wanted) {
        if (m_manager->isAvailable()) {
            // removeModel clears the shared flag but leaves the loaded manager in place, so reuse
            // has to raise it again.
            residentFlag().set(true);
            co_return ParakeetManagerPtr(m_manager);
        }
    } else if (m_loadedVersion && m_loadedVersion != wanted) {
        co_await unload();
    }

    // This check comes after the unload above, which also forgets a running load; the caller then
    // starts its own for the wanted version.
    if (auto running = m_loading.running())
        co_return co_await *running;
    quint64 ticket = 0;
    auto load = m_loading.start(loadModel(wanted, std::move(stage)), ticket);
    std::exception_ptr failure;
    ParakeetManagerPtr manager;
    try {
        manager = co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    // The load is forgotten on failure too, otherwise later callers would keep receiving the same
    // stored error instead of trying again. The ticket leaves a newer load alone.
    m_loading.finish(ticket);
    if (failure)
        std::rethrow_exception(failure);
    co_return manager;
}

// The manager is taken by value and captured by the worker task, so it stays alive until cleanup
// has returned even after the members have let go of it.
QCoro::Task<> ParakeetTranscriber::release(ParakeetManagerPtr manager)
{
    auto releasing = runInBackground([manager] { manager->cleanup(); });
    co_await releasing;
}

QCoro::Task<> ParakeetTranscriber::unload()
{
    if (m_manager) {
        ParakeetManagerPtr manager = m_manager;
        if (m_inUse.value(manager.get()) > 0)
            m_releaseWhenIdle.insert(manager.get()); // never under a running transcription
        else
            co_await release(manager);
    }
    // The members are cleared even when the release is postponed: the running pass holds its own
    // shared pointer, and the next ensureLoaded must not pick this manager up again.
    m_manager.reset();
    m_loadedVersion.reset();
    m_loading.reset();
    residentFlag().set(false);
}

QCoro::Task<> ParakeetTranscriber::prepare()
{
    // A failure ends here in the log, since preparing is optional work; the next transcribe calls
    // ensureLoaded again and passes its error to the caller.
    std::exception_ptr failure;
    try {
        co_await ensureLoaded();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logs::parakeet.failure(QStringLiteral("Parakeet prepare"), errorDescription(failure));
}

// ---- final pass

QCoro::Task<Transcription> ParakeetTranscriber::transcribe(QString audioFile, Samples samples, StageCallback stage)
{
    // Under a quarter second of samples the file decides. If it has no size or is below 2048
    // bytes, the result is an empty transcript, without loading a model; a missing file throws
    // from recordedAudioFileSize. A larger file is transcribed from disk below.
    if (samples.size() < kBufferSamples) {
        const auto size = recordedAudioFileSize(audioFile);
        if (!size || *size < kEmptyAudioFileBytes)
            co_return Transcription { {},
                modelName(modelVersionFromSettings(UserDefaults::standard(), m_appleSilicon)
                        .value_or(ParakeetModelVersion::v2)) };
    }

    const ParakeetManagerPtr manager = co_await ensureLoaded(stage);
    if (stage)
        stage(TranscriptionStage::transcribing());

    auto engine = engineOrFail();
    const bool fromBuffer = samples.size() >= kBufferSamples;
    const ParakeetManager* key = manager.get();
    // Nothing suspends between getting the manager and counting it, so an unload on this thread
    // cannot slip in and clean it up first.
    ++m_inUse[key];
    auto transcribing = runInBackground([engine, manager, samples, audioFile, fromBuffer] {
        // Every final pass starts from a fresh decoder state.
        auto state = engine->makeDecoderState(manager->decoderLayerCount());
        // The span only borrows the samples; the lambda's own captured copy keeps them alive for
        // the call.
        if (fromBuffer)
            return manager->transcribe(std::span<const float>(samples.constData(), size_t(samples.size())), *state);
        return manager->transcribeFile(audioFile, *state);
    });
    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and the count below must drop on success and failure alike.
    std::exception_ptr failure;
    ParakeetResult result;
    try {
        result = co_await transcribing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (--m_inUse[key] == 0) {
        m_inUse.remove(key);
        // With two passes on one manager the count goes 2, 1, 0, and just the step to 0 carries
        // out the release that unload postponed.
        if (m_releaseWhenIdle.remove(key))
            co_await release(manager);
    }
    if (failure)
        std::rethrow_exception(failure);

    const QString model = modelName(m_loadedVersion.value_or(ParakeetModelVersion::v2));
    co_return Transcription { timedWords(result, *engine), model };
}

// ---- model files

QCoro::Task<QString> ParakeetTranscriber::download(QString variant, Progress progress, CancelToken cancel,
    bool appleSilicon)
{
    // Both checks run before the engine is asked for, so a bad variant is reported by name even on
    // a machine without Parakeet.
    const auto version = modelVersion(variant);
    if (!version)
        throw ExportError(QStringLiteral("Unknown Parakeet model: ") + variant);
    if (!appleSilicon)
        throw ExportError(kAppleSiliconOnly);
    co_return co_await downloadVersion(engineOrFail(), *version, std::move(progress), std::move(cancel));
}

void ParakeetTranscriber::removeModel(const QString& variant)
{
    const auto version = modelVersion(variant);
    const auto engine = Platform::current().parakeet;
    if (!version || !engine)
        return;
    const QString folder = engine->cacheFolder(*version);
    // An empty path must not reach QDir, which takes it as the current directory. A folder that
    // isn't there counts as already removed.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // removeRecursively answers just true or false, so EACCES is reported whatever stopped the
    // deletion; some of the files may be gone by then.
    if (!QDir(folder).removeRecursively())
        throw AppError::posix(EACCES, QStringLiteral("Couldn’t delete the model folder “%1”.").arg(folder));
    residentFlag().set(false);
}

} // namespace tolvane
