#include "whisper/HalfKernels.h"

#include "whisper/KernelDispatch.h"
#include "whisper/WeightFile.h"

#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_X86 1
#endif

namespace tolvane::whisper::half {

namespace {

const float* table()
{
    static const std::vector<float> t = [] {
        std::vector<float> v(65536);
        for (uint32_t h = 0; h < 65536; ++h)
            v[h] = halfToFloat(uint16_t(h));
        return v;
    }();
    return t.data();
}

void toFloatScalar(const uint16_t* in, float* out, size_t n)
{
    const float* t = table();
    for (size_t i = 0; i < n; ++i)
        out[i] = t[in[i]];
}

void matVecScalar(const uint16_t* w, size_t ldw, int rows, int cols, const float* x, float* y)
{
    const float* t = table();
    for (int r = 0; r < rows; ++r) {
        const uint16_t* row = w + size_t(r) * ldw;
        float s = 0;
        for (int k = 0; k < cols; ++k)
            s += t[row[k]] * x[k];
        y[r] += s;
    }
}

void addRowsScalar(const uint16_t* v, size_t ldv, int rows, int cols, const float* p, float* y)
{
    const float* t = table();
    for (int r = 0; r < rows; ++r) {
        const uint16_t* row = v + size_t(r) * ldv;
        const float pr = p[r];
        for (int c = 0; c < cols; ++c)
            y[c] += pr * t[row[c]];
    }
}

#ifdef TOLVANE_X86
#define TOLVANE_VECTOR __attribute__((target("avx2,f16c,fma")))

TOLVANE_VECTOR inline __m256 load8(const uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TOLVANE_VECTOR inline float sum8(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

TOLVANE_VECTOR void toFloatVector(const uint16_t* in, float* out, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, load8(in + i));
    toFloatScalar(in + i, out + i, n - i);
}

TOLVANE_VECTOR void fromFloatVector(const float* in, uint16_t* out, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        out[i] = floatToHalf(in[i]);
}

// One row at a time, 32 columns (one cache line of weights) per step into four independent
// accumulators, with the line 1 KB ahead prefetched. The rows of a block lie end to end, so this
// reads one sequential stream, which the memory system serves faster than several interleaved
// rows (measured: four rows per pass sharing the loads of x were a quarter slower); x stays in
// L1 and its loads are cheap.
constexpr int kPrefetchAhead = 512; // elements: 1 KB

TOLVANE_VECTOR inline void oneRow(const uint16_t* w, int cols, const float* x, float* y)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 32 <= cols; k += 32) {
        // Past the matrix's end this only names an address: a prefetch never faults.
        _mm_prefetch(reinterpret_cast<const char*>(w + k + kPrefetchAhead), _MM_HINT_T0);
        a0 = _mm256_fmadd_ps(load8(w + k), _mm256_loadu_ps(x + k), a0);
        a1 = _mm256_fmadd_ps(load8(w + k + 8), _mm256_loadu_ps(x + k + 8), a1);
        a2 = _mm256_fmadd_ps(load8(w + k + 16), _mm256_loadu_ps(x + k + 16), a2);
        a3 = _mm256_fmadd_ps(load8(w + k + 24), _mm256_loadu_ps(x + k + 24), a3);
    }
    for (; k + 8 <= cols; k += 8)
        a0 = _mm256_fmadd_ps(load8(w + k), _mm256_loadu_ps(x + k), a0);
    float s = sum8(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    const float* t = table();
    for (; k < cols; ++k)
        s += t[w[k]] * x[k];
    *y += s;
}

TOLVANE_VECTOR void matVecVector(const uint16_t* w, size_t ldw, int rows, int cols, const float* x, float* y)
{
    for (int r = 0; r < rows; ++r)
        oneRow(w + size_t(r) * ldw, cols, x, y + r);
}

TOLVANE_VECTOR void addRowsVector(const uint16_t* v, size_t ldv, int rows, int cols, const float* p, float* y)
{
    int c = 0;
    // 64 columns (eight registers, an attention head's whole row of 128 bytes) per sweep over
    // the rows, so each row's two cache lines are read together, in one pass through memory.
    for (; c + 64 <= cols; c += 64) {
        __m256 a[8];
        for (int j = 0; j < 8; ++j)
            a[j] = _mm256_loadu_ps(y + c + 8 * j);
        for (int r = 0; r < rows; ++r) {
            const uint16_t* row = v + size_t(r) * ldv + c;
            // The rows ahead, where they lie end to end (an attention head's values).
            _mm_prefetch(reinterpret_cast<const char*>(row + kPrefetchAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(row + kPrefetchAhead + 32), _MM_HINT_T0);
            const __m256 pr = _mm256_set1_ps(p[r]);
            for (int j = 0; j < 8; ++j)
                a[j] = _mm256_fmadd_ps(pr, load8(row + 8 * j), a[j]);
        }
        for (int j = 0; j < 8; ++j)
            _mm256_storeu_ps(y + c + 8 * j, a[j]);
    }
    for (; c + 32 <= cols; c += 32) {
        __m256 a0 = _mm256_loadu_ps(y + c), a1 = _mm256_loadu_ps(y + c + 8), a2 = _mm256_loadu_ps(y + c + 16),
               a3 = _mm256_loadu_ps(y + c + 24);
        for (int r = 0; r < rows; ++r) {
            const uint16_t* row = v + size_t(r) * ldv + c;
            const __m256 pr = _mm256_set1_ps(p[r]);
            a0 = _mm256_fmadd_ps(pr, load8(row), a0);
            a1 = _mm256_fmadd_ps(pr, load8(row + 8), a1);
            a2 = _mm256_fmadd_ps(pr, load8(row + 16), a2);
            a3 = _mm256_fmadd_ps(pr, load8(row + 24), a3);
        }
        _mm256_storeu_ps(y + c, a0);
        _mm256_storeu_ps(y + c + 8, a1);
        _mm256_storeu_ps(y + c + 16, a2);
        _mm256_storeu_ps(y + c + 24, a3);
    }
    for (; c + 8 <= cols; c += 8) {
        __m256 a = _mm256_loadu_ps(y + c);
        for (int r = 0; r < rows; ++r)
            a = _mm256_fmadd_ps(_mm256_set1_ps(p[r]), load8(v + size_t(r) * ldv + c), a);
        _mm256_storeu_ps(y + c, a);
    }
    if (c < cols)
        addRowsScalar(v + c, ldv, rows, cols - c, p, y + c);
}
#endif

} // namespace

bool vectorised()
{
    return kernelLevel() >= KernelLevel::avx2;
}

void setVectorised(bool on)
{
    setKernelLevel(on ? cpuKernelLevel() : KernelLevel::scalar);
}

void toFloat(const uint16_t* in, float* out, size_t n)
{
#ifdef TOLVANE_X86
    if (vectorised())
        return toFloatVector(in, out, n);
#endif
    toFloatScalar(in, out, n);
}

void fromFloat(const float* in, uint16_t* out, size_t n)
{
#ifdef TOLVANE_X86
    if (vectorised())
        return fromFloatVector(in, out, n);
#endif
    for (size_t i = 0; i < n; ++i)
        out[i] = floatToHalf(in[i]);
}

void matVec(const uint16_t* w, size_t ldw, int rows, int cols, const float* x, float* y)
{
#ifdef TOLVANE_X86
    if (vectorised())
        return matVecVector(w, ldw, rows, cols, x, y);
#endif
    matVecScalar(w, ldw, rows, cols, x, y);
}

void addRows(const uint16_t* v, size_t ldv, int rows, int cols, const float* p, float* y)
{
#ifdef TOLVANE_X86
    if (vectorised())
        return addRowsVector(v, ldv, rows, cols, p, y);
#endif
    addRowsScalar(v, ldv, rows, cols, p, y);
}

} // namespace tolvane::whisper::half
