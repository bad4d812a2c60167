#pragma once

#include "platform/WhisperEngine.h"

#include <memory>
#include <vector>

namespace tolvane {
class AudioProcessing;
}

namespace tolvane::whisper {

// The local Whisper engine on Linux: downloads from the model hub, and runs the compiled model
// folders natively (the forward pass of WhisperModel, the decoding of WhisperDecoding).
class LinuxWhisperEngine final : public WhisperEngine {
public:
    // `audio` decodes and resamples the files that transcribeFile is given.
    explicit LinuxWhisperEngine(std::shared_ptr<AudioProcessing> audio);

    QString download(const DownloadRequest& request, const Progress& progress, const CancelToken& cancel) override;

    // Loads the bundles of the model folder, its config.json and generation_config.json (in the
    // folder or, as published, beside it) and the tokenizer of its model family, which is
    // fetched into the tokenizer folder when it is not there yet.
    std::shared_ptr<WhisperPipeline> create(const WhisperEngineConfiguration& configuration) override;

    // The same steps as create, through the same functions, with the weights' bytes left unread
    // and no tokenizer fetched.
    QString modelFolderProblem(const WhisperEngineConfiguration& configuration) override;

private:
    std::shared_ptr<AudioProcessing> m_audio;
};

// The samples of an audio file as 16 kHz mono floats. Throws WhisperEngineError.
std::vector<float> speechSamplesOfFile(AudioProcessing& audio, const QString& path);

} // namespace tolvane::whisper
