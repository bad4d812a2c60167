#pragma once

#include "app/ReadyFlag.h"
#include "platform/Cancellation.h"
#include "platform/WhisperEngine.h"
#include "speech/LiveWords.h"
#include "speech/SharedLoad.h"
#include "speech/Transcribing.h"
#include "speech/WhisperModelFolder.h"
#include "speech/WhisperSource.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

using WhisperPipelinePtr = std::shared_ptr<WhisperPipeline>;

// The local Whisper engine behind Transcribing. Its state lives on the GUI thread; its
// coroutines may interleave at every wait (a download, a load, a decode), and the heavy steps
// run on the worker pool. A pass holds its own reference to the engine instance, so unload()
// never frees a model under a running decode.
class WhisperTranscriber final : public WhisperTranscribing {
public:
    // The model folder a final pass uses and what it is called.
    struct ResolvedModel {
        QString url; // path of the model folder
        QString variant; // the variant actually used; a custom folder's label
        QString directory; // the Models folder
    };

    // The words of one decode in session time and the session time just after its window.
    struct Decoded {
        QList<TimedWord> words;
        double windowEnd = 0;
    };

    struct Download {
        QString folder;
        QString variant; // the variant actually downloaded
    };

    using Progress = std::function<void(double fraction)>;

    WhisperTranscriber();
    ~WhisperTranscriber() override;

    // Transcribing
    void resetLive() override;
    void abandonLive() override;
    void abandonPasses() override;
    QCoro::Task<> prepare() override;
    QCoro::Task<> transcribeLive(Samples samples, qint64 count, double offset) override;
    QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) override;
    void unload() override;

    // Finds, downloads when needed, and loads the model of the current source.
    QCoro::Task<ResolvedModel> resolveModel(StageCallback stage);
    // The engine loaded from `folder`: the resident one, the one a running load produces, or a
    // new load. Never two loads at once.
    QCoro::Task<WhisperPipelinePtr> loadPipeline(QString folder, QString directory, QString variant,
        QString repository);
    QCoro::Task<Transcription> transcribeFile(QString audioFile, WhisperPipelinePtr engine, QString variant,
        std::shared_ptr<ReadyFlag> abandon);
    QCoro::Task<Decoded> decode(Samples samples, WhisperPipelinePtr engine, int workers, bool live,
        std::shared_ptr<ReadyFlag> abandon, double offset, double confirmedEnd);
    // The model name of the current source: its variant, or a custom folder's label.
    QString currentModelName() const;

    LiveWords& live() { return m_live; }
    // The abandon flag of the current series of live passes; each series has its own.
    std::shared_ptr<ReadyFlag> liveAbandoned() const;
    bool isLoaded() const { return m_pipe != nullptr; }
    std::optional<QString> loadedFolder() const { return m_loadedFolder; }

    // True while a Whisper model is resident, for the whole process.
    static ReadyFlag& residentFlag();

    // Decoding rules.
    static WhisperDecodingSettings decodingSettings(std::optional<WhisperChunkingStrategy> chunking,
        int workers, float windowClipTime);
    static QList<TimedWord> timedWords(const std::vector<WhisperResult>& results);
    static QList<TimedWord> shiftWords(QList<TimedWord> words, double seconds);
    // The words that end at or before the window end minus 1.0 s.
    static QList<TimedWord> confirmWords(const QList<TimedWord>& words, double windowEnd);

    // Model files. These hold no state; the coroutines run on the calling thread's event loop.
    // "Scrivolt/Models" under the data home, created (private to the user) when missing.
    static QString modelsFolder();
    // The same path, neither created nor checked.
    static QString modelsFolderPath();
    static std::optional<WhisperModelFolder> localModelFolder(const WhisperSource& source);
    static bool isModelAvailable();
    static QCoro::Task<Download> downloadModel(QString variant, QString repository, QString downloadBase,
        StageCallback stage, CancelToken cancel = {});
    static QCoro::Task<QString> downloadFromHub(QString variant, QString repository, QString downloadBase,
        StageCallback stage, CancelToken cancel = {});
    static QCoro::Task<QString> ensureDownloaded(QString variant, QString repository, Progress progress,
        CancelToken cancel = {});
    static void removeModel(const QString& variant);
    // Removes the staging folders that downloads cut short by a crash or a kill left in the Models
    // folder (hidden, so no lookup ever sees them); answers how many. Called at launch, before any
    // download can start.
    static int removeStaleDownloads();

private:
    QCoro::Task<WhisperPipelinePtr> makePipeline(QString folder, QString directory, QString variant,
        QString repository);
    // The body of the one load: creates the engine and makes it resident.
    QCoro::Task<WhisperPipelinePtr> runLoad(QString folder, QString directory, QString variant, QString repository);
    void makeResident(WhisperPipelinePtr engine, const QString& folder);
    bool isLoadedFrom(const QString& folder) const;
    void resetLiveState();

    LiveWords m_live;
    mutable std::mutex m_liveFlagLock;
    std::shared_ptr<ReadyFlag> m_liveAbandoned; // replaced, never reset, at each new series
    std::shared_ptr<ReadyFlag> m_finalAbandoned; // the final passes running now; replaced once set
    WhisperPipelinePtr m_pipe;
    std::optional<QString> m_loadedFolder;
    SharedLoad<WhisperPipelinePtr> m_loading;
    bool m_decodeInFlight = false;
    bool m_didLogConsumeError = false;
};

} // namespace tolvane
