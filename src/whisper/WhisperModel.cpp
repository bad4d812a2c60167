#include "whisper/WhisperModel.h"

#include "whisper/MilProgram.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane::whisper {

namespace {

constexpr float kNormEpsilon = 1e-5f;
using W = WhisperWeights;

std::atomic<int> g_threads { 4 };

// Runs fn(begin, end) over [0, n) in contiguous slices on up to the configured thread count; the
// element-wise steps between the products would otherwise run on one core.
template<typename Fn>
void parallelFor(size_t n, size_t minimumSlice, Fn&& fn)
{
    const size_t slices = std::min<size_t>(size_t(std::max(1, g_threads.load())), (n + minimumSlice - 1) / minimumSlice);
    if (slices <= 1) {
        fn(size_t(0), n);
        return;
    }
    std::vector<std::thread> workers;
    const size_t step = (n + slices - 1) / slices;
    for (size_t s = 1; s < slices; ++s)
        workers.emplace_back([&fn, s, step, n] { fn(s * step, std::min(n, (s + 1) * step)); });
    fn(0, std::min(n, step));
    for (auto& t : workers)
        t.join();
}

// Y[n × L.out] = X[n × L.in] · Wᵀ + b
void linear(const float* x, int n, const Linear& l, float* y)
{
    if (n == 1) {
        std::copy(l.bias.begin(), l.bias.end(), y);
        cblas_sgemv(CblasRowMajor, CblasNoTrans, l.out, l.in, 1.0f, l.weight.data(), l.in, x, 1, 1.0f, y, 1);
        return;
    }
    for (int i = 0; i < n; ++i)
        std::copy(l.bias.begin(), l.bias.end(), y + size_t(i) * l.out);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, l.out, l.in, 1.0f, x, l.in, l.weight.data(), l.in,
                1.0f, y, l.out);
}

void layerNorm(const float* x, int n, int d, const Norm& norm, float* y)
{
    parallelFor(size_t(n), 64, [&](size_t begin, size_t end) {
    for (int i = int(begin); i < int(end); ++i) {
        const float* row = x + size_t(i) * d;
        float* out = y + size_t(i) * d;
        double mean = 0;
        for (int j = 0; j < d; ++j)
            mean += row[j];
        mean /= d;
        double var = 0;
        for (int j = 0; j < d; ++j)
            var += (row[j] - mean) * (row[j] - mean);
        var /= d;
        const float inv = float(1.0 / std::sqrt(var + kNormEpsilon));
        for (int j = 0; j < d; ++j)
            out[j] = (row[j] - float(mean)) * inv * norm.scale[j] + norm.shift[j];
    }
    });
}

void gelu(float* x, size_t n)
{
    parallelFor(n, 65536, [x](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    });
}

void softmaxRow(float* row, int n)
{
    float m = row[0];
    for (int j = 1; j < n; ++j)
        m = std::max(m, row[j]);
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        row[j] = std::exp(row[j] - m);
        sum += row[j];
    }
    const float inv = float(1.0 / sum);
    for (int j = 0; j < n; ++j)
        row[j] *= inv;
}

// out[n × d] = softmax(q·kᵀ/8 (+ causal mask)) · v per head; q rows may see keys up to
// firstPosition + row when causal. Calls onWeights(head, weights[n × keys]) before the product.
template<typename OnWeights>
void attend(const float* q, int n, const float* k, const float* v, int keys, int d, int heads, bool causal,
            int firstPosition, float* out, OnWeights&& onWeights)
{
    std::vector<float> scores(size_t(n) * keys);
    const float scale = 1.0f / std::sqrt(float(W::kHeadWidth));
    for (int h = 0; h < heads; ++h) {
        const int c = h * W::kHeadWidth;
        // One query row (a decoding step) is matrix-vector work.
        if (n == 1)
            cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, W::kHeadWidth, scale, k + c, d, q + c, 1, 0.0f,
                        scores.data(), 1);
        else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, keys, W::kHeadWidth, scale, q + c, d, k + c, d,
                        0.0f, scores.data(), keys);
        parallelFor(size_t(n), 64, [&](size_t begin, size_t end) {
            for (int i = int(begin); i < int(end); ++i) {
                float* row = scores.data() + size_t(i) * keys;
                const int visible = causal ? std::min(keys, firstPosition + i + 1) : keys;
                softmaxRow(row, visible);
                std::fill(row + visible, row + keys, 0.0f);
            }
        });
        onWeights(h, scores.data());
        if (n == 1)
            cblas_sgemv(CblasRowMajor, CblasTrans, keys, W::kHeadWidth, 1.0f, v + c, d, scores.data(), 1, 0.0f,
                        out + c, 1);
        else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, W::kHeadWidth, keys, 1.0f, scores.data(), keys,
                        v + c, d, 0.0f, out + c, d);
    }
}

void addInto(float* x, const float* y, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] += y[i];
}

void require(bool ok, const std::string& what)
{
    if (!ok)
        throw ModelFormatError("the model's weights do not fit together: " + what);
}

void checkLinear(const Linear& l, int in, int out, const std::string& name)
{
    require(l.in == in && l.out == out && l.weight.size() == size_t(in) * out && l.bias.size() == size_t(out),
            name + " should map " + std::to_string(in) + " to " + std::to_string(out));
}

void checkNorm(const Norm& n, int d, const std::string& name)
{
    require(n.scale.size() == size_t(d) && n.shift.size() == size_t(d), name + " should have " + std::to_string(d) + " channels");
}

void checkAttention(const Attention& a, int d, const std::string& name)
{
    checkLinear(a.query, d, d, name + " query");
    checkLinear(a.key, d, d, name + " key");
    checkLinear(a.value, d, d, name + " value");
    checkLinear(a.out, d, d, name + " output");
}

std::mutex& fftPlanMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

WhisperModel::WhisperModel(WhisperWeights weights) : m_w(std::move(weights))
{
    const int d = m_w.width;
    require(d > 0 && d % W::kHeadWidth == 0, "the width " + std::to_string(d) + " is not a multiple of 64");
    require(m_w.heads == d / W::kHeadWidth, "the head count does not match the width");
    require(m_w.melCount > 0 && m_w.melFilters.size() == size_t(m_w.melCount) * W::kFftBins, "mel filters");
    require(m_w.conv1Weight.size() == size_t(d) * m_w.melCount * 3 && m_w.conv1Bias.size() == size_t(d), "first convolution");
    require(m_w.conv2Weight.size() == size_t(d) * d * 3 && m_w.conv2Bias.size() == size_t(d), "second convolution");
    require(m_w.audioPositions.size() == size_t(W::kAudioContext) * d, "audio positions");
    require(!m_w.encoderLayers.empty() && !m_w.decoderLayers.empty(), "layers");
    for (size_t i = 0; i < m_w.encoderLayers.size(); ++i) {
        const auto& l = m_w.encoderLayers[i];
        const std::string n = "encoder layer " + std::to_string(i);
        checkNorm(l.attentionNorm, d, n);
        checkNorm(l.mlpNorm, d, n);
        checkAttention(l.attention, d, n);
        checkLinear(l.fc1, d, l.fc1.out, n + " fc1");
        checkLinear(l.fc2, l.fc1.out, d, n + " fc2");
    }
    checkNorm(m_w.encoderNorm, d, "encoder");
    require(m_w.vocabulary > 0 && m_w.tokenEmbedding.size() == size_t(m_w.vocabulary) * d
                && m_w.logitsBias.size() == size_t(m_w.vocabulary),
            "token embedding");
    require(m_w.textPositions.size() == size_t(W::kTextContext) * d, "text positions");
    for (size_t i = 0; i < m_w.decoderLayers.size(); ++i) {
        const auto& l = m_w.decoderLayers[i];
        const std::string n = "decoder layer " + std::to_string(i);
        checkNorm(l.selfNorm, d, n);
        checkNorm(l.crossNorm, d, n);
        checkNorm(l.mlpNorm, d, n);
        checkAttention(l.self, d, n);
        checkAttention(l.cross, d, n);
        checkLinear(l.fc1, d, l.fc1.out, n + " fc1");
        checkLinear(l.fc2, l.fc1.out, d, n + " fc2");
    }
    checkNorm(m_w.decoderNorm, d, "decoder");
    for (auto [layer, head] : m_w.alignmentHeads)
        require(layer >= 0 && layer < int(m_w.decoderLayers.size()) && head >= 0 && head < m_w.heads, "alignment heads");
}

void WhisperModel::setThreadCount(int threads)
{
    g_threads = std::max(1, threads);
    openblas_set_num_threads(std::max(1, threads));
}

std::vector<float> WhisperModel::melSpectrogram(const float* samples, size_t count) const
{
    const size_t n = std::min(count, size_t(kWindowSamples));
    constexpr int pad = kFftSize / 2;
    std::vector<float> padded(size_t(kWindowSamples) + 2 * pad, 0.0f);
    std::copy(samples, samples + n, padded.begin() + pad);
    // Reflect about the first and last sample of the (zero-padded) window.
    for (int i = 1; i <= pad; ++i) {
        padded[size_t(pad - i)] = padded[size_t(pad + i)];
        padded[size_t(pad + kWindowSamples - 1 + i)] = padded[size_t(pad + kWindowSamples - 1 - i)];
    }

    std::vector<float> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize));

    float* in = fftwf_alloc_real(kFftSize);
    fftwf_complex* out = fftwf_alloc_complex(W::kFftBins);
    fftwf_plan plan;
    {
        std::lock_guard lock(fftPlanMutex()); // planning is not thread-safe in FFTW
        plan = fftwf_plan_dft_r2c_1d(kFftSize, in, out, FFTW_ESTIMATE);
    }
    std::vector<float> power(size_t(kMelFrames) * W::kFftBins); // [frame × bin]
    for (int t = 0; t < kMelFrames; ++t) {
        const float* frame = padded.data() + size_t(t) * kHop;
        for (int i = 0; i < kFftSize; ++i)
            in[i] = frame[i] * window[size_t(i)];
        fftwf_execute(plan);
        float* row = power.data() + size_t(t) * W::kFftBins;
        for (int k = 0; k < W::kFftBins; ++k)
            row[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    {
        std::lock_guard lock(fftPlanMutex());
        fftwf_destroy_plan(plan);
    }
    fftwf_free(in);
    fftwf_free(out);

    const int mels = m_w.melCount;
    std::vector<float> mel(size_t(mels) * kMelFrames);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mels, kMelFrames, W::kFftBins, 1.0f, m_w.melFilters.data(),
                W::kFftBins, power.data(), W::kFftBins, 0.0f, mel.data(), kMelFrames);
    float top = -INFINITY;
    for (float& v : mel) {
        v = std::log10(v + 0x1p-24f);
        top = std::max(top, v);
    }
    for (float& v : mel)
        v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

std::vector<float> WhisperModel::encode(const std::vector<float>& mel) const
{
    const int d = m_w.width;
    const int mels = m_w.melCount;
    constexpr int frames = kMelFrames;
    constexpr int T = W::kAudioContext;
    if (mel.size() != size_t(mels) * frames)
        throw ModelFormatError("the spectrogram does not match the model's mel bands");

    // conv k=3 pad 1 as a product: columns [frame × (channel, tap)].
    std::vector<float> cols(size_t(frames) * mels * 3);
    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < mels; ++c)
            for (int k = 0; k < 3; ++k) {
                const int s = t + k - 1;
                cols[(size_t(t) * mels + c) * 3 + k] = (s >= 0 && s < frames) ? mel[size_t(c) * frames + s] : 0.0f;
            }
    std::vector<float> h1(size_t(frames) * d);
    for (int t = 0; t < frames; ++t)
        std::copy(m_w.conv1Bias.begin(), m_w.conv1Bias.end(), h1.begin() + ptrdiff_t(t) * d);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, frames, d, mels * 3, 1.0f, cols.data(), mels * 3,
                m_w.conv1Weight.data(), mels * 3, 1.0f, h1.data(), d);
    gelu(h1.data(), h1.size());

    // conv k=3 stride 2 pad 1.
    cols.assign(size_t(T) * d * 3, 0.0f);
    for (int t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k) {
            const int s = 2 * t + k - 1;
            if (s < 0 || s >= frames)
                continue;
            const float* src = h1.data() + size_t(s) * d;
            float* dst = cols.data() + size_t(t) * d * 3 + k;
            for (int c = 0; c < d; ++c)
                dst[size_t(c) * 3] = src[c];
        }
    std::vector<float> x(size_t(T) * d);
    for (int t = 0; t < T; ++t)
        std::copy(m_w.conv2Bias.begin(), m_w.conv2Bias.end(), x.begin() + ptrdiff_t(t) * d);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, d, d * 3, 1.0f, cols.data(), d * 3, m_w.conv2Weight.data(),
                d * 3, 1.0f, x.data(), d);
    gelu(x.data(), x.size());
    addInto(x.data(), m_w.audioPositions.data(), x.size());
    cols = {};
    h1 = {};

    std::vector<float> h(x.size()), q(x.size()), k(x.size()), v(x.size()), a(x.size());
    for (const EncoderLayer& layer : m_w.encoderLayers) {
        layerNorm(x.data(), T, d, layer.attentionNorm, h.data());
        linear(h.data(), T, layer.attention.query, q.data());
        linear(h.data(), T, layer.attention.key, k.data());
        linear(h.data(), T, layer.attention.value, v.data());
        attend(q.data(), T, k.data(), v.data(), T, d, m_w.heads, false, 0, a.data(), [](int, const float*) { });
        linear(a.data(), T, layer.attention.out, h.data());
        addInto(x.data(), h.data(), x.size());

        layerNorm(x.data(), T, d, layer.mlpNorm, h.data());
        std::vector<float> mid(size_t(T) * layer.fc1.out);
        linear(h.data(), T, layer.fc1, mid.data());
        gelu(mid.data(), mid.size());
        linear(mid.data(), T, layer.fc2, h.data());
        addInto(x.data(), h.data(), x.size());
    }
    layerNorm(x.data(), T, d, m_w.encoderNorm, h.data());
    return h;
}

WhisperDecoder::WhisperDecoder(std::shared_ptr<const WhisperModel> model, const std::vector<float>& encoderOutput)
    : m_model(std::move(model))
{
    const WhisperWeights& w = m_model->weights();
    const int d = w.width;
    if (encoderOutput.size() != size_t(W::kAudioContext) * d)
        throw ModelFormatError("the encoder output does not match the model's width");
    m_cache.resize(w.decoderLayers.size());
    for (size_t i = 0; i < w.decoderLayers.size(); ++i) {
        LayerCache& c = m_cache[i];
        c.selfKey.assign(size_t(W::kTextContext) * d, 0.0f);
        c.selfValue.assign(size_t(W::kTextContext) * d, 0.0f);
        c.crossKey.resize(size_t(W::kAudioContext) * d);
        c.crossValue.resize(size_t(W::kAudioContext) * d);
        linear(encoderOutput.data(), W::kAudioContext, w.decoderLayers[i].cross.key, c.crossKey.data());
        linear(encoderOutput.data(), W::kAudioContext, w.decoderLayers[i].cross.value, c.crossValue.data());
    }
}

std::vector<float> WhisperDecoder::Output::lastAlignment() const
{
    std::vector<float> rows;
    if (tokens == 0)
        return rows;
    const size_t block = size_t(tokens) * W::kAudioContext;
    for (size_t start = 0; start + block <= alignment.size(); start += block)
        rows.insert(rows.end(), alignment.begin() + ptrdiff_t(start + block - W::kAudioContext),
                    alignment.begin() + ptrdiff_t(start + block));
    return rows;
}

void WhisperDecoder::rewind(int count)
{
    m_length = std::clamp(count, 0, m_length);
}

WhisperDecoder::Output WhisperDecoder::feed(const std::vector<int>& tokens)
{
    const WhisperWeights& w = m_model->weights();
    const int d = w.width;
    const int n = int(tokens.size());
    const int p0 = m_length;
    Output result;
    if (n == 0)
        return result;
    if (p0 + n > W::kTextContext)
        throw ModelFormatError("more than 448 tokens in one window");
    std::vector<float> x(size_t(n) * d);
    for (int i = 0; i < n; ++i) {
        const int token = tokens[size_t(i)];
        if (token < 0 || token >= w.vocabulary)
            throw ModelFormatError("token " + std::to_string(token) + " is outside the vocabulary");
        const float* e = w.tokenEmbedding.data() + size_t(token) * d;
        const float* p = w.textPositions.data() + size_t(p0 + i) * d;
        for (int j = 0; j < d; ++j)
            x[size_t(i) * d + j] = e[j] + p[j];
    }

    // For each layer, its alignment heads as (head, position in the output).
    std::vector<std::vector<std::pair<int, size_t>>> alignmentHeadsOfLayer(w.decoderLayers.size());
    for (size_t k = 0; k < w.alignmentHeads.size(); ++k) {
        auto [layer, head] = w.alignmentHeads[k];
        alignmentHeadsOfLayer[size_t(layer)].emplace_back(head, k);
    }
    result.tokens = n;
    const size_t headBlock = size_t(n) * W::kAudioContext;
    result.alignment.assign(w.alignmentHeads.size() * headBlock, 0.0f);

    std::vector<float> h(x.size()), q(x.size()), a(x.size());
    for (size_t li = 0; li < w.decoderLayers.size(); ++li) {
        const DecoderLayer& layer = w.decoderLayers[li];
        LayerCache& c = m_cache[li];

        layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        linear(h.data(), n, layer.self.query, q.data());
        linear(h.data(), n, layer.self.key, c.selfKey.data() + size_t(p0) * d);
        linear(h.data(), n, layer.self.value, c.selfValue.data() + size_t(p0) * d);
        attend(q.data(), n, c.selfKey.data(), c.selfValue.data(), p0 + n, d, w.heads, true, p0, a.data(),
               [](int, const float*) { });
        linear(a.data(), n, layer.self.out, h.data());
        addInto(x.data(), h.data(), x.size());

        layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        linear(h.data(), n, layer.cross.query, q.data());
        attend(q.data(), n, c.crossKey.data(), c.crossValue.data(), W::kAudioContext, d, w.heads, false, 0, a.data(),
               [&](int head, const float* weights) {
                   for (auto [wanted, k] : alignmentHeadsOfLayer[li])
                       if (wanted == head)
                           std::copy(weights, weights + headBlock, result.alignment.begin() + ptrdiff_t(k * headBlock));
               });
        linear(a.data(), n, layer.cross.out, h.data());
        addInto(x.data(), h.data(), x.size());

        layerNorm(x.data(), n, d, layer.mlpNorm, h.data());
        std::vector<float> mid(size_t(n) * layer.fc1.out);
        linear(h.data(), n, layer.fc1, mid.data());
        gelu(mid.data(), mid.size());
        linear(mid.data(), n, layer.fc2, h.data());
        addInto(x.data(), h.data(), x.size());
    }
    layerNorm(x.data(), n, d, w.decoderNorm, h.data());

    result.logits.resize(size_t(n) * w.vocabulary);
    for (int i = 0; i < n; ++i)
        std::copy(w.logitsBias.begin(), w.logitsBias.end(), result.logits.begin() + ptrdiff_t(i) * w.vocabulary);
    if (n == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, w.vocabulary, d, 1.0f, w.tokenEmbedding.data(), d, h.data(), 1, 1.0f,
                    result.logits.data(), 1);
    else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, w.vocabulary, d, 1.0f, h.data(), d,
                    w.tokenEmbedding.data(), d, 1.0f, result.logits.data(), w.vocabulary);
    m_length = p0 + n;
    return result;
}

} // namespace tolvane::whisper
