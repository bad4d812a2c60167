#pragma once

#include "platform/ParakeetEngine.h"
#include "support/ScriptedWhisperEngine.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace tolvane::test {

// A scripted Parakeet engine: it records, in one journal, every call that the transcriber makes.
class ScriptedParakeetEngine : public ParakeetEngine {
public:
    explicit ScriptedParakeetEngine(QString cacheRoot) : m_cacheRoot(std::move(cacheRoot)) { }

    // Scripts, set before the operations run.
    std::vector<double> downloadFractions;
    std::optional<QString> downloadFailure;
    std::shared_ptr<Gate> downloadGate; // waited at after the fractions; cancellation ends the wait
    std::optional<QString> loadFailure;
    std::function<ParakeetResult(const QString& source)> onTranscribe; // "samples:<n>" or the file path
    bool managersAvailable = true;

    QString download(ParakeetModelVersion version, const Progress& progress, const CancelToken& cancel) override;
    std::shared_ptr<ParakeetModels> loadModels(ParakeetModelVersion version, const QString& folder,
        const Progress& progress) override;
    std::shared_ptr<ParakeetManager> createManager() override;
    std::unique_ptr<ParakeetDecoderState> makeDecoderState(int decoderLayers) override;
    std::vector<ParakeetWord> mergeTokensIntoWords(const std::vector<ParakeetTokenTiming>& tokens) override;
    QString cacheFolder(ParakeetModelVersion version) const override;

    // "download v2", "load v2", "create", "manager 1 load v2", "manager 1 transcribe samples:4000",
    // "manager 1 cleanup", "state 3"…
    QStringList journal() const;
    void note(const QString& entry);

private:
    QString m_cacheRoot;
    mutable std::mutex m_mutex;
    QStringList m_journal;
    int m_managers = 0;
};

QString versionName(ParakeetModelVersion version);

} // namespace tolvane::test
