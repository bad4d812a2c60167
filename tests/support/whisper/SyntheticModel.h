/*
 * Builds a small, reproducible set of Whisper weights in memory, fills for blobs of published
 * programs, and a test signal. All numbers come from syntheticUniform(), a pure function of a key
 * and an index. For the in-memory model the key counts the tensors drawn so far, so the order of
 * the draws is part of the result: adding, dropping or moving one changes every tensor after it.
 * Published blobs use their file offset as key and can be filled in any order.
 */
#pragma once

// Whisper weights from the shared generator, in the order the reference script
// (tests/whisper/reference/make_reference.py) draws them. Header-only: the
// benchmarks use it too.
#include "whisper/WhisperWeights.h"
#include "support/whisper/SyntheticWeights.h"

#include <cmath>
#include <string>

namespace tolvane::test {

// The defaults agree with the tokenizer fixtures: 500 tokens, width 128 and the same two alignment
// heads. Change them together.
struct SyntheticConfig {
    int mels = 80;
    int width = 128;
    int ffn = 256;
    int encoderLayers = 2;
    int decoderLayers = 2;
    int vocabulary = 500;
    std::vector<std::pair<int, int>> alignmentHeads { { 1, 0 }, { 1, 1 } };
};

class SyntheticGenerator {
public:
    enum class Kind { weight, bias, scale, mel, positions, embedding };

    std::vector<float> take(std::vector<int64_t> shape, Kind kind)
    {
        // Advanced before use, so the first tensor has key 1. The shape must have a non-zero first
        // dimension, which is divided by below.
        ++m_key;
        int64_t count = 1;
        for (int64_t d : shape)
            count *= d;
        std::vector<float> v(static_cast<size_t>(count));
        // count / shape[0] is the number of inputs per output. A uniform value in [-1, 1) has
        // variance 1/3, so this factor makes it 1/inputs and keeps sums near unit size. For { 128,
        // 80, 3 } there are 240 inputs and the factor is about 0.112.
        const double fanScale = std::sqrt(3.0 / double(count / shape[0]));
        for (int64_t i = 0; i < count; ++i) {
            const double u = syntheticUniform(m_key, uint64_t(i));
            double x = 0;
            switch (kind) {
            case Kind::weight: x = u * fanScale; break;
            case Kind::bias: x = 0.1 * u; break;
            case Kind::scale: x = 1.0 + 0.2 * u; break;
            case Kind::mel: x = 0.02 * (u + 1.0); break;
            case Kind::positions: x = 0.5 * u; break;
            case Kind::embedding: x = u; break;
            }
            v[size_t(i)] = float(x);
        }
        return v;
    }

private:
    uint64_t m_key = 0;
};

inline whisper::WhisperWeights syntheticWhisperWeights(const SyntheticConfig& c)
{
    using K = SyntheticGenerator::Kind;
    SyntheticGenerator g;
    whisper::WhisperWeights w;
    const int d = c.width, f = c.ffn;
    w.melCount = c.mels;
    w.width = d;
    w.heads = d / whisper::WhisperWeights::kHeadWidth;
    w.vocabulary = c.vocabulary;
    auto linear = [&](int out, int in, bool bias) {
        whisper::Linear l;
        l.in = in;
        l.out = out;
        l.weight = g.take({ out, in }, K::weight);
        // A missing bias becomes zeros without a draw, so the key doesn't advance. attention()
        // therefore uses seven keys, not eight.
        l.bias = bias ? g.take({ out }, K::bias) : std::vector<float>(size_t(out), 0.0f);
        return l;
    };
    auto attention = [&] {
        whisper::Attention a;
        a.query = linear(d, d, true);
        a.key = linear(d, d, false);
        a.value = linear(d, d, true);
        a.out = linear(d, d, true);
        return a;
    };
    auto norm = [&] {
        whisper::Norm n;
        n.scale = g.take({ d }, K::scale);
        n.shift = g.take({ d }, K::bias);
        return n;
    };
    // These statements run in draw order. With two layers on each side, the six tensors here take
    // keys 1 to 6, the encoder layers 7 to 21 and 22 to 36, and encoderNorm 37 and 38.
    w.melFilters = g.take({ c.mels, 201 }, K::mel);
    w.conv1Weight = g.take({ d, c.mels, 3 }, K::weight);
    w.conv1Bias = g.take({ d }, K::bias);
    w.conv2Weight = g.take({ d, d, 3 }, K::weight);
    w.conv2Bias = g.take({ d }, K::bias);
    w.audioPositions = g.take({ 1500, d }, K::positions);
    for (int i = 0; i < c.encoderLayers; ++i) {
        whisper::EncoderLayer l;
        l.attentionNorm = norm();
        l.attention = attention();
        l.mlpNorm = norm();
        l.fc1 = linear(f, d, true);
        l.fc2 = linear(d, f, true);
        w.encoderLayers.push_back(std::move(l));
    }
    w.encoderNorm = norm();
    w.tokenEmbedding = g.take({ c.vocabulary, d }, K::embedding);
    w.logitsBias = g.take({ c.vocabulary }, K::bias);
    w.textPositions = g.take({ 448, d }, K::positions);
    for (int i = 0; i < c.decoderLayers; ++i) {
        whisper::DecoderLayer l;
        l.selfNorm = norm();
        l.self = attention();
        l.crossNorm = norm();
        l.cross = attention();
        l.mlpNorm = norm();
        l.fc1 = linear(f, d, true);
        l.fc2 = linear(d, f, true);
        w.decoderLayers.push_back(std::move(l));
    }
    w.decoderNorm = norm();
    w.alignmentHeads = c.alignmentHeads;
    return w;
}

// The fill of a synthetic weight.bin for a published program, by value name and shape.
inline double publishedBlobValue(const whisper::MilBlobUse& use, int64_t i)
{
    // The tests below run from specific to general, and the first match wins.
    const double u = syntheticUniform(use.offset, uint64_t(i));
    const std::string& n = use.valueName;
    if (n.find("mel_filters") != std::string::npos)
        return 0.02 * (u + 1.0);
    if (n.find("variance") != std::string::npos)
        return 1.0 + 0.5 * u;
    if (n.find("gamma") != std::string::npos)
        return 1.0 + 0.2 * u;
    // Must come before the general matrix case, which would take the whole element count as inputs
    // and make these values tiny.
    if (use.shape.size() >= 2 && use.shape[0] == 1)
        return 0.5 * u;
    if (n.find("embed_tokens") != std::string::npos)
        return u;
    if (use.shape.size() >= 2)
        return u * std::sqrt(3.0 / double(use.elementCount / use.shape[0]));
    return 0.1 * u;
}

// The test signal of the reference: 7.3 s of two tones and a little noise.
inline std::vector<float> referenceSignal()
{
    // 116800 samples at 16 kHz. The noise key 999 is well above the 91 keys a default model draws.
    const int n = int(7.3 * 16000);
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = float(0.3 * std::sin(2 * M_PI * 440 * i / 16000.0)
                             + 0.2 * std::sin(2 * M_PI * 1234 * i / 16000.0 + 0.5)
                             + 0.05 * syntheticUniform(999, uint64_t(i)));
    return x;
}

} // namespace tolvane::test
