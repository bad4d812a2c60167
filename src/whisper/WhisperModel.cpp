/*
 * Computes speech recognition on the CPU: audio samples become a log-mel spectrogram, encode turns
 * that into one vector per audio position, and a decoder built from that output turns tokens into
 * logits. The products go through productNT, attend and the matrix-vector kernels, which add to
 * their output, so callers put the bias or zeros there first. Matrices are passed as non-owning
 * fp32 or fp16 views, and the kernel is picked by which pointer is set. The model's weights are
 * checked once on construction and then indexed without bounds checks. A decoder keeps
 * self-attention keys and values between calls of feed, and rewind drops the latest ones.
 */
#include "whisper/WhisperModel.h"

#include "whisper/HalfKernels.h"
#include "whisper/MilProgram.h"
#include "whisper/FloatKernels.h"
#include "whisper/WorkerPool.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <fftw3.h>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane::whisper {

namespace {

// Added to the variance so that a constant row does not divide by zero: with variance 0 the factor
// is 1/sqrt(1e-5), about 316, and the centred values it multiplies are 0.
constexpr float kNormEpsilon = 1e-5f;
using W = WhisperWeights;

// At most this many rows go through the matrix-vector kernels; more are a matrix product.
constexpr int kFewRows = 4;

// The body gets half-open ranges [begin, end) that may run at the same time, so it may write only
// what belongs to its own range.
template<typename Fn>
void parallelFor(size_t n, size_t minimumSlice, Fn&& fn)
{
    WorkerPool::parallelFor(n, minimumSlice, std::forward<Fn>(fn));
}

// A row-major matrix [rows × cols] held in fp32 or fp16. When it holds attention keys or values,
// headStride > 0 says that each head's columns are a block of their own, headStride elements
// apart (see headOf).
struct Matrix {
    // One of the two pointers is expected to be set: matVecRows looks at half first and singleRows
    // at single first, so a matrix with both would be read differently by each.
    const float* single = nullptr;
    const uint16_t* half = nullptr;
    // Elements from one row to the next. It exceeds cols when the view is one head's 64 columns
    // inside rows of the full width.
    size_t ld = 0;
    int rows = 0;
    int cols = 0;
    size_t headStride = 0;

    // A view on the same memory, not a copy: only the start and the row count change, while ld,
    // cols and headStride carry over.
    Matrix block(int firstRow, int count) const
    {
        Matrix m = *this;
        if (single)
            m.single += size_t(firstRow) * ld;
        if (half)
            m.half += size_t(firstRow) * ld;
        m.rows = count;
        return m;
    }
};

Matrix matrixOf(std::span<const float> single, std::span<const uint16_t> half, int rows, int cols)
{
    // An empty span becomes a null pointer, which is how the kernels later tell fp32 from fp16.
    // The result points into the weights and must not outlive them.
    return { single.empty() ? nullptr : single.data(), half.empty() ? nullptr : half.data(), size_t(cols), rows, cols };
}

Matrix matrixOf(const Linear& l)
{
    // Rows are outputs and columns inputs, so a block of rows computes a range of the layer's
    // outputs.
    return matrixOf(l.weight, l.weightHalf, l.out, l.in);
}

// The fp32 rows of m (its own when it has them, else converted into scratch).
const float* singleRows(const Matrix& m, std::vector<float>& scratch)
{
    if (m.single)
        return m.single;
    // The converted rows are packed without gaps, so their stride is cols and no longer ld.
    // Callers have to take the stride from singleStride, and the result is valid only until
    // scratch is used again.
    scratch.resize(size_t(m.rows) * m.cols);
    for (int r = 0; r < m.rows; ++r)
        half::toFloat(m.half + size_t(r) * m.ld, scratch.data() + size_t(r) * m.cols, size_t(m.cols));
    return scratch.data();
}

size_t singleStride(const Matrix& m)
{
    // The stride that goes with the pointer from singleRows: the matrix's own, or the packed width
    // after a conversion.
    return m.single ? m.ld : size_t(m.cols);
}

// y[i] += m · x[i] for n rows on the calling thread.
void matVecRows(const float* x, size_t ldx, int n, const Matrix& m, float* y, size_t ldy)
{
    // The kernels add to y, so what the caller put there (a bias, or zeros) becomes part of the
    // result.
    for (int i = 0; i < n; ++i) {
        const float* xi = x + size_t(i) * ldx;
        float* yi = y + size_t(i) * ldy;
        if (m.half)
            half::matVec(m.half, m.ld, m.rows, m.cols, xi, yi);
        else
            cblas_sgemv(CblasRowMajor, CblasNoTrans, m.rows, m.cols, 1.0f, m.single, int(m.ld), xi, 1, 1.0f, yi, 1);
    }
}

// Y[n × m.rows] += X[n × m.cols] · mᵀ on the pool. A few rows stream the matrix once through the
// matrix-vector kernels; more are cut into tiles of 64 outputs by a share of the rows, each tile a
// single-threaded product over its block of the matrix (converted to fp32 when it is fp16).
void productNT(const float* x, size_t ldx, int n, const Matrix& m, float* y, size_t ldy)
{
    // With n at least 1, the upper bound (n + 31) / 32 of the clamp below is at least 1 too, as
    // std::clamp needs.
    if (n <= 0 || m.rows <= 0)
        return;
    // The cut is over outputs, not over rows of x: a slice computes columns begin to end of every
    // output row, so even a single row is shared among threads.
    if (n <= kFewRows) {
        parallelFor(size_t(m.rows), 32, [&](size_t begin, size_t end) {
            matVecRows(x, ldx, n, m.block(int(begin), int(end - begin)), y + begin, ldy);
        });
        return;
    }
    constexpr int kOutputs = 64;
    const int columnBlocks = (m.rows + kOutputs - 1) / kOutputs;
    const int threads = WorkerPool::threadCount();
    // Aims at about four tasks per thread, with no more row blocks than one per 32 rows. For 8
    // threads, 1280 outputs and 1500 rows there are 20 column blocks, (32 + 19) / 20 = 2 row
    // blocks of 750 rows, and so 40 tasks.
    const int rowBlocks = std::clamp((4 * threads + columnBlocks - 1) / columnBlocks, 1, (n + 31) / 32);
    const int rowsPerBlock = (n + rowBlocks - 1) / rowBlocks;
    WorkerPool::run(size_t(columnBlocks) * rowBlocks, [&](size_t task) {
        const int cb = int(task % size_t(columnBlocks));
        const int rb = int(task / size_t(columnBlocks));
        // Each task owns the tile of y at rows i0 onwards and columns o0 onwards. No two tiles
        // overlap, which is why the tasks can add to y without a lock.
        const int o0 = cb * kOutputs, outputs = std::min(kOutputs, m.rows - o0);
        const int i0 = rb * rowsPerBlock, rows = std::min(rowsPerBlock, n - i0);
        // Rounding the block height up can leave nothing for the last block: 1281 rows in 40
        // blocks make 33 rows each, and block 39 would start at row 1287.
        if (rows <= 0)
            return;
        // One conversion buffer per thread, kept between tasks so that its memory is reused. It is
        // touched only for fp16 matrices.
        thread_local std::vector<float> scratch;
        const Matrix part = m.block(o0, outputs);
        const float* w = singleRows(part, scratch);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, outputs, m.cols, 1.0f, x + size_t(i0) * ldx,
                    int(ldx), w, int(singleStride(part)), 1.0f, y + size_t(i0) * ldy + o0, int(ldy));
    });
}

// Y[n × L.out] = X[n × L.in] · Wᵀ + b
void linear(const float* x, int n, const Linear& l, float* y)
{
    // The bias goes in first because productNT adds to y; this also overwrites whatever y held
    // before.
    for (int i = 0; i < n; ++i)
        std::copy(l.bias.begin(), l.bias.end(), y + size_t(i) * l.out);
    productNT(x, size_t(l.in), n, matrixOf(l), y, size_t(l.out));
}

void geluOnPool(float* x, size_t n)
{
    // GELU works on each element alone, so the array can be cut anywhere.
    parallelFor(n, 65536, [x](size_t begin, size_t end) { whisper::gelu(x + begin, end - begin); });
}

// Several linear layers of one input, then withGelu applies the GELU to their outputs. A few
// rows go through one job over all their outputs, each slice finished where it was made: a
// decoding step is many short jobs, each a hand-over to the pool, and work between them runs on
// one thread.
void linears(const float* x, int n, std::initializer_list<std::pair<const Linear*, float*>> layers,
             bool withGelu = false)
{
    if (n > kFewRows) {
        for (auto [l, y] : layers) {
            linear(x, n, *l, y);
            if (withGelu)
                geluOnPool(y, size_t(n) * l->out);
        }
        return;
    }
    // The outputs of all layers are laid end to end as one range to be sliced. The biases are in
    // place before the job starts because matVecRows adds to them.
    size_t total = 0;
    for (auto [l, y] : layers) {
        for (int i = 0; i < n; ++i)
            std::copy(l->bias.begin(), l->bias.end(), y + size_t(i) * l->out);
        total += size_t(l->out);
    }
    parallelFor(total, 32, [&](size_t begin, size_t end) {
        size_t offset = 0;
        for (auto [l, y] : layers) {
            // The part of the slice that falls into this layer. With three layers of 1280 outputs,
            // the slice 1200 to 1360 covers outputs 1200 to 1279 of the first and 0 to 79 of the
            // second.
            const size_t b = std::max(begin, offset), e = std::min(end, offset + size_t(l->out));
            if (b < e) {
                matVecRows(x, size_t(l->in), n, matrixOf(*l).block(int(b - offset), int(e - b)), y + (b - offset),
                           size_t(l->out));
                // The GELU may follow at once: matVecRows has added every input's share to these
                // outputs, and no other slice touches them.
                for (int i = 0; withGelu && i < n; ++i)
                    whisper::gelu(y + size_t(i) * l->out + (b - offset), e - b);
            }
            offset += size_t(l->out);
        }
    });
}

void layerNorm(const float* x, int n, int d, const Norm& norm, float* y)
{
    // Each row is normalised on its own, so rows can be split freely among threads. Sums are kept
    // in double to limit the rounding error over a long row.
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
        // Divided by d, not d - 1: the trained scale and shift belong to this form of the
        // variance.
        var /= d;
        const float inv = float(1.0 / std::sqrt(var + kNormEpsilon));
        for (int j = 0; j < d; ++j)
            out[j] = (row[j] - float(mean)) * inv * norm.scale[j] + norm.shift[j];
    }
    });
}

// Head h's [keys × 64] part of attention keys or values.
Matrix headOf(const Matrix& m, int h, int keys)
{
    // Without headStride the heads lie side by side in each row, so head 2 begins at column 128.
    // With it, head 2 begins 2 * headStride elements on. The row stride is taken over from m, so
    // the caller must have set ld to suit the layout.
    const size_t offset = m.headStride ? size_t(h) * m.headStride : size_t(h) * W::kHeadWidth;
    return { m.single ? m.single + offset : nullptr, m.half ? m.half + offset : nullptr, m.ld, keys, W::kHeadWidth };
}

void copyRow(const float* from, float* to, size_t n)
{
    // With the overload below, lets byHead store fp32 or fp16 by the type of its output alone.
    std::copy_n(from, n, to);
}

void copyRow(const float* from, uint16_t* to, size_t n)
{
    half::fromFloat(from, to, n);
}

// [rows × heads·64] rearranged into out so that each head's [rows × 64] is one block: a decoding
// step reads every head's keys and values through, and one contiguous stream per head is what
// the prefetchers follow best.
template<typename T>
void byHead(const float* m, int rows, int heads, T* out)
{
    // Row r of head h moves from element r * d + h * 64 to (h * rows + r) * 64. With 2 rows and 2
    // heads, row 1 of head 0 goes from 128 to 64 and row 0 of head 1 from 64 to 128.
    const size_t d = size_t(heads) * W::kHeadWidth;
    parallelFor(size_t(heads), 1, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h)
            for (size_t r = 0; r < size_t(rows); ++r)
                copyRow(m + r * d + h * W::kHeadWidth, out + (h * size_t(rows) + r) * W::kHeadWidth, W::kHeadWidth);
    });
}

// out[n × d] = softmax(q·kᵀ/8 (+ causal mask)) · v per head; q rows may see keys up to
// firstPosition + row when causal. Keys and values are [keys × d] in fp32 or fp16. Calls
// onWeights(head, firstRow, rows, weights[rows × keys]) before the product, from the pool.
// Heads and blocks of query rows run in parallel.
template<typename OnWeights>
void attend(const float* q, int n, const Matrix& k, const Matrix& v, int keys, int d, int heads, bool causal,
            int firstPosition, float* out, OnWeights&& onWeights)
{
    // Scores grow with the head width, so they are divided by its square root: 1/8 for 64 columns.
    const float scale = 1.0f / std::sqrt(float(W::kHeadWidth));
    constexpr int kQueryBlock = 128;
    const int blocks = (n + kQueryBlock - 1) / kQueryBlock;
    // A task is one head and one block of up to 128 query rows: 1500 rows make 12 blocks, the last
    // of 92. It writes only its head's 64 columns of those rows in out. Since other tasks still
    // read q meanwhile, out must not share memory with it.
    WorkerPool::run(size_t(heads) * blocks, [&](size_t task) {
        const int h = int(task % size_t(heads));
        const int i0 = int(task / size_t(heads)) * kQueryBlock;
        const int rows = std::min(kQueryBlock, n - i0);
        const int c = h * W::kHeadWidth;
        const Matrix kh = headOf(k, h, keys);
        const Matrix vh = headOf(v, h, keys);
        // Kept per thread from task to task, so resize can leave old scores in place. The few-row
        // path clears them first; the matrix product overwrites them because its beta is 0.
        thread_local std::vector<float> scores, keyScratch, valueScratch;
        scores.resize(size_t(rows) * keys);
        const float* qi = q + size_t(i0) * d + c;
        float* oi = out + size_t(i0) * d + c;
        // One query row (a decoding step) is matrix-vector work on the stored keys and values.
        const bool few = rows <= kFewRows;
        if (few) {
            std::fill(scores.begin(), scores.end(), 0.0f); // the kernels add to it
            // The scale follows in a loop of its own, as matVecRows takes no factor; the matrix
            // product below applies it directly.
            matVecRows(qi, size_t(d), rows, kh, scores.data(), size_t(keys));
            for (float& s : scores)
                s *= scale;
        } else {
            const float* ks = singleRows(kh, keyScratch);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, W::kHeadWidth, scale, qi, d, ks,
                        int(singleStride(kh)), 0.0f, scores.data(), keys);
        }
        for (int i = 0; i < rows; ++i) {
            float* row = scores.data() + size_t(i) * keys;
            // A causal row sees the earlier keys and its own: with firstPosition 10, row 0 sees
            // keys 0 to 10, so 11 are visible. The block's first row i0 has to be counted in,
            // since i starts at 0 in every block.
            const int visible = causal ? std::min(keys, firstPosition + i0 + i + 1) : keys;
            softmax(row, visible);
            // Softmax ran over the visible keys alone, which equals masking the others with minus
            // infinity. Their weights must be zero because the product below and onWeights read
            // all the keys.
            std::fill(row + visible, row + keys, 0.0f);
        }
        // Called for several heads and row blocks at once, so the callback must write to places
        // that differ by head and row. The weights live in this thread's scratch and must be
        // copied if they are needed after the call.
        onWeights(h, i0, rows, scores.data());
        if (few) {
            for (int i = 0; i < rows; ++i) {
                float* o = oi + size_t(i) * d;
                const float* p = scores.data() + size_t(i) * keys;
                // addRows adds to its output, so it needs zeros to start from.
                std::fill(o, o + W::kHeadWidth, 0.0f);
                if (vh.half)
                    half::addRows(vh.half, vh.ld, keys, W::kHeadWidth, p, o);
                else
                    cblas_sgemv(CblasRowMajor, CblasTrans, keys, W::kHeadWidth, 1.0f, vh.single, int(vh.ld), p, 1, 0.0f,
                                o, 1);
            }
        } else {
            const float* vs = singleRows(vh, valueScratch);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, W::kHeadWidth, keys, 1.0f, scores.data(), keys,
                        vs, int(singleStride(vh)), 0.0f, oi, d);
        }
    });
}

Matrix singleMatrix(const float* data, int rows, int cols)
{
    // A plain fp32 view with tightly packed rows and heads side by side, as linear writes them.
    return { data, nullptr, size_t(cols), rows, cols };
}

void addInto(float* x, const float* y, size_t n)
{
    parallelFor(n, 1 << 16, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            x[i] += y[i];
    });
}

void require(bool ok, const std::string& what)
{
    // Throws the same error type for every mismatch, with the offending part named in the text.
    if (!ok)
        throw ModelFormatError("the model's weights do not fit together: " + what);
}

// When matricesRead is false the matrix contents are not looked at, only the declared shape and
// the bias. Otherwise either the fp32 or the fp16 matrix must have the full element count.
void checkLinear(const Linear& l, int in, int out, const std::string& name, bool matricesRead)
{
    const size_t count = size_t(in) * out;
    require(l.in == in && l.out == out
                && (!matricesRead || l.weight.size() == count || l.weightHalf.size() == count)
                && l.bias.size() == size_t(out),
            name + " should map " + std::to_string(in) + " to " + std::to_string(out));
}

void checkNorm(const Norm& n, int d, const std::string& name)
{
    require(n.scale.size() == size_t(d) && n.shift.size() == size_t(d), name + " should have " + std::to_string(d) + " channels");
}

void checkAttention(const Attention& a, int d, const std::string& name, bool matricesRead)
{
    checkLinear(a.query, d, d, name + " query", matricesRead);
    checkLinear(a.key, d, d, name + " key", matricesRead);
    checkLinear(a.value, d, d, name + " value", matricesRead);
    checkLinear(a.out, d, d, name + " output", matricesRead);
}

std::mutex& fftPlanMutex()
{
    // FFTW's planner state is shared by the whole process, so the lock is too, rather than
    // belonging to one model.
    static std::mutex m;
    return m;
}

} // namespace

// The working buffers of a spectrogram and an encoder pass, kept from one pass to the next while
// the model is: made fresh, tens of megabytes were zeroed and faulted in on the calling thread at
// every pass, serial work that on a virtualised kernel cost more than the products themselves.
// Their contents are never read before a pass writes them. One set per pass running at once.
namespace {
// melSpectrogram uses padded and power, encode the rest. Vectors keep their capacity when resized,
// so a reused set needs no new memory once it has reached its size.
struct PassBuffers {
    std::vector<float> padded, power, cols, h1, x, h, q, k, v, a, mid;
};
} // namespace

// A stack of idle buffer sets. It starts empty and grows to the largest number of passes that ran
// at the same time; sets are freed only with the pool.
class WhisperModel::PassBufferPool {
public:
    // Holds one buffer set for the length of a pass and gives it back on destruction, also when
    // the pass throws. The mutex guards only the handing over; the buffers themselves are used
    // without a lock, as one lease alone has them.
    class Lease {
    public:
        explicit Lease(PassBufferPool& pool) : m_pool(pool)
        {
            std::lock_guard lock(m_pool.m_mutex);
            if (!m_pool.m_spare.empty()) {
                // The set returned last is taken first, being the likeliest to be in the cache
                // still.
                m_buffers = std::move(m_pool.m_spare.back());
                m_pool.m_spare.pop_back();
            } else {
                m_buffers = std::make_unique<PassBuffers>();
            }
        }
        ~Lease()
        {
            std::lock_guard lock(m_pool.m_mutex);
            m_pool.m_spare.push_back(std::move(m_buffers));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PassBuffers* operator->() { return m_buffers.get(); }

    private:
        // A reference, so the pool has to outlive the lease.
        PassBufferPool& m_pool;
        std::unique_ptr<PassBuffers> m_buffers;
    };

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<PassBuffers>> m_spare;
};

// Compares every size that the passes later use as a loop bound or index. With matricesRead false,
// the large matrices may still be empty while shapes, biases, norms and positions are checked all
// the same.
void WhisperModel::checkWeights(const WhisperWeights& w, bool matricesRead)
{
    const int d = w.width;
    // The test d > 0 comes first so that a zero width, which is also a multiple of 64, is refused.
    require(d > 0 && d % W::kHeadWidth == 0, "the width " + std::to_string(d) + " is not a multiple of 64");
    require(w.heads == d / W::kHeadWidth, "the head count does not match the width");
    require(w.melCount > 0 && w.melFilters.size() == size_t(w.melCount) * W::kFftBins, "mel filters");
    // Accepts a matrix in either format, as long as one of them has exactly the expected number of
    // elements.
    auto either = [matricesRead](const std::vector<float>& single, std::span<const uint16_t> half, size_t count) {
        return !matricesRead || single.size() == count || half.size() == count;
    };
    // A convolution of three taps is stored as a matrix with 3 columns per input channel, since
    // encode runs it as a matrix product.
    require(either(w.conv1Weight, w.conv1WeightHalf, size_t(d) * w.melCount * 3) && w.conv1Bias.size() == size_t(d),
            "first convolution");
    require(either(w.conv2Weight, w.conv2WeightHalf, size_t(d) * d * 3) && w.conv2Bias.size() == size_t(d),
            "second convolution");
    require(w.audioPositions.size() == size_t(W::kAudioContext) * d, "audio positions");
    require(!w.encoderLayers.empty() && !w.decoderLayers.empty(), "layers");
    for (size_t i = 0; i < w.encoderLayers.size(); ++i) {
        const auto& l = w.encoderLayers[i];
        const std::string n = "encoder layer " + std::to_string(i);
        checkNorm(l.attentionNorm, d, n);
        checkNorm(l.mlpNorm, d, n);
        checkAttention(l.attention, d, n, matricesRead);
        // The inner width of the MLP is taken from the model itself, so only its input is checked
        // here. fc2 must then accept that width and lead back to d.
        checkLinear(l.fc1, d, l.fc1.out, n + " fc1", matricesRead);
        checkLinear(l.fc2, l.fc1.out, d, n + " fc2", matricesRead);
    }
    checkNorm(w.encoderNorm, d, "encoder");
    require(w.vocabulary > 0 && either(w.tokenEmbedding, w.tokenEmbeddingHalf, size_t(w.vocabulary) * d)
                && w.logitsBias.size() == size_t(w.vocabulary),
            "token embedding");
    require(w.textPositions.size() == size_t(W::kTextContext) * d, "text positions");
    for (size_t i = 0; i < w.decoderLayers.size(); ++i) {
        const auto& l = w.decoderLayers[i];
        const std::string n = "decoder layer " + std::to_string(i);
        checkNorm(l.selfNorm, d, n);
        checkNorm(l.crossNorm, d, n);
        checkNorm(l.mlpNorm, d, n);
        checkAttention(l.self, d, n, matricesRead);
        checkAttention(l.cross, d, n, matricesRead);
        checkLinear(l.fc1, d, l.fc1.out, n + " fc1", matricesRead);
        checkLinear(l.fc2, l.fc1.out, d, n + " fc2", matricesRead);
    }
    checkNorm(w.decoderNorm, d, "decoder");
    // feed uses these pairs as indexes without a further test, so an entry out of range must be
    // refused here.
    for (auto [layer, head] : w.alignmentHeads)
        require(layer >= 0 && layer < int(w.decoderLayers.size()) && head >= 0 && head < w.heads, "alignment heads");
}

// Takes over the weights, checks them and, for half precision, rounds fp32 matrices to fp16. At
// single precision nothing is converted, so matrices that came in fp16 stay so and run through the
// fp16 kernels.
WhisperModel::WhisperModel(WhisperWeights weights, Precision precision) : m_w(std::move(weights)), m_precision(precision)
    , m_passBuffers(std::make_shared<PassBufferPool>())
{
    checkWeights(m_w);

    if (m_precision == Precision::half) {
        // Weights bound from a model folder arrive in fp16 already; others are rounded here.
        const std::vector<HalfMatrixSlot> slots = halfMatrixSlots(m_w);
        const bool anySingle = std::any_of(slots.begin(), slots.end(), [](const HalfMatrixSlot& s) { return !s.single->empty(); });
        if (anySingle) {
            // The fill below reads the fp32 side of the slots, and a matrix that is already fp16
            // would have nothing there to read.
            require(std::all_of(slots.begin(), slots.end(), [](const HalfMatrixSlot& s) { return s.half->empty(); }),
                    "some matrices are in fp16 and others in fp32");
            fillHalfStore(m_w, slots, [](const HalfMatrixSlot& slot, std::span<uint16_t> to) {
                parallelFor(to.size(), 1 << 16, [&](size_t begin, size_t end) {
                    half::fromFloat(slot.single->data() + begin, to.data() + begin, end - begin);
                });
                // Swapping with an empty vector releases the memory, where clear() would keep the
                // capacity.
                std::vector<float>().swap(*slot.single); // freed as it goes: the peak stays one matrix above fp32
            });
        }
    }
}

void WhisperModel::setThreadCount(int threads)
{
    // The pool is shared, so the setting applies to every model and not to one instance.
    WorkerPool::setThreadCount(threads);
}

// Returns [mel band × frame], the layout encode expects. Audio beyond the window is cut off and
// shorter audio is followed by silence, so the result has the same size for any count.
std::vector<float> WhisperModel::melSpectrogram(const float* samples, size_t count) const
{
    const size_t n = std::min(count, size_t(kWindowSamples));
    constexpr int pad = kFftSize / 2;
    PassBufferPool::Lease buffers(*m_passBuffers);
    std::vector<float>& padded = buffers->padded;
    // Half a transform of margin on both sides centres frame t on sample t * kHop, the first frame
    // on sample 0.
    padded.resize(size_t(kWindowSamples) + 2 * pad);
    // The buffer may hold an earlier pass's audio, so margin, samples and the silent rest are all
    // written anew.
    std::fill(padded.begin(), padded.begin() + pad, 0.0f);
    std::copy(samples, samples + n, padded.begin() + pad);
    std::fill(padded.begin() + pad + ptrdiff_t(n), padded.end(), 0.0f);
    // Reflect about the first and last sample of the (zero-padded) window.
    for (int i = 1; i <= pad; ++i) {
        // The edge samples are not repeated: i = 1 puts sample 1 before sample 0, and the last but
        // one after the last.
        padded[size_t(pad - i)] = padded[size_t(pad + i)];
        padded[size_t(pad + kWindowSamples - 1 + i)] = padded[size_t(pad + kWindowSamples - 1 - i)];
    }

    // A Hann window in its periodic form: the divisor is kFftSize, not kFftSize - 1, so the
    // closing zero is left out.
    std::vector<float> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize));

    fftwf_plan plan;
    {
        std::lock_guard lock(fftPlanMutex()); // planning is not thread-safe in FFTW
        // These arrays serve the planning only. They can be freed at once because each transform
        // below names its own arrays, which must be aligned like these; fftwf_alloc sees to that.
        float* in = fftwf_alloc_real(kFftSize);
        fftwf_complex* out = fftwf_alloc_complex(W::kFftBins);
        plan = fftwf_plan_dft_r2c_1d(kFftSize, in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
    }
    std::vector<float>& power = buffers->power; // [frame × bin], every element written below
    power.resize(size_t(kMelFrames) * W::kFftBins);
    // Executing one plan on buffers of the same alignment is thread-safe.
    parallelFor(size_t(kMelFrames), 100, [&](size_t begin, size_t end) {
        // Each slice has its own input and output, as a shared pair would be overwritten by the
        // other threads.
        float* in = fftwf_alloc_real(kFftSize);
        fftwf_complex* out = fftwf_alloc_complex(W::kFftBins);
        for (size_t t = begin; t < end; ++t) {
            const float* frame = padded.data() + t * kHop;
            for (int i = 0; i < kFftSize; ++i)
                in[i] = frame[i] * window[size_t(i)];
            fftwf_execute_dft_r2c(plan, in, out);
            float* row = power.data() + t * W::kFftBins;
            for (int k = 0; k < W::kFftBins; ++k)
                row[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        }
        fftwf_free(in);
        fftwf_free(out);
    });
    {
        // Destroying a plan touches the planner's state as well, so it needs the same lock as
        // making one.
        std::lock_guard lock(fftPlanMutex());
        fftwf_destroy_plan(plan);
    }

    const int mels = m_w.melCount;
    std::vector<float> mel(size_t(mels) * kMelFrames, 0.0f);
    // The filters take the place of the rows and the power spectrum that of the matrix, so the
    // product comes out as [mel band × frame] without a transposition.
    productNT(m_w.melFilters.data(), W::kFftBins, mels, singleMatrix(power.data(), kMelFrames, W::kFftBins), mel.data(),
              kMelFrames);
    float top = -INFINITY;
    for (float& v : mel) {
        // The small addend keeps the logarithm finite for silence: log10(2^-24) is about -7.22,
        // and an all-silent window ends up at about -0.81 everywhere.
        v = std::log10(v + 0x1p-24f);
        top = std::max(top, v);
    }
    // Needs the maximum over the whole window, hence a second loop. Values more than 8 decades
    // below it are raised to that floor: with top = 2 the floor is -6, and the results run from
    // -0.5 to 1.5.
    for (float& v : mel)
        v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

// Runs two convolutions, then the encoder layers, then a final normalisation, and returns [audio
// position × width]. The size is checked first because the spectrogram is indexed without bounds
// checks afterwards.
std::vector<float> WhisperModel::encode(const std::vector<float>& mel) const
{
    const int d = m_w.width;
    const int mels = m_w.melCount;
    constexpr int frames = kMelFrames;
    constexpr int T = W::kAudioContext;
    if (mel.size() != size_t(mels) * frames)
        throw ModelFormatError("the spectrogram does not match the model's mel bands");

    PassBufferPool::Lease buffers(*m_passBuffers);
    // conv k=3 pad 1 as a product: columns [frame × (channel, tap)].
    std::vector<float>& cols = buffers->cols;
    cols.resize(size_t(frames) * mels * 3);
    parallelFor(size_t(frames), 128, [&](size_t begin, size_t end) {
        for (int t = int(begin); t < int(end); ++t)
            for (int c = 0; c < mels; ++c)
                for (int k = 0; k < 3; ++k) {
                    // The taps are the frames t - 1, t and t + 1, with zeros beyond either end.
                    // The three taps of a channel lie next to each other, matching the columns of
                    // the weight matrix, and the spectrogram is turned from band-major to
                    // frame-major on the way.
                    const int s = t + k - 1;
                    cols[(size_t(t) * mels + c) * 3 + k] = (s >= 0 && s < frames) ? mel[size_t(c) * frames + s] : 0.0f;
                }
    });
    std::vector<float>& h1 = buffers->h1;
    h1.resize(size_t(frames) * d);
    for (int t = 0; t < frames; ++t)
        std::copy(m_w.conv1Bias.begin(), m_w.conv1Bias.end(), h1.begin() + ptrdiff_t(t) * d);
    productNT(cols.data(), size_t(mels) * 3, frames, matrixOf(m_w.conv1Weight, m_w.conv1WeightHalf, d, mels * 3), h1.data(),
              size_t(d));
    geluOnPool(h1.data(), h1.size());

    // conv k=3 stride 2 pad 1.
    cols.resize(size_t(T) * d * 3);
    parallelFor(size_t(T), 64, [&](size_t begin, size_t end) {
        for (int t = int(begin); t < int(end); ++t)
            for (int k = 0; k < 3; ++k) {
                // Stride 2 halves the time axis: position 0 reads frames -1, 0 and 1, position 1
                // reads frames 1, 2 and 3.
                const int s = 2 * t + k - 1;
                float* dst = cols.data() + size_t(t) * d * 3 + k;
                if (s < 0 || s >= frames) {
                    // The zeros have to be written, since cols still holds the input of the first
                    // convolution.
                    for (int c = 0; c < d; ++c)
                        dst[size_t(c) * 3] = 0.0f;
                    continue;
                }
                const float* src = h1.data() + size_t(s) * d;
                for (int c = 0; c < d; ++c)
                    dst[size_t(c) * 3] = src[c];
            }
    });
    std::vector<float>& x = buffers->x;
    x.resize(size_t(T) * d);
    for (int t = 0; t < T; ++t)
        std::copy(m_w.conv2Bias.begin(), m_w.conv2Bias.end(), x.begin() + ptrdiff_t(t) * d);
    productNT(cols.data(), size_t(d) * 3, T, matrixOf(m_w.conv2Weight, m_w.conv2WeightHalf, d, d * 3), x.data(), size_t(d));
    geluOnPool(x.data(), x.size());
    // Attention itself does not know the order of its rows; the positions added here carry it
    // through all the layers.
    addInto(x.data(), m_w.audioPositions.data(), x.size());

    std::vector<float>&h = buffers->h, &q = buffers->q, &k = buffers->k, &v = buffers->v, &a = buffers->a,
                       &mid = buffers->mid;
    for (std::vector<float>* each : { &h, &q, &k, &v, &a })
        each->resize(x.size());
    // Each half of a layer normalises x into h, works on that and adds its result back to x, so x
    // itself is never normalised within the loop. h can take the output projection because
    // queries, keys and values have been made from it by then.
    for (const EncoderLayer& layer : m_w.encoderLayers) {
        layerNorm(x.data(), T, d, layer.attentionNorm, h.data());
        linear(h.data(), T, layer.attention.query, q.data());
        linear(h.data(), T, layer.attention.key, k.data());
        linear(h.data(), T, layer.attention.value, v.data());
        // Not causal: every position sees the whole window, and the weights are of no further use,
        // so the callback does nothing.
        attend(q.data(), T, singleMatrix(k.data(), T, d), singleMatrix(v.data(), T, d), T, d, m_w.heads, false, 0, a.data(),
               [](int, int, int, const float*) { });
        linear(a.data(), T, layer.attention.out, h.data());
        addInto(x.data(), h.data(), x.size());

        layerNorm(x.data(), T, d, layer.mlpNorm, h.data());
        mid.resize(size_t(T) * layer.fc1.out); // once: every layer has the same width
        linear(h.data(), T, layer.fc1, mid.data());
        geluOnPool(mid.data(), mid.size());
        linear(mid.data(), T, layer.fc2, h.data());
        addInto(x.data(), h.data(), x.size());
    }
    // The result gets a vector of its own, as x goes back to the pool with the lease when this
    // returns.
    std::vector<float> out(x.size());
    layerNorm(x.data(), T, d, m_w.encoderNorm, out.data());
    return out;
}

// The encoder output stays the same while tokens are decoded, so each layer's cross-attention keys
// and values are computed once here and only read by feed. The encoder output itself is not kept.
WhisperDecoder::WhisperDecoder(std::shared_ptr<const WhisperModel> model, const std::vector<float>& encoderOutput)
    : m_model(std::move(model))
{
    const WhisperWeights& w = m_model->weights();
    const int d = w.width;
    if (encoderOutput.size() != size_t(W::kAudioContext) * d)
        throw ModelFormatError("the encoder output does not match the model's width");
    // Every step reads all the keys and values: at half precision the values stream half the
    // bytes. The keys stay fp32: word timings read the attention weights they make, and fp16 keys
    // move those by more than the forward pass's tolerance.
    const bool halfValues = m_model->precision() == WhisperModel::Precision::half;
    const size_t layers = w.decoderLayers.size();
    const size_t perLayer = size_t(W::kAudioContext) * d;
    const size_t keyBytes = perLayer * sizeof(float);
    const size_t valueBytes = perLayer * (halfValues ? sizeof(uint16_t) : sizeof(float));
    // One block holds the keys of all layers, then the values of all layers. For two layers the
    // order is key 0, key 1, value 0, value 1.
    m_crossStore = LargePageBuffer(layers * (keyBytes + valueBytes));
    std::vector<float> product(perLayer);
    m_cache.resize(layers);
    for (size_t i = 0; i < layers; ++i) {
        LayerCache& c = m_cache[i];
        // Room for the full text context from the start, so feed can write new rows at their
        // position without moving the earlier ones.
        c.selfKey.assign(size_t(W::kTextContext) * d, 0.0f);
        c.selfValue.assign(size_t(W::kTextContext) * d, 0.0f);
        c.crossKey = m_crossStore.slice<float>(i * keyBytes, perLayer);
        linear(encoderOutput.data(), W::kAudioContext, w.decoderLayers[i].cross.key, product.data());
        byHead(product.data(), W::kAudioContext, w.heads, c.crossKey.data());
        linear(encoderOutput.data(), W::kAudioContext, w.decoderLayers[i].cross.value, product.data());
        const size_t valueOffset = layers * keyBytes + i * valueBytes;
        // Only one of the two value spans is set. The other stays empty, and matrixOf in feed
        // turns that into the null pointer that selects the kernel.
        if (halfValues) {
            c.crossValueHalf = m_crossStore.slice<uint16_t>(valueOffset, perLayer);
            byHead(product.data(), W::kAudioContext, w.heads, c.crossValueHalf.data());
        } else {
            c.crossValue = m_crossStore.slice<float>(valueOffset, perLayer);
            byHead(product.data(), W::kAudioContext, w.heads, c.crossValue.data());
        }
    }
}

// Picks the last token's row from each alignment head's block. After feeding 3 tokens with 6
// alignment heads, it takes row 2 of each block and returns 6 rows in the order of the heads.
std::vector<float> WhisperDecoder::Output::lastAlignment() const
{
    std::vector<float> rows;
    // Without tokens the block size would be 0 and the loop below would never advance.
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
    // Can only shorten: a larger count leaves the length as it is, and a negative one gives 0. The
    // cached rows beyond stay in memory, unseen by attention, until feed overwrites them.
    m_length = std::clamp(count, 0, m_length);
}

// Appends the tokens after those already held and returns logits for each of them, plus the
// cross-attention weights of the alignment heads. Feeding several tokens at once or one by one
// fills the same cache rows.
WhisperDecoder::Output WhisperDecoder::feed(const std::vector<int>& tokens)
{
    const WhisperWeights& w = m_model->weights();
    const int d = w.width;
    const int n = int(tokens.size());
    const int p0 = m_length;
    Output result;
    if (n == 0)
        return result;
    // This check and the vocabulary check come before the cache is written, and m_length changes
    // only at the end, so a refused call leaves the decoder as it was.
    if (p0 + n > W::kTextContext)
        throw ModelFormatError("more than 448 tokens in one window");
    std::vector<float> x(size_t(n) * d);
    for (int i = 0; i < n; ++i) {
        const int token = tokens[size_t(i)];
        if (token < 0 || token >= w.vocabulary)
            throw ModelFormatError("token " + std::to_string(token) + " is outside the vocabulary");
        float* xi = x.data() + size_t(i) * d;
        if (w.tokenEmbedding.empty())
            half::toFloat(w.tokenEmbeddingHalf.data() + size_t(token) * d, xi, size_t(d));
        else
            std::copy_n(w.tokenEmbedding.data() + size_t(token) * d, d, xi);
        // Positions count from the start of the window and not of this call, hence p0.
        const float* p = w.textPositions.data() + size_t(p0 + i) * d;
        for (int j = 0; j < d; ++j)
            xi[j] += p[j];
    }

    // For each layer, its alignment heads as (head, position in the output).
    std::vector<std::vector<std::pair<int, size_t>>> alignmentHeadsOfLayer(w.decoderLayers.size());
    // k is the head's place in the model's list and fixes its block in the output, whatever layer
    // it belongs to.
    for (size_t k = 0; k < w.alignmentHeads.size(); ++k) {
        auto [layer, head] = w.alignmentHeads[k];
        alignmentHeadsOfLayer[size_t(layer)].emplace_back(head, k);
    }
    result.tokens = n;
    // One block per alignment head, each [token × audio position].
    const size_t headBlock = size_t(n) * W::kAudioContext;
    result.alignment.assign(w.alignmentHeads.size() * headBlock, 0.0f);

    std::vector<float> h(x.size()), q(x.size()), a(x.size());
    for (size_t li = 0; li < w.decoderLayers.size(); ++li) {
        const DecoderLayer& layer = w.decoderLayers[li];
        LayerCache& c = m_cache[li];

        layerNorm(x.data(), n, d, layer.selfNorm, h.data());
        // New keys and values go straight into the cache, behind the p0 rows already there. This
        // must happen before attend, which reads old and new rows together: with p0 = 10 and one
        // token, row 10 is written and 11 keys are read.
        linears(h.data(), n, { { &layer.self.query, q.data() }, { &layer.self.key, c.selfKey.data() + size_t(p0) * d },
                               { &layer.self.value, c.selfValue.data() + size_t(p0) * d } });
        attend(q.data(), n, singleMatrix(c.selfKey.data(), p0 + n, d), singleMatrix(c.selfValue.data(), p0 + n, d), p0 + n, d,
               w.heads, true, p0, a.data(), [](int, int, int, const float*) { });
        linear(a.data(), n, layer.self.out, h.data());
        addInto(x.data(), h.data(), x.size());

        layerNorm(x.data(), n, d, layer.crossNorm, h.data());
        linear(h.data(), n, layer.cross.query, q.data());
        Matrix crossKeys = matrixOf(c.crossKey, {}, W::kAudioContext, d);
        Matrix crossValues = matrixOf(c.crossValue, c.crossValueHalf, W::kAudioContext, d);
        // The cross store was arranged by byHead, so rows are 64 apart and heads one whole block
        // apart. matrixOf assumes rows of the full width, which would make headOf read the wrong
        // elements.
        crossKeys.ld = crossValues.ld = W::kHeadWidth;
        crossKeys.headStride = crossValues.headStride = size_t(W::kAudioContext) * W::kHeadWidth;
        attend(q.data(), n, crossKeys, crossValues, W::kAudioContext, d, w.heads, false, 0,
               a.data(), [&](int head, int firstRow, int rows, const float* weights) {
                   // Runs on pool threads without a lock: each call has its own head and rows, so
                   // the copies go to separate parts of the alignment.
                   for (auto [wanted, k] : alignmentHeadsOfLayer[li])
                       if (wanted == head)
                           std::copy(weights, weights + size_t(rows) * W::kAudioContext,
                                     result.alignment.begin() + ptrdiff_t(k * headBlock + size_t(firstRow) * W::kAudioContext));
               });
        linear(a.data(), n, layer.cross.out, h.data());
        addInto(x.data(), h.data(), x.size());

        layerNorm(x.data(), n, d, layer.mlpNorm, h.data());
        std::vector<float> mid(size_t(n) * layer.fc1.out);
        // The GELU is applied inside the same job, which saves a second hand-over to the pool when
        // only a few tokens are fed.
        linears(h.data(), n, { { &layer.fc1, mid.data() } }, true);
        linear(mid.data(), n, layer.fc2, h.data());
        addInto(x.data(), h.data(), x.size());
    }
    layerNorm(x.data(), n, d, w.decoderNorm, h.data());

    result.logits.resize(size_t(n) * w.vocabulary);
    for (int i = 0; i < n; ++i)
        std::copy(w.logitsBias.begin(), w.logitsBias.end(), result.logits.begin() + ptrdiff_t(i) * w.vocabulary);
    // The token embedding serves as the output matrix too: a token's logit is the product of the
    // final vector with that token's embedding row, plus its bias.
    productNT(h.data(), size_t(d), n, matrixOf(w.tokenEmbedding, w.tokenEmbeddingHalf, w.vocabulary, d),
              result.logits.data(), size_t(w.vocabulary));
    // Only now do the new cache rows count as held; the next call continues behind them.
    m_length = p0 + n;
    return result;
}

} // namespace tolvane::whisper
