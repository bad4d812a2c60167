#pragma once

#include "whisper/LargePageBuffer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace tolvane::whisper {

// A linear layer y = W x + b, W row-major [out × in]. A model made at half precision moves each
// matrix into its fp16 twin (IEEE binary16 bits, in WhisperWeights::halfStore) and leaves the
// fp32 one empty.
struct Linear {
    int in = 0;
    int out = 0;
    std::vector<float> weight;
    std::span<const uint16_t> weightHalf;
    std::vector<float> bias; // out values (zeros where the model has none)
};

// A layer normalisation's affine part, already folded: y = normalised(x) * scale + shift.
struct Norm {
    std::vector<float> scale;
    std::vector<float> shift;
};

struct Attention {
    Linear query, key, value, out;
};

struct EncoderLayer {
    Norm attentionNorm;
    Attention attention;
    Norm mlpNorm;
    Linear fc1, fc2;
};

struct DecoderLayer {
    Norm selfNorm;
    Attention self;
    Norm crossNorm;
    Attention cross;
    Norm mlpNorm;
    Linear fc1, fc2;
};

// Every weight of a Whisper model, in the layouts the forward pass uses: fp32 as bound, the large
// matrices in fp16 once a half-precision model holds them.
struct WhisperWeights {
    static constexpr int kAudioContext = 1500; // encoder frames of a 30 s window
    static constexpr int kTextContext = 448;   // decoder positions
    static constexpr int kHeadWidth = 64;      // every Whisper size uses 64-wide heads
    static constexpr int kFftBins = 201;

    int melCount = 80;
    int width = 0; // d_model
    int heads = 0;
    int vocabulary = 0;

    std::vector<float> melFilters; // [melCount × 201]

    // Front end: conv k=3 pad 1 (mel -> width), conv k=3 stride 2 pad 1 (width -> width); weights
    // [out × in × 3], the kernel tap fastest.
    std::vector<float> conv1Weight, conv1Bias, conv2Weight, conv2Bias;
    std::span<const uint16_t> conv1WeightHalf, conv2WeightHalf;
    std::vector<float> audioPositions; // [1500 × width]
    std::vector<EncoderLayer> encoderLayers;
    Norm encoderNorm;

    std::vector<float> tokenEmbedding; // [vocabulary × width]; the logits reuse it
    std::span<const uint16_t> tokenEmbeddingHalf;
    std::vector<float> logitsBias;     // [vocabulary]
    std::vector<float> textPositions;  // [448 × width]
    std::vector<DecoderLayer> decoderLayers;
    Norm decoderNorm;

    // (decoder layer, head) pairs whose cross-attention follows the speech in time.
    std::vector<std::pair<int, int>> alignmentHeads;

    // Where the fp16 matrices above live: one buffer, so that all of them sit in large pages.
    // It makes the weights move-only; the views stay valid when they move.
    LargePageBuffer halfStore;
};

// One matrix a half-precision model holds in fp16: its fp32 values (empty where they were never
// read or are already rounded), its fp16 view and its element count.
struct HalfMatrixSlot {
    std::vector<float>* single = nullptr;
    std::span<const uint16_t>* half = nullptr;
    size_t count = 0;
};

// The fp16 matrices of a half-precision model in the order they lie in halfStore: the
// decoder's in the order a step reads them, the token embedding, then what only the encoder and
// the making of a decoder read.
std::vector<HalfMatrixSlot> halfMatrixSlots(WhisperWeights& w);

// Lays the slots out in a new halfStore (each from a cache line) and fills them one after the
// other: fill(slot, place) writes the slot's fp16 values into place, and its view is set to it.
void fillHalfStore(WhisperWeights& w, const std::vector<HalfMatrixSlot>& slots,
                   const std::function<void(const HalfMatrixSlot&, std::span<uint16_t>)>& fill);

} // namespace tolvane::whisper
