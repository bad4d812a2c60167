/*
 * Picks the speech engine for each call from the stored settings and hands the work on, with the
 * default Whisper model as the safety net for final passes. usesOpenAI is asked first, then
 * usesParakeet, and Whisper takes what is left. When a chosen engine fails, transcribe changes the
 * stored selection, unloads the local models and runs the same audio once more through whisper.
 * The server and custom-model routes do this through retryNamingFirst, which joins both errors if
 * the retry fails as well.
 */
#include "speech/RoutingTranscriber.h"

#include "app/ErrorSentences.h"
#include "app/FallbackError.h"
#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"

#include <exception>

namespace tolvane {

namespace {

bool customWhisperModelSelected()
{
    return CustomWhisperModel::selectedID(UserDefaults::standard()).has_value();
}

// The selected custom model's name, as the user gave it; empty when it cannot be told.
QString selectedCustomModelName()
{
    const UserDefaults& defaults = UserDefaults::standard();
    const auto id = CustomWhisperModel::selectedID(defaults);
    if (!id)
        return {};
    // The stored selection is just an id, so the name has to be looked up; an id that matches no
    // stored model gives an empty name.
    for (const CustomWhisperModel& model : CustomWhisperModel::loadAll(defaults))
        if (model.id == *id)
            return model.name;
    return {};
}

} // namespace

RoutingTranscriber::RoutingTranscriber(std::shared_ptr<WhisperTranscribing> whisper,
    std::shared_ptr<ParakeetTranscribing> parakeet, std::shared_ptr<Transcribing> openAI,
    SelectDefaultWhisperModel selectDefaultWhisperModel, bool appleSilicon)
    : whisper(std::move(whisper))
    , parakeet(std::move(parakeet))
    , openAI(std::move(openAI))
    , m_selectDefaultWhisperModel(std::move(selectDefaultWhisperModel))
    , m_appleSilicon(appleSilicon)
{
}

bool RoutingTranscriber::usesOpenAI()
{
    // A missing or unrecognised setting counts as not using the server, which leaves the on-device
    // engines.
    const auto stored = UserDefaults::standard().typedString(SettingsKeys::speechEngine);
    return stored && speechEngineKindFromRaw(*stored) == SpeechEngineKind::openAICompatible;
}

bool RoutingTranscriber::usesParakeet() const
{
    // A custom model runs on Whisper and outranks the catalogue row, which may still name a
    // Parakeet variant in the settings.
    if (usesOpenAI() || customWhisperModelSelected())
        return false;
    return SpeechModelChoice::selected(UserDefaults::standard(), m_appleSilicon).backend
        == OnDeviceSpeechBackend::parakeet;
}

void RoutingTranscriber::fallBackToDefaultWhisperModel()
{
    if (m_selectDefaultWhisperModel)
        m_selectDefaultWhisperModel();
}

// Live calls go to Whisper alone, because transcribeLive sends samples to no other engine.
void RoutingTranscriber::resetLive() { whisper->resetLive(); }

void RoutingTranscriber::abandonLive() { whisper->abandonLive(); }

// Every engine: a pass of an engine the selection has since left may still run.
void RoutingTranscriber::abandonPasses()
{
    whisper->abandonPasses();
    parakeet->abandonPasses();
    openAI->abandonPasses();
}

QCoro::Task<> RoutingTranscriber::prepare()
{
    if (usesOpenAI()) {
        co_await openAI->prepare();
        co_return;
    }
    if (usesParakeet()) {
        // The engine not selected is unloaded before the other one prepares, so that two local
        // models need not sit in memory together. The server route above leaves the local engines
        // as they are.
        whisper->unload();
        co_await parakeet->prepare();
    } else {
        co_await parakeet->unload();
        co_await whisper->prepare();
    }
}

QCoro::Task<> RoutingTranscriber::transcribeLive(Samples samples, qint64 count, double offset)
{
    // The samples are dropped on these routes; their text comes from the final pass.
    if (usesOpenAI() || usesParakeet())
        co_return;
    co_await whisper->transcribeLive(std::move(samples), count, offset);
}

QCoro::Task<Transcription> RoutingTranscriber::transcribe(QString audioFile, Samples samples, StageCallback stage)
{
    // The route is chosen once, here; a fallback does not re-read it.
    std::exception_ptr failure;
    if (usesOpenAI()) {
        try {
            // The arguments are passed as copies, not moved, because the fallback needs them again
            // if this call fails.
            co_return co_await openAI->transcribe(audioFile, samples, stage);
        } catch (...) {
            // The exception is stored because the fallback has to await, and co_await is not
            // allowed in a catch block.
            failure = std::current_exception();
        }
        m_log.error(QStringLiteral("OpenAI transcription failed, falling back to Whisper: %1").arg(errorDescription(failure)));
        // The selection changes before the retry: whisper is given no model name in the call, so
        // the stored selection is what tells it to use the default.
        fallBackToDefaultWhisperModel();
        whisper->unload();
        co_await parakeet->unload();
        QCoro::Task<Transcription> retry = retryNamingFirst(FallbackError::First::server, failure,
            std::move(audioFile), std::move(samples), std::move(stage));
        co_return co_await std::move(retry);
    } else if (usesParakeet()) {
        try {
            co_return co_await parakeet->transcribe(audioFile, samples, stage);
        } catch (...) {
            failure = std::current_exception();
        }
        m_log.error(QStringLiteral("Parakeet transcription failed, falling back to default Whisper: %1").arg(errorDescription(failure)));
        fallBackToDefaultWhisperModel();
        co_await parakeet->unload();
        // This branch leaves the if chain and reaches the plain retry at the end of the function,
        // the one route that does. If that retry fails, its error goes out alone and the Parakeet
        // error stays in the log.
        whisper->unload();
    } else {
        // A catalogue Whisper model and a custom one share this call; which of them ran matters
        // just once it has failed.
        try {
            co_return co_await whisper->transcribe(audioFile, samples, stage);
        } catch (...) {
            failure = std::current_exception();
        }
        // A plain Whisper failure is the session's error, passed on unchanged.
        if (!customWhisperModelSelected())
            std::rethrow_exception(failure);
        m_log.error(QStringLiteral("Custom Whisper model failed, falling back to default: %1").arg(errorDescription(failure)));
        const QString name = selectedCustomModelName(); // before the fallback deselects it
        fallBackToDefaultWhisperModel();
        whisper->unload();
        QCoro::Task<Transcription> retry = retryNamingFirst(FallbackError::First::customModel, failure,
            std::move(audioFile), std::move(samples), std::move(stage), name);
        co_return co_await std::move(retry);
    }
    co_return co_await whisper->transcribe(std::move(audioFile), std::move(samples), std::move(stage));
}

QCoro::Task<Transcription> RoutingTranscriber::retryNamingFirst(FallbackError::First first,
    std::exception_ptr firstFailure, QString audioFile, Samples samples, StageCallback stage, QString modelName)
{
    // Failing here too, the user is told of both: the fallback's failure alone (a download
    // without a network, say) would hide why the chosen server or model was not used.
    std::exception_ptr fallbackFailure;
    try {
        co_return co_await whisper->transcribe(std::move(audioFile), std::move(samples), std::move(stage));
    } catch (...) {
        // Reached only when the retry fails; a successful one has already returned its transcript,
        // and the first failure is then known from the log alone.
        fallbackFailure = std::current_exception();
    }
    throw FallbackError(first, firstFailure, fallbackFailure, modelName);
}

} // namespace tolvane
