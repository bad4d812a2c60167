#pragma once

#include "whisper/WhisperWeights.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvane::whisper {

// The Whisper forward pass on the CPU (OpenBLAS for the products, FFTW for the spectrum) on the
// engine's worker pool. At half precision the large matrices are held in fp16 and the decoder's
// matrix-vector products read them directly, accumulating in fp32; everything else computes in
// fp32. Immutable once made, so passes on several threads may share it; hold it by shared_ptr so
// an unload never frees it under a running pass.
class WhisperModel {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kWindowSamples = 480000; // 30 s
    static constexpr int kMelFrames = 3000;
    static constexpr int kHop = 160;
    static constexpr int kFftSize = 400;

    enum class Precision { half, single };

    // Checks every shape; throws ModelFormatError when the weights do not fit together. At half
    // precision the fp32 matrices are rounded to fp16 once, here.
    explicit WhisperModel(WhisperWeights weights, Precision precision = Precision::half);
    // What the model checks of its weights as it is made (ModelFormatError); without the large
    // matrices read (matricesRead false), everything but their values.
    static void checkWeights(const WhisperWeights& weights, bool matricesRead = true);

    const WhisperWeights& weights() const { return m_w; }
    Precision precision() const { return m_precision; }

    // Log-mel spectrogram of one 30 s window (shorter input is zero-padded, longer is cut):
    // [melCount × 3000], mel-major.
    std::vector<float> melSpectrogram(const float* samples, size_t count) const;
    // Encoder output for a spectrogram: [1500 × width], frame-major.
    std::vector<float> encode(const std::vector<float>& mel) const;

    // Threads of the engine (process-wide); 0 chooses from the cores free at each window.
    static void setThreadCount(int threads);

private:
    // The working buffers of passes, kept while the model is (defined beside the passes).
    class PassBufferPool;

    WhisperWeights m_w;
    Precision m_precision;
    std::shared_ptr<PassBufferPool> m_passBuffers;
};

// One decoding pass over one window: the cross-attention keys and values are computed once when
// it is made; the self-attention keeps a cache that grows with every token fed.
class WhisperDecoder {
public:
    WhisperDecoder(std::shared_ptr<const WhisperModel> model, const std::vector<float>& encoderOutput);

    struct Output {
        std::vector<float> logits;    // [tokens × vocabulary]
        // The softmaxed cross-attention weights of each alignment head, kept apart because word
        // timing normalises them per head: [heads × tokens × 1500], heads in the order of
        // WhisperWeights::alignmentHeads.
        std::vector<float> alignment;
        int tokens = 0;

        // The alignment heads' rows of the last token fed: [heads × 1500].
        std::vector<float> lastAlignment() const;
    };

    // Feeds tokens that follow those fed so far. Throws ModelFormatError past the text context or
    // for a token outside the vocabulary.
    Output feed(const std::vector<int>& tokens);
    // Tokens fed so far.
    int length() const { return m_length; }
    // Forgets every token after the first `count` (a retry of the same window reuses the prompt).
    void rewind(int count);

private:
    std::shared_ptr<const WhisperModel> m_model;
    struct LayerCache {
        std::vector<float> selfKey, selfValue;   // [448 × width]
        // [heads × 1500 × 64] in m_crossStore; the values in fp16 or fp32 with the model.
        std::span<float> crossKey, crossValue;
        std::span<uint16_t> crossValueHalf;
    };
    LargePageBuffer m_crossStore;
    std::vector<LayerCache> m_cache;
    int m_length = 0;
};

} // namespace tolvane::whisper
