/*
 * Runs speech recognition on a resident Whisper model: short live passes while audio arrives, then
 * a final pass over the recording. prepare() and transcribe() get their engine through
 * loadPipeline(), while a live pass only uses what is already resident. Live passes commit their
 * confirmed words to m_live; the final pass decodes from the confirmed end on, merges its words
 * with the confirmed ones and clears m_live. m_decodeInFlight keeps live and final passes from
 * overlapping, and shared abandon flags let a running decode be stopped from outside.
 */
#include "speech/WhisperTranscriber.h"

#include "app/Async.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "app/SettingsKeys.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/DecodeWindow.h"
#include "speech/RecordedAudioFile.h"
#include "speech/TranscriptionLanguage.h"
#include "speech/TranscriptCleanup.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tolvane {

namespace {
constexpr double kSampleRate = 16000;
// One second at kSampleRate: both the shortest audio a live pass takes and the least new audio
// between two passes.
constexpr qsizetype kLiveMinimumSamples = 16000;
constexpr int kLiveWorkers = 2;
constexpr int kFinalWorkers = 4;
constexpr double kLiveLongestWindow = 45;
constexpr double kConfirmLag = 1.0;
// A quarter of a second (4000 / 16000). With fewer samples in memory the final pass reads the
// recorded file instead.
constexpr qsizetype kFileFallbackSamples = 4000;
constexpr double kClipEpsilon = 0.05;
// 30 seconds at kSampleRate (480000 / 16000); only a longer window is split by voice activity.
constexpr qsizetype kChunkingSamples = 480000;
constexpr double kShiftEpsilon = 0.0005;
constexpr float kFileWindowClipTime = 1.0f;

const Logger& speechLog() { return logs::speech; }

void report(const StageCallback& stage, const TranscriptionStage& value)
{
    if (stage)
        stage(value);
}

QString describe(const std::exception_ptr& error) { return errorDescription(error); }

// Compares as text only: "/m/tiny/" and "/m//tiny" both become "/m/tiny", but symbolic links are
// not resolved.
QString normalizedPath(const QString& path) { return QDir::cleanPath(path); }

// Throws instead of returning null, so callers may use the result unchecked. The message is
// written for the user.
std::shared_ptr<WhisperEngine> engineOrFail()
{
    auto engine = Platform::current().whisper;
    if (!engine)
        throw ExportError(QStringLiteral("The local Whisper engine is not available on this system. "
                                         "Pick the HTTP server engine in Model settings."));
    return engine;
}

} // namespace

// Both flags exist from the start, so abandoning is valid before any pass has run.
WhisperTranscriber::WhisperTranscriber()
    : m_liveAbandoned(std::make_shared<ReadyFlag>(false)), m_finalAbandoned(std::make_shared<ReadyFlag>(false))
{
}

WhisperTranscriber::~WhisperTranscriber() = default;

// Shared by all instances in the process, so it tells that a model was made resident, not by which
// transcriber.
ReadyFlag& WhisperTranscriber::residentFlag()
{
    static ReadyFlag flag(false);
    return flag;
}

// ---- live state

void WhisperTranscriber::resetLive()
{
    // A fresh flag: a pass of the series before, abandoned but still winding down, stays abandoned.
    {
        std::lock_guard lock(m_liveFlagLock);
        m_liveAbandoned = std::make_shared<ReadyFlag>(false);
    }
    m_live.reset();
}

void WhisperTranscriber::abandonLive() { liveAbandoned()->set(true); }

// Hands out a copy of the pointer. The lock covers only the pointer's replacement in resetLive();
// the flag itself is set and read outside it.
std::shared_ptr<ReadyFlag> WhisperTranscriber::liveAbandoned() const
{
    std::lock_guard lock(m_liveFlagLock);
    return m_liveAbandoned;
}

void WhisperTranscriber::abandonPasses()
{
    abandonLive();
    // The final passes running now stop at their next decoding step; a later one starts afresh.
    m_finalAbandoned->set(true);
    // Set first, replace second: after the replacement only the running passes still hold the old
    // flag.
    m_finalAbandoned = std::make_shared<ReadyFlag>(false);
}

// Clears the words but keeps the abandon flag, unlike resetLive(); the final pass uses it once its
// result no longer needs the live words.
void WhisperTranscriber::resetLiveState() { m_live.reset(); }

// ---- loading

bool WhisperTranscriber::isLoadedFrom(const QString& folder) const
{
    return m_pipe && m_loadedFolder == normalizedPath(folder);
}

void WhisperTranscriber::unload()
{
    // A load still running is not cancelled: it makes its engine resident when it ends.
    m_pipe.reset();
    m_loadedFolder.reset();
    // Forgetting the running load makes the next loadPipeline() start its own instead of joining
    // this one.
    m_loading.reset();
    residentFlag().set(false);
}

// The pipeline and its folder change together, because isLoadedFrom() reads both to decide whether
// a load can be skipped.
void WhisperTranscriber::makeResident(WhisperPipelinePtr engine, const QString& folder)
{
    m_pipe = std::move(engine);
    m_loadedFolder = normalizedPath(folder);
    residentFlag().set(true);
    speechLog().info(QStringLiteral("Whisper model is resident"));
}

QCoro::Task<WhisperPipelinePtr> WhisperTranscriber::makePipeline(QString folder, QString directory,
    QString variant, QString repository)
{
    WhisperEngineConfiguration configuration;
    configuration.variant = variant;
    configuration.downloadBase = directory;
    configuration.repository = repository;
    configuration.modelFolder = folder;
    configuration.tokenizerFolder = directory;
    // Taken before the background step, so a missing engine fails here and reaches runLoad() as an
    // exception like any other load error.
    auto engine = engineOrFail();
    // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto creation = runInBackground([engine, configuration] { return engine->create(configuration); });
    co_return co_await creation;
}

QCoro::Task<WhisperPipelinePtr> WhisperTranscriber::runLoad(QString folder, QString directory, QString variant,
    QString repository)
{
    std::exception_ptr failure;
    WhisperPipelinePtr engine;
    try {
        engine = co_await makePipeline(folder, directory, variant, repository);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        speechLog().failure(QStringLiteral("Model load"), describe(failure));
        std::rethrow_exception(failure);
    }
    makeResident(engine, folder);
    co_return engine;
}

// Tries three ways in turn: the resident pipeline, a load already running, then a load of its own.
// A failed load is rethrown to its creator and to those who share it.
QCoro::Task<WhisperPipelinePtr> WhisperTranscriber::loadPipeline(QString folder, QString directory,
    QString variant, QString repository)
{
    if (isLoadedFrom(folder)) {
        // The flag is process-wide and another instance's unload() may have cleared it, so it is
        // set again although nothing is loaded.
        residentFlag().set(true);
        // A copy: QCoro's co_return moves from an lvalue it is given.
        co_return WhisperPipelinePtr(m_pipe);
    }
    if (auto running = m_loading.running()) {
        // Another caller's load: share it, then look again at what it loaded.
        auto engine = co_await *running;
        // The shared load may have been for another folder. Then its engine is of no use here and
        // a load for this folder follows.
        if (m_loadedFolder == normalizedPath(folder))
            co_return engine;
    }
    quint64 ticket = 0;
    // The ticket identifies this load to finish() below.
    QFuture<WhisperPipelinePtr> load = m_loading.start(runLoad(folder, directory, variant, repository), ticket);
    std::exception_ptr failure;
    WhisperPipelinePtr engine;
    try {
        engine = co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the creator forgets it, and only while it is still its own load (an unload and a
    // newer load may have replaced it meanwhile).
    m_loading.finish(ticket);
    if (failure)
        std::rethrow_exception(failure);
    co_return engine;
}

// Loads the current model ahead of use, but does not download: without a local folder it simply
// returns. Failures to find the Models folder or to load end in the log, since the next
// transcribe() tries again and reports them.
QCoro::Task<> WhisperTranscriber::prepare()
{
    const WhisperSource source = WhisperSource::current(UserDefaults::standard());
    QString models;
    try {
        models = modelsFolder();
    } catch (...) {
        speechLog().failure(QStringLiteral("Model prepare"), describe(std::current_exception()));
        co_return;
    }

    const auto local = localModelFolder(source);
    if (!local)
        co_return;
    const QString folder = local->url.toLocalFile();
    const QString variant = local->variant;
    if (isLoadedFrom(folder)) {
        residentFlag().set(true);
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await loadPipeline(folder, models, variant, source.repository());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        speechLog().failure(QStringLiteral("Model prepare"), describe(failure));
}

QCoro::Task<WhisperTranscriber::ResolvedModel> WhisperTranscriber::resolveModel(StageCallback stage)
{
    const QString models = modelsFolder();
    const WhisperSource source = WhisperSource::current(UserDefaults::standard());
    const QString repository = source.repository();

    // A folder source must be handled before the lookup below, because its variant() is empty and
    // would name no model.
    if (const auto* custom = source.asFolder()) {
        const QString folder = custom->url.toLocalFile();
        // Checked even when the folder is already resident, so files removed since the load are
        // noticed here. The precise problem goes to the log; the user sees the general sentence.
        if (const LoadableFolderCheck check = checkLoadableWhisperFolder(folder); !check.files) {
            speechLog().error(QStringLiteral("Custom model folder %1 cannot be loaded: %2").arg(folder, check.problem));
            throw ExportError(
                QStringLiteral("The custom Core ML folder is incomplete. Pick another model in Settings."));
        }
        if (!isLoadedFrom(folder)) {
            report(stage, TranscriptionStage::preparingModel());
            co_await loadPipeline(folder, models, custom->label, repository);
        }
        co_return ResolvedModel { folder, custom->label, models };
    }

    const QString variant = source.variant();
    const auto local = WhisperModelFolder::locate(QUrl::fromLocalFile(models), variant);
    if (!local) {
        report(stage, TranscriptionStage::downloading(0));
        // The download may settle on another variant than the one asked for, so the load and the
        // result use the variant it reports.
        const Download download = co_await downloadModel(variant, repository, models, stage);
        report(stage, TranscriptionStage::preparingModel());
        co_await loadPipeline(download.folder, models, download.variant, repository);
        co_return ResolvedModel { download.folder, download.variant, models };
    }
    const QString folder = local->url.toLocalFile();
    if (!isLoadedFrom(folder)) {
        report(stage, TranscriptionStage::preparingModel());
        co_await loadPipeline(folder, models, local->variant, repository);
    }
    co_return ResolvedModel { folder, local->variant, models };
}

QString WhisperTranscriber::currentModelName() const
{
    const WhisperSource source = WhisperSource::current(UserDefaults::standard());
    if (const auto* custom = source.asFolder())
        return custom->label;
    return source.variant();
}

// ---- passes

QCoro::Task<WhisperTranscriber::Decoded> WhisperTranscriber::decode(Samples samples, WhisperPipelinePtr engine,
    int workers, bool live, std::shared_ptr<ReadyFlag> abandon, double offset, double confirmedEnd)
{
    // A view, not a copy; the window cut from it points into the same samples, which the index
    // arithmetic below relies on.
    const std::span<const float> all(samples.constData(), static_cast<size_t>(samples.size()));
    // A live pass is limited to 45 seconds of audio; a final pass has no limit.
    const DecodeWindow window = decodeWindow(all, kSampleRate,
        live ? kLiveLongestWindow : std::numeric_limits<double>::infinity(), !live, offset, confirmedEnd);
    if (window.samples.empty())
        co_return Decoded { {}, window.start };

    WhisperDecodingSettings settings = decodingSettings(std::nullopt, workers, 0.0f);
    // Clip times count from the window's start, not the session's: words confirmed up to 12 s in a
    // window starting at 10 s give a clip of 2 s. A difference of 0.05 s or less is ignored, and a
    // clipped window is not chunked by voice activity.
    const double clip = confirmedEnd - window.start;
    if (clip > kClipEpsilon)
        settings.clipTimestamps = { static_cast<float>(clip) };
    else if (window.samples.size() > static_cast<size_t>(kChunkingSamples))
        settings.chunkingStrategy = WhisperChunkingStrategy::voiceActivity;

    WhisperEarlyStop earlyStop;
    if (abandon)
        earlyStop = [abandon] { return abandon->get(); };

    // Offset and length are passed instead of the span, so the worker rebuilds the view from the
    // samples it holds itself.
    const size_t first = static_cast<size_t>(window.samples.data() - all.data());
    const size_t count = window.samples.size();
    // The lambda keeps its own (shared, uncopied) reference to the samples while it runs.
    auto decoding = runInBackground([engine, samples, first, count, settings, earlyStop] {
        return engine->transcribe(std::span<const float>(samples.constData() + first, count), settings, earlyStop);
    });
    const auto results = co_await decoding;

    QList<TimedWord> words = timedWords(results);
    // The engine's times are relative to the window. Confirming and merging compare them with
    // session times, so the shift has to come first.
    if (window.start > kShiftEpsilon)
        words = shiftWords(std::move(words), window.start);
    // For a window starting at 10 s with 80000 samples the end is 10 + 80000 / 16000 = 15 s.
    co_return Decoded { std::move(words), window.start + static_cast<double>(count) / kSampleRate };
}

// One live pass. It reports nothing to its caller: results go to m_live, and an error is logged.
QCoro::Task<> WhisperTranscriber::transcribeLive(Samples samples, qint64 count, double offset)
{
    const LiveWords::State state = m_live.read();
    // The count can exceed the samples handed over, so progress is measured by the larger. With
    // 48000 at the last pass, 60000 is too little new audio and 64000 is enough.
    const qint64 recorded = std::max<qint64>(count, samples.size());
    // This pass answers to its own series' flag, whatever later series do.
    const std::shared_ptr<ReadyFlag> abandoned = liveAbandoned();
    // These are quiet skips, not errors; without a resident model a live pass does nothing rather
    // than wait for a load.
    if (samples.size() < kLiveMinimumSamples || recorded - state.lastCount < kLiveMinimumSamples
        || m_decodeInFlight || abandoned->get() || !m_pipe)
        co_return;

    m_decodeInFlight = true;
    std::exception_ptr failure;
    Decoded decoded;
    try {
        decoded = co_await decode(samples, m_pipe, kLiveWorkers, true, abandoned, offset, state.confirmedEnd);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        // The flag may have been set during the decode; words of an abandoned pass are not
        // committed.
        if (!abandoned->get()) {
            const auto confirmed = confirmWords(decoded.words, decoded.windowEnd);
            MergedWords merged = mergeConfirmedWords(state.confirmed, confirmed, state.confirmedEnd);
            // Passes the generation read before the decode, so the commit names the state it was
            // built on even if m_live was reset during the wait.
            m_live.commit(state.generation, std::move(merged.words), merged.confirmedEnd, recorded);
            m_didLogConsumeError = false;
        }
    } else {
        // Keep what was confirmed; the next pass waits for another second of new audio.
        m_live.commit(state.generation, state.confirmed, state.confirmedEnd, recorded);
        // Only the first of a run of failures is logged; a successful pass arms the log again.
        if (!m_didLogConsumeError) {
            m_didLogConsumeError = true;
            speechLog().failure(QStringLiteral("Live transcription"), describe(failure));
        }
    }
    m_decodeInFlight = false;
}

QCoro::Task<Transcription> WhisperTranscriber::transcribeFile(QString audioFile, WhisperPipelinePtr engine,
    QString variant, std::shared_ptr<ReadyFlag> abandon)
{
    const LiveWords::State state = m_live.read();
    WhisperDecodingSettings settings
        = decodingSettings(WhisperChunkingStrategy::voiceActivity, kFinalWorkers, kFileWindowClipTime);
    // Skips the part the live passes have confirmed; those words are merged back in below.
    if (state.confirmedEnd > kClipEpsilon)
        settings.clipTimestamps = { static_cast<float>(state.confirmedEnd) };

    WhisperEarlyStop earlyStop;
    if (abandon)
        earlyStop = [abandon] { return abandon->get(); };
    auto decoding = runInBackground(
        [engine, audioFile, settings, earlyStop] { return engine->transcribeFile(audioFile, settings, earlyStop); });
    const auto results = co_await decoding;

    // File times are session times already.
    MergedWords merged = mergeConfirmedWords(state.confirmed, timedWords(results), state.confirmedEnd);
    // Reached only on success. After a throw the live words are left for transcribe() to deal
    // with.
    resetLiveState();
    co_return Transcription { std::move(merged.words), variant };
}

// The final pass. It decodes the samples in memory, falls back to the recorded file when they are
// too few or their decode fails, and as a last resort returns the words the live passes confirmed.
QCoro::Task<Transcription> WhisperTranscriber::transcribe(QString audioFile, Samples samples, StageCallback stage)
{
    using namespace std::chrono_literals;
    // Only quitting stops a final pass; abandoning the live passes does not.
    const std::shared_ptr<ReadyFlag> abandoned = m_finalAbandoned;
    // Nothing suspends between the end of this loop and setting the flag below, so no other pass
    // on this thread can slip in.
    while (m_decodeInFlight)
        co_await QCoro::sleepFor(20ms);

    if (samples.size() < kFileFallbackSamples) {
        const auto size = recordedAudioFileSize(audioFile);
        // Neither samples nor a recording worth reading: the answer is an empty transcript, given
        // without loading a model.
        if (!size || *size < kEmptyAudioFileBytes) {
            resetLiveState();
            co_return Transcription { {}, currentModelName() };
        }
    }

    // Held during the download and load too, which keeps live passes out. Every exit from here on
    // must clear it, or later final passes would wait in the loop above forever.
    m_decodeInFlight = true;
    std::exception_ptr failure;
    ResolvedModel resolved;
    WhisperPipelinePtr engine;
    try {
        resolved = co_await resolveModel(stage);
        report(stage, TranscriptionStage::transcribing());
        const QString repository = WhisperSource::current(UserDefaults::standard()).repository();
        // resolveModel() returns no engine. As it has just loaded this folder, the call normally
        // answers at once with the resident pipeline.
        engine = co_await loadPipeline(resolved.url, resolved.directory, resolved.variant, repository);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_decodeInFlight = false;
        std::rethrow_exception(failure);
    }

    if (samples.size() < kFileFallbackSamples) {
        Transcription result;
        try {
            result = co_await transcribeFile(audioFile, engine, resolved.variant, abandoned);
        } catch (...) {
            failure = std::current_exception();
        }
        m_decodeInFlight = false;
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    }

    const LiveWords::State state = m_live.read();
    Decoded tail;
    try {
        // The window may be as long as the recording, but decoding starts at the end of the
        // confirmed words.
        tail = co_await decode(samples, engine, kFinalWorkers, false, abandoned, 0, state.confirmedEnd);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        MergedWords merged = mergeConfirmedWords(state.confirmed, tail.words, state.confirmedEnd);
        resetLiveState();
        m_decodeInFlight = false;
        co_return Transcription { std::move(merged.words), resolved.variant };
    }

    if (abandoned->get()) {
        // Quitting: no second try over the file.
        resetLiveState();
        m_decodeInFlight = false;
        std::rethrow_exception(failure);
    }
    speechLog().failure(QStringLiteral("Tail transcription"), describe(failure));
    // The second try stands outside the handler because C++ allows no co_await inside a catch
    // block; that is why failures are carried in an exception_ptr.
    failure = nullptr;
    Transcription fromFile;
    try {
        fromFile = co_await transcribeFile(audioFile, engine, resolved.variant, abandoned);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        m_decodeInFlight = false;
        co_return fromFile;
    }
    resetLiveState();
    m_decodeInFlight = false;
    // Both tries failed. Confirmed live words are still better than an error, so the exception
    // goes out only when there are none.
    if (!state.confirmed.isEmpty())
        co_return Transcription { state.confirmed, resolved.variant };
    std::rethrow_exception(failure);
}

// ---- decoding rules

WhisperDecodingSettings WhisperTranscriber::decodingSettings(std::optional<WhisperChunkingStrategy> chunking,
    int workers, float windowClipTime)
{
    WhisperDecodingSettings settings;
    const auto code = UserDefaults::standard().typedString(SettingsKeys::transcriptionLanguage);
    // A missing or unknown code means English, not detection; detection needs the stored code
    // "auto".
    if (code && TranscriptionLanguage::isKnownCode(*code)) {
        if (*code == QLatin1String("auto")) {
            settings.language.reset();
            settings.detectLanguage = true;
        } else {
            settings.language = *code;
            settings.detectLanguage = false;
        }
    } else {
        settings.language = QStringLiteral("en");
        settings.detectLanguage = false;
    }
    // Zero or negative counts become one worker.
    settings.concurrentWorkerCount = workers >= 2 ? workers : 1;
    settings.windowClipTime = windowClipTime;
    settings.chunkingStrategy = chunking;
    return settings;
}

QList<TimedWord> WhisperTranscriber::timedWords(const std::vector<WhisperResult>& results)
{
    QList<TimedWord> words;
    for (const auto& result : results)
        for (const auto& timing : result.allWords())
            words.append(TimedWord { timing.word, static_cast<double>(timing.start), static_cast<double>(timing.end) });
    // Orders by start, then by end; the sort is stable, so words with equal times keep the
    // engine's order. Cleaning comes after it and sees the words in time order.
    std::stable_sort(words.begin(), words.end(), [](const TimedWord& a, const TimedWord& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.end < b.end;
    });
    return cleanTimedWords(words);
}

QList<TimedWord> WhisperTranscriber::shiftWords(QList<TimedWord> words, double seconds)
{
    for (auto& word : words) {
        word.start += seconds;
        word.end += seconds;
    }
    return words;
}

QList<TimedWord> WhisperTranscriber::confirmWords(const QList<TimedWord>& words, double windowEnd)
{
    // For a window ending at 15 s the cutoff is 14 s: a word ending at 14.0 is confirmed, one
    // ending at 14.2 is not. The last second stays open because a word there may be cut off by the
    // window's end.
    const double cutoff = windowEnd - kConfirmLag;
    QList<TimedWord> confirmed;
    for (const auto& word : words)
        if (word.end <= cutoff) // false for a NaN end
            confirmed.append(word);
    return confirmed;
}

} // namespace tolvane
