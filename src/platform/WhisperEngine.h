#pragma once

#include "platform/Cancellation.h"

#include <QException>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

// The local speech-recognition engine for Whisper models.
//
// Every operation here blocks and is called on a worker thread (never the GUI thread); the
// transcriber awaits it through a QFuture. Failures are thrown as exceptions derived from
// QException, so that they cross QtConcurrent futures intact; the exception's what() is the
// failure's description as the user-facing error rules read it. WhisperEngineError is the
// plain form. A cancelled download throws CancelledError.

class WhisperEngineError : public QException {
public:
    explicit WhisperEngineError(QString description)
        : m_description(std::move(description)), m_utf8(m_description.toUtf8()) { }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    WhisperEngineError* clone() const override { return new WhisperEngineError(*this); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// Where a stage of the model runs. An engine without such choices may ignore them.
enum class WhisperComputeUnits { cpuOnly, cpuAndGPU, cpuAndNeuralEngine, all };

enum class WhisperLogLevel { debug, info, error, none };

// How an engine instance is created. Creating it loads (and prewarms) the models from
// modelFolder; it never downloads.
struct WhisperEngineConfiguration {
    QString variant; // the model variant name (a custom folder's label)
    QString downloadBase; // the Models folder
    QString repository; // the model-hub repository the variant comes from
    std::optional<QString> repositoryToken; // none: no access token
    std::optional<QString> repositoryEndpoint; // none: the engine's default hub address
    QString modelFolder; // path of the folder holding the variant's model files
    QString tokenizerFolder; // where the tokenizer is found or cached
    WhisperComputeUnits melCompute = WhisperComputeUnits::cpuAndGPU;
    WhisperComputeUnits audioEncoderCompute = WhisperComputeUnits::cpuAndNeuralEngine;
    WhisperComputeUnits textDecoderCompute = WhisperComputeUnits::cpuAndNeuralEngine;
    bool verbose = false;
    WhisperLogLevel logLevel = WhisperLogLevel::error;
    bool prewarm = true;
    bool load = true;
    bool download = false;
};

enum class WhisperTask { transcribe, translate };

enum class WhisperChunkingStrategy { voiceActivity };

// The settings of one decode. Times, temperatures and thresholds are 32-bit floats, counts
// signed 64-bit integers; an empty optional means "the engine's default" (or "none").
struct WhisperDecodingSettings {
    bool verbose = false;
    WhisperTask task = WhisperTask::transcribe;
    std::optional<QString> language; // ISO code; none while detecting
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    std::int64_t temperatureFallbackCount = 1;
    std::optional<std::int64_t> sampleLength; // tokens per window; none: engine default
    std::int64_t topK = 5;
    bool usePrefillPrompt = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    bool wordTimestamps = true;
    std::optional<float> maxInitialTimestamp;
    std::optional<float> maxWindowSeek;
    // Seconds from the start of the audio where decoding begins; audio before the first value
    // is only context. Empty: from the start.
    std::vector<float> clipTimestamps;
    float windowClipTime = 0.0f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = true;
    std::optional<std::vector<int>> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::int64_t concurrentWorkerCount = 1;
    std::optional<WhisperChunkingStrategy> chunkingStrategy;
};

struct WhisperWordTiming {
    QString word;
    float start = 0.0f; // seconds from the start of the decoded audio
    float end = 0.0f;
    float probability = 0.0f;
};

struct WhisperSegment {
    QString text;
    float start = 0.0f;
    float end = 0.0f;
    std::vector<WhisperWordTiming> words; // in spoken order
};

struct WhisperResult {
    QString text;
    std::vector<WhisperSegment> segments;
    std::optional<QString> language;

    // The word timings of every segment, in order.
    std::vector<WhisperWordTiming> allWords() const
    {
        std::vector<WhisperWordTiming> words;
        for (const auto& segment : segments)
            words.insert(words.end(), segment.words.begin(), segment.words.end());
        return words;
    }
};

// Asked repeatedly while a decode runs (on the engine's own threads); answering true asks the
// engine to stop. Whether it then ends the window early or fails is the engine's business.
using WhisperEarlyStop = std::function<bool()>;

// One loaded model, made by WhisperEngine::create. Shared-owned: whoever decodes holds a
// reference, so dropping the resident instance never frees a model under a running decode.
// One decode at a time per instance.
class WhisperPipeline {
public:
    virtual ~WhisperPipeline() = default;

    // 16 kHz mono float samples, valid for the length of the call; time 0 is the first sample.
    // earlyStop may be empty.
    virtual std::vector<WhisperResult> transcribe(std::span<const float> samples,
        const WhisperDecodingSettings& settings, const WhisperEarlyStop& earlyStop) = 0;

    // An audio file of any format the engine reads (the session's AAC .m4a at least). earlyStop
    // may be empty.
    virtual std::vector<WhisperResult> transcribeFile(const QString& path,
        const WhisperDecodingSettings& settings, const WhisperEarlyStop& earlyStop) = 0;
};

class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;

    // Completed fraction, 0 to 1; may be called on any thread.
    using Progress = std::function<void(double fraction)>;

    struct DownloadRequest {
        QString variant;
        QString downloadBase; // the Models folder
        QString repository;
        std::optional<QString> token; // none: no access token
        std::optional<QString> endpoint; // none: the engine's default hub address
    };

    // Downloads the variant's model files from the repository into a folder under the
    // download base and answers that folder's path. A failure to find the variant in the
    // repository throws with a text containing "No models found"; a name that matches more
    // than one variant throws with a text containing "Multiple models found". Cancelling the
    // token makes it throw CancelledError soon after.
    virtual QString download(const DownloadRequest& request, const Progress& progress,
        const CancelToken& cancel) = 0;

    // Creates an engine instance from the configuration, loading its models; throws when they
    // cannot be loaded.
    virtual std::shared_ptr<WhisperPipeline> create(const WhisperEngineConfiguration& configuration) = 0;

    // What would keep create from loading the models of the configuration's folder: the load
    // itself with the weights' bytes left unread (every file it parses parsed, the weights bound
    // to their declared shapes) and nothing fetched: a tokenizer that is not in the tokenizer
    // folder yet is not read, the files it would be read with are. The description create would
    // throw; empty when there is none. Takes milliseconds; may be called on any thread.
    virtual QString modelFolderProblem(const WhisperEngineConfiguration& configuration) = 0;
};

} // namespace tolvane
