#pragma once

#include "app/ReadyFlag.h"
#include "platform/Cancellation.h"
#include "platform/ParakeetEngine.h"
#include "speech/SharedLoad.h"
#include "speech/SpeechModelChoice.h"
#include "speech/Transcribing.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class UserDefaults;

using ParakeetManagerPtr = std::shared_ptr<ParakeetManager>;

// The local Parakeet engine behind Transcribing: final passes only, one loaded model version at
// a time, one shared load. It can run only on Apple silicon; elsewhere every load fails with the
// Apple-silicon sentence. State lives on the GUI thread; heavy engine work runs on the worker pool.
class ParakeetTranscriber final : public ParakeetTranscribing {
public:
    using Progress = std::function<void(double fraction)>;

    explicit ParakeetTranscriber(bool appleSilicon = isAppleSilicon);
    ~ParakeetTranscriber() override;

    // Transcribing: live passes do nothing here.
    void resetLive() override { }
    void abandonLive() override { }
    QCoro::Task<> prepare() override;
    QCoro::Task<> transcribeLive(Samples, qint64, double) override { co_return; }
    QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) override;
    // Releases the models (once no pass uses them) and forgets them; a running load is dropped.
    QCoro::Task<> unload() override;

    // The manager of the wanted version, loading it when needed. Only the caller that starts a
    // load receives its download and preparing reports.
    QCoro::Task<ParakeetManagerPtr> ensureLoaded(StageCallback stage = {});
    void makeResident(ParakeetManagerPtr manager, ParakeetModelVersion version);

    std::optional<ParakeetModelVersion> loadedVersion() const { return m_loadedVersion; }
    bool isLoaded() const { return m_manager != nullptr; }

    // True while a Parakeet model is resident, for the whole process.
    static ReadyFlag& residentFlag();

    static std::optional<ParakeetModelVersion> modelVersion(const QString& variant);
    static std::optional<ParakeetModelVersion> modelVersionFromSettings(const UserDefaults& defaults,
        bool appleSilicon = isAppleSilicon);
    static QString modelName(ParakeetModelVersion version);
    // The engine's words, merged from token timings, or the text spread evenly over the duration.
    static QList<TimedWord> timedWords(const ParakeetResult& result, ParakeetEngine& engine);

    // For the models page: downloads the variant's model set with progress.
    static QCoro::Task<QString> download(QString variant, Progress progress, CancelToken cancel = {},
        bool appleSilicon = isAppleSilicon);
    // Deletes a downloaded version's cache folder; the loaded manager is left alone.
    static void removeModel(const QString& variant);

private:
    ParakeetModelVersion wantedVersion() const;
    QCoro::Task<ParakeetManagerPtr> loadModel(ParakeetModelVersion version, StageCallback stage);
    QCoro::Task<> release(ParakeetManagerPtr manager);

    bool m_appleSilicon;
    ParakeetManagerPtr m_manager;
    std::optional<ParakeetModelVersion> m_loadedVersion;
    SharedLoad<ParakeetManagerPtr> m_loading;
    // Managers a pass is transcribing with, and those unloaded meanwhile, released when it ends.
    QHash<const ParakeetManager*, int> m_inUse;
    QSet<const ParakeetManager*> m_releaseWhenIdle;
};

} // namespace tolvane
