#pragma once

#include "app/FallbackError.h"
#include "app/Logger.h"
#include "speech/SpeechModelChoice.h"
#include "speech/Transcribing.h"

#include <functional>
#include <memory>

namespace tolvane {

// The one Transcribing the session holds. It owns an engine of each kind and, at every call,
// sends the work to the engine the stored speech settings select. When the HTTP engine, the
// Parakeet engine or a custom Whisper model fails a final pass, it retries once with the default
// Whisper model and makes that the selection for later sessions. A server or custom-model
// failure whose retry fails too fails with both (FallbackError); otherwise a failed retry's error
// is the pass's.
class RoutingTranscriber final : public Transcribing {
public:
    // Clears the custom model and selects the default Whisper model, leaving the engine family
    // as it is and firing no speech-selection callback. Runs on the GUI thread. The app passes
    // the settings store's fallback, so its published selection follows the stored one.
    using SelectDefaultWhisperModel = std::function<void()>;

    RoutingTranscriber(std::shared_ptr<WhisperTranscribing> whisper, std::shared_ptr<ParakeetTranscribing> parakeet,
        std::shared_ptr<Transcribing> openAI, SelectDefaultWhisperModel selectDefaultWhisperModel,
        bool appleSilicon = isAppleSilicon);

    // Read from the standard user defaults at every call, never from the settings store's
    // published values, so they always see the latest stored selection.
    static bool usesOpenAI();
    bool usesParakeet() const;

    void resetLive() override;
    void abandonLive() override;
    void abandonPasses() override;
    QCoro::Task<> prepare() override;
    QCoro::Task<> transcribeLive(Samples samples, qint64 count, double offset) override;
    QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) override;

    const std::shared_ptr<WhisperTranscribing> whisper;
    const std::shared_ptr<ParakeetTranscribing> parakeet;
    const std::shared_ptr<Transcribing> openAI;

private:
    void fallBackToDefaultWhisperModel();
    // The default model's pass after `firstFailure`; failing, it fails with both, and with the
    // name of the custom model that failed first, if one did.
    QCoro::Task<Transcription> retryNamingFirst(FallbackError::First first, std::exception_ptr firstFailure,
        QString audioFile, Samples samples, StageCallback stage, QString modelName = {});

    const SelectDefaultWhisperModel m_selectDefaultWhisperModel;
    const bool m_appleSilicon; // false on this platform; tests reach the Parakeet route with true

    Logger m_log { "speech-router" };
};

} // namespace tolvane
