#pragma once

#include "platform/Cancellation.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

// The local speech-recognition engine for Parakeet TDT models.
//
// Downloads, loads, transcriptions and cleanup block and are called on a worker thread; the
// small queries (isAvailable, decoderLayerCount, makeDecoderState, mergeTokensIntoWords,
// cacheFolder) may be called on any thread. Failures are thrown as exceptions derived from
// QException (what() is the description).

// The model versions the application uses.
enum class ParakeetModelVersion { v2, v3, ultra };

struct ParakeetTokenTiming {
    QString token;
    int tokenId = 0;
    double start = 0.0; // seconds
    double end = 0.0;
    float confidence = 0.0f;
};

struct ParakeetWord {
    QString text;
    double start = 0.0;
    double end = 0.0;
};

struct ParakeetResult {
    QString text;
    double duration = 0.0; // seconds of audio
    std::optional<std::vector<ParakeetTokenTiming>> tokenTimings;
};

// A model set loaded from its folder, ready to be put into a manager.
class ParakeetModels {
public:
    virtual ~ParakeetModels() = default;
};

// The decoder's running state; every final pass starts from a fresh one.
class ParakeetDecoderState {
public:
    virtual ~ParakeetDecoderState() = default;
};

// Holds a loaded model set and transcribes with it. Shared-owned: a pass keeps its manager
// alive, so an unload never frees models under a running transcription.
class ParakeetManager {
public:
    virtual ~ParakeetManager() = default;

    virtual void load(std::shared_ptr<ParakeetModels> models) = 0;
    // Whether it still holds usable models.
    virtual bool isAvailable() const = 0;
    virtual int decoderLayerCount() const = 0;
    // 16 kHz mono float samples; no language hint.
    virtual ParakeetResult transcribe(std::span<const float> samples, ParakeetDecoderState& state) = 0;
    virtual ParakeetResult transcribeFile(const QString& path, ParakeetDecoderState& state) = 0;
    // Releases its models.
    virtual void cleanup() = 0;
};

class ParakeetEngine {
public:
    virtual ~ParakeetEngine() = default;

    // Completed fraction, 0 to 1; may be called on any thread.
    using Progress = std::function<void(double fraction)>;

    // Downloads the model set of the version into its cache folder (nothing when it is
    // already there) and answers that folder. Cancelling the token throws CancelledError.
    virtual QString download(ParakeetModelVersion version, const Progress& progress,
        const CancelToken& cancel) = 0;
    // Loads the model set of the version from a folder.
    virtual std::shared_ptr<ParakeetModels> loadModels(ParakeetModelVersion version,
        const QString& folder, const Progress& progress) = 0;
    // A manager with the engine's default configuration and no models.
    virtual std::shared_ptr<ParakeetManager> createManager() = 0;
    virtual std::unique_ptr<ParakeetDecoderState> makeDecoderState(int decoderLayers) = 0;
    // Merges token timings into words.
    virtual std::vector<ParakeetWord> mergeTokensIntoWords(const std::vector<ParakeetTokenTiming>& tokens) = 0;
    // The cache folder of a version, without loading anything.
    virtual QString cacheFolder(ParakeetModelVersion version) const = 0;
};

} // namespace tolvane
