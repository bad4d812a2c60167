#include "whisper/HalfKernels.h"

#include "whisper/WeightFile.h"

#include <atomic>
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

bool cpuHasVectorForms()
{
#ifdef TOLVANE_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::atomic<bool> g_vector { cpuHasVectorForms() };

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

// Four rows by 16 columns per step: each 8-lane chunk of x is loaded once and used for all four
// rows, and eight independent accumulators cover the FMA latency, so the loop keeps up with the
// weights streaming from memory instead of waiting on its own chain of adds. The next block of
// rows is prefetched as this one is read.
TOLVANE_VECTOR inline void fourRows(const uint16_t* w0, size_t ldw, int cols, const float* x, float* y)
{
    const uint16_t* w1 = w0 + ldw;
    const uint16_t* w2 = w1 + ldw;
    const uint16_t* w3 = w2 + ldw;
    const uint16_t* next = w0 + 4 * ldw;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 16 <= cols; k += 16) {
        // One 64-byte line of each of the next four rows per 32 columns.
        if ((k & 31) == 0) {
            _mm_prefetch(reinterpret_cast<const char*>(next + k), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(next + ldw + k), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(next + 2 * ldw + k), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(next + 3 * ldw + k), _MM_HINT_T0);
        }
        const __m256 x0 = _mm256_loadu_ps(x + k);
        const __m256 x1 = _mm256_loadu_ps(x + k + 8);
        a0 = _mm256_fmadd_ps(load8(w0 + k), x0, a0);
        a1 = _mm256_fmadd_ps(load8(w1 + k), x0, a1);
        a2 = _mm256_fmadd_ps(load8(w2 + k), x0, a2);
        a3 = _mm256_fmadd_ps(load8(w3 + k), x0, a3);
        b0 = _mm256_fmadd_ps(load8(w0 + k + 8), x1, b0);
        b1 = _mm256_fmadd_ps(load8(w1 + k + 8), x1, b1);
        b2 = _mm256_fmadd_ps(load8(w2 + k + 8), x1, b2);
        b3 = _mm256_fmadd_ps(load8(w3 + k + 8), x1, b3);
    }
    if (k + 8 <= cols) {
        const __m256 x0 = _mm256_loadu_ps(x + k);
        a0 = _mm256_fmadd_ps(load8(w0 + k), x0, a0);
        a1 = _mm256_fmadd_ps(load8(w1 + k), x0, a1);
        a2 = _mm256_fmadd_ps(load8(w2 + k), x0, a2);
        a3 = _mm256_fmadd_ps(load8(w3 + k), x0, a3);
        k += 8;
    }
    float s0 = sum8(_mm256_add_ps(a0, b0)), s1 = sum8(_mm256_add_ps(a1, b1)), s2 = sum8(_mm256_add_ps(a2, b2)),
          s3 = sum8(_mm256_add_ps(a3, b3));
    const float* t = table();
    for (; k < cols; ++k) {
        s0 += t[w0[k]] * x[k];
        s1 += t[w1[k]] * x[k];
        s2 += t[w2[k]] * x[k];
        s3 += t[w3[k]] * x[k];
    }
    y[0] += s0;
    y[1] += s1;
    y[2] += s2;
    y[3] += s3;
}

TOLVANE_VECTOR inline void oneRow(const uint16_t* w0, int cols, const float* x, float* y)
{
    __m256 a0 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 16 <= cols; k += 16) {
        a0 = _mm256_fmadd_ps(load8(w0 + k), _mm256_loadu_ps(x + k), a0);
        b0 = _mm256_fmadd_ps(load8(w0 + k + 8), _mm256_loadu_ps(x + k + 8), b0);
    }
    if (k + 8 <= cols) {
        a0 = _mm256_fmadd_ps(load8(w0 + k), _mm256_loadu_ps(x + k), a0);
        k += 8;
    }
    float s0 = sum8(_mm256_add_ps(a0, b0));
    const float* t = table();
    for (; k < cols; ++k)
        s0 += t[w0[k]] * x[k];
    *y += s0;
}

TOLVANE_VECTOR void matVecVector(const uint16_t* w, size_t ldw, int rows, int cols, const float* x, float* y)
{
    int r = 0;
    for (; r + 4 <= rows; r += 4)
        fourRows(w + size_t(r) * ldw, ldw, cols, x, y + r);
    for (; r < rows; ++r)
        oneRow(w + size_t(r) * ldw, cols, x, y + r);
}

TOLVANE_VECTOR void addRowsVector(const uint16_t* v, size_t ldv, int rows, int cols, const float* p, float* y)
{
    int c = 0;
    // 32 columns (four registers) per sweep over the rows.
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
    return g_vector.load(std::memory_order_relaxed);
}

void setVectorised(bool on)
{
    g_vector = on && cpuHasVectorForms();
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
