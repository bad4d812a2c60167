#pragma once

#include "platform/WhisperEngine.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace tolvane::test {

// A point where a worker thread waits until the test opens it. Waiting gives up after a few
// seconds so that a broken test fails instead of hanging.
class Gate {
public:
    void open();
    // Blocks until the gate is open or `giveUp` answers true (asked every millisecond); answers
    // whether it was opened.
    bool wait(const std::function<bool()>& giveUp = {});
    int waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// A model folder whose files are all there: three compiled bundles with a program and a weight
// file each, a config.json naming the model and a generation_config.json.
void makeCompleteModelFolder(const QString& path);

// A scripted Whisper engine: each operation does what the test set up and is recorded.
class ScriptedWhisperEngine : public WhisperEngine {
public:
    struct DownloadScript {
        std::vector<double> fractions; // reported in order before the answer
        std::optional<QString> failure; // thrown as WhisperEngineError
        QString folderName; // made complete under the download base; default "openai_whisper-<variant>"
        std::shared_ptr<Gate> gate; // waited at after the fractions; cancellation ends the wait
    };

    struct DecodeCall {
        std::vector<float> samples;
        WhisperDecodingSettings settings;
        bool hadEarlyStop = false;
        bool stopRequested = false;
    };

    struct FileCall {
        QString path;
        WhisperDecodingSettings settings;
        bool hadEarlyStop = false;
        bool stopRequested = false;
    };

    using SampleScript = std::function<std::vector<WhisperResult>(std::span<const float>, const WhisperDecodingSettings&)>;
    using FileScript = std::function<std::vector<WhisperResult>(const QString&, const WhisperDecodingSettings&)>;

    // Scripts: set before the operations run.
    std::map<QString, DownloadScript> downloadScripts; // by variant
    std::optional<QString> createFailure;
    std::shared_ptr<Gate> createGate;
    SampleScript onTranscribe;
    FileScript onTranscribeFile;
    std::shared_ptr<Gate> decodeGate; // decodes (of samples or files) wait here; an early stop ends the wait with a failure
    std::map<QString, QString> folderProblems; // by cleaned folder path; none: the programs read fine

    QString download(const DownloadRequest& request, const Progress& progress, const CancelToken& cancel) override;
    std::shared_ptr<WhisperPipeline> create(const WhisperEngineConfiguration& configuration) override;
    QString modelFolderProblem(const WhisperEngineConfiguration& configuration) override;

    std::vector<DownloadRequest> downloads() const;
    std::vector<WhisperEngineConfiguration> creations() const;
    std::vector<DecodeCall> decodes() const;
    std::vector<FileCall> fileDecodes() const;
    int folderChecks() const;

    // Used by the pipelines it makes.
    std::vector<WhisperResult> runDecode(std::span<const float> samples, const WhisperDecodingSettings& settings,
        const WhisperEarlyStop& earlyStop);
    std::vector<WhisperResult> runFileDecode(const QString& path, const WhisperDecodingSettings& settings,
        const WhisperEarlyStop& earlyStop);

private:
    mutable std::mutex m_mutex;
    std::vector<DownloadRequest> m_downloads;
    std::vector<WhisperEngineConfiguration> m_creations;
    std::vector<DecodeCall> m_decodes;
    std::vector<FileCall> m_fileDecodes;
    int m_folderChecks = 0;
};

// The pipeline the scripted engine makes; it remembers its configuration.
class ScriptedWhisperPipeline : public WhisperPipeline {
public:
    ScriptedWhisperPipeline(ScriptedWhisperEngine* engine, WhisperEngineConfiguration configuration)
        : m_engine(engine), m_configuration(std::move(configuration)) { }

    std::vector<WhisperResult> transcribe(std::span<const float> samples, const WhisperDecodingSettings& settings,
        const WhisperEarlyStop& earlyStop) override
    {
        return m_engine->runDecode(samples, settings, earlyStop);
    }
    std::vector<WhisperResult> transcribeFile(const QString& path, const WhisperDecodingSettings& settings,
        const WhisperEarlyStop& earlyStop) override
    {
        return m_engine->runFileDecode(path, settings, earlyStop);
    }
    const WhisperEngineConfiguration& configuration() const { return m_configuration; }

private:
    ScriptedWhisperEngine* m_engine;
    WhisperEngineConfiguration m_configuration;
};

// One result holding the given words in one segment.
WhisperResult whisperResult(std::vector<WhisperWordTiming> words);

} // namespace tolvane::test
