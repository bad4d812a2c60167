/*
 * Computes softmax and GELU in place over float arrays, in scalar, eight-lane and sixteen-lane
 * forms. The two public functions at the end read the kernel level on each call and pick a form,
 * with the scalar one as the fallback. Both vector families rest on one exponential per width,
 * which is valid for arguments up to 0: softmax ensures that by subtracting the row's maximum,
 * GELU by passing −z². Elements left over after the full vectors go through lane masks, so nothing
 * outside the array is read or written.
 */
#include "whisper/FloatKernels.h"

#include "whisper/KernelDispatch.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_X86 1
#endif

namespace tolvane::whisper {

namespace {

// Subtracting the maximum makes the largest exponent 0, so exp cannot overflow. For {1000, 1001}
// the terms are 0.3679 and 1, the sum is 1.3679 and the weights are 0.2689 and 0.7311. row[0] is
// read first, hence n ≥ 1.
void softmaxScalar(float* row, int n)
{
    float m = row[0];
    for (int j = 1; j < n; ++j)
        m = std::max(m, row[j]);
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        row[j] = std::exp(row[j] - m);
        sum += row[j];
    }
    // The maximum itself contributes exp(0) = 1, so for finite input the sum is at least 1 and the
    // division is well defined.
    const float inv = float(1.0 / sum);
    for (int j = 0; j < n; ++j)
        row[j] *= inv;
}

void geluScalar(float* x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
}

#ifdef TOLVANE_X86

// exp(x) for x ≤ 0 (a row less its maximum): x = n·ln 2 + r with |r| ≤ ln 2 / 2, exp(r) by a
// degree-7 polynomial (the classic single-precision minimax fit, within 2 ulp), times 2^n
// built in the exponent field. Below ln(FLT_MIN) the answer is 0, as a softmax weight
// underflows there anyway; NaN stays NaN.
constexpr float kLog2e = 1.44269504088896341f;
// ln 2 is split in two. The high part, 355/512, has so few significant bits that n times it is
// exact for every n used here; the low part then restores the remaining digits.
constexpr float kLn2High = 0.693359375f;
constexpr float kLn2Low = -2.12194440e-4f;
constexpr float kLowest = -87.3365447f; // ln(FLT_MIN)
// Highest power first: kP0 belongs to r^7 and kP5 to r². The terms 1 + r are added separately in
// the last step.
constexpr float kP0 = 1.9875691500e-4f, kP1 = 1.3981999507e-3f, kP2 = 8.3334519073e-3f, kP3 = 4.1665795894e-2f,
                kP4 = 1.6666665459e-1f, kP5 = 5.0000001201e-1f;

// erf(z) for z ≥ 0 as 1 − t·P(t)·exp(−z²), t = 1/(1 + p·z) (Abramowitz and Stegun 7.1.26,
// within 1.5e-7 of it).
constexpr float kErfP = 0.3275911f;
constexpr float kErfA1 = 0.254829592f, kErfA2 = -0.284496736f, kErfA3 = 1.421413741f, kErfA4 = -1.453152027f,
                kErfA5 = 1.061405429f;
constexpr float kSqrtHalf = 0.70710678118654752f;

// The attributes let these functions use the instructions without build-wide flags. A CPU lacking
// them would fault, so calls must go through the kernel level check.
#define TOLVANE_AVX2 __attribute__((target("avx2,fma")))
#define TOLVANE_AVX512 __attribute__((target("avx2,fma,avx512f")))

TOLVANE_AVX2 inline __m256 exp8(__m256 x)
{
    // Taken before the clamp, which would hide which lanes were too low. The ordered comparison is
    // false for NaN, so such a lane is not zeroed at the end.
    const __m256 tiny = _mm256_cmp_ps(x, _mm256_set1_ps(kLowest), _CMP_LT_OQ);
    x = _mm256_max_ps(_mm256_set1_ps(kLowest), x); // NaN passes through (the second operand)
    // For x = −1, n = round(−1.4427) = −1 and r = −1 + 0.6931 = −0.3069; exp(r) = 0.7358, and
    // times 2^−1 that gives 0.3679.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Low), r);
    __m256 p = _mm256_set1_ps(kP0);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP1));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP2));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP3));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP4));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP5));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // n ≥ −126 here, so the biased exponent is a normal one.
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(tiny, _mm256_mul_ps(p, _mm256_castsi256_ps(scale)));
}

// Lanes [0, count) of eight.
TOLVANE_AVX2 inline __m256i firstLanes(int count)
{
    // Count 3 sets lanes 0, 1 and 2 to all ones, and count 0 sets none. The masked loads and
    // stores look at each lane's top bit.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Widens each half of v to four doubles and adds both to the same four running sums; which lane a
// value lands in is irrelevant, since the caller adds the lanes together.
TOLVANE_AVX2 inline __m256d widenedSum(__m256d sum, __m256 v)
{
    sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    return _mm256_add_pd(sum, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
}

TOLVANE_AVX2 void softmaxAvx2(float* row, int n)
{
    // For n = 19, whole is 16 and rest is 3.
    const int whole = n & ~7;
    const int rest = n - whole;
    const __m256i tail = firstLanes(rest);
    const __m256 lowest = _mm256_set1_ps(-INFINITY);

    __m256 mx = lowest;
    for (int j = 0; j < whole; j += 8)
        mx = _mm256_max_ps(mx, _mm256_loadu_ps(row + j));
    // A masked load puts 0 in the unused lanes, which would beat the true maximum of an
    // all-negative row such as {−3, −2}. The blend replaces those zeros with −∞.
    if (rest)
        mx = _mm256_max_ps(mx, _mm256_blendv_ps(lowest, _mm256_maskload_ps(row + whole, tail), _mm256_castsi256_ps(tail)));
    // Folds eight lanes to four, two and then one, and spreads the result to all lanes again.
    __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(mx), _mm256_extractf128_ps(mx, 1));
    m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
    m4 = _mm_max_ss(m4, _mm_movehdup_ps(m4));
    const __m256 m = _mm256_broadcastss_ps(m4);

    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j < whole; j += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(row + j), m));
        _mm256_storeu_ps(row + j, e);
        sum = widenedSum(sum, e);
    }
    if (rest) {
        // The unused lanes hold the exponential of 0 − m, not of any element, so they are cleared
        // before they can enter the sum.
        const __m256 e = _mm256_and_ps(exp8(_mm256_sub_ps(_mm256_maskload_ps(row + whole, tail), m)), _mm256_castsi256_ps(tail));
        _mm256_maskstore_ps(row + whole, tail, e);
        sum = widenedSum(sum, e);
    }
    __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
    s2 = _mm_add_sd(s2, _mm_unpackhi_pd(s2, s2));
    const __m256 inv = _mm256_set1_ps(float(1.0 / _mm_cvtsd_f64(s2)));

    for (int j = 0; j < whole; j += 8)
        _mm256_storeu_ps(row + j, _mm256_mul_ps(_mm256_loadu_ps(row + j), inv));
    if (rest)
        _mm256_maskstore_ps(row + whole, tail, _mm256_mul_ps(_mm256_maskload_ps(row + whole, tail), inv));
}

TOLVANE_AVX2 inline __m256 gelu8(__m256 x)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 z = _mm256_andnot_ps(signBit, _mm256_mul_ps(x, _mm256_set1_ps(kSqrtHalf)));
    const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(_mm256_set1_ps(kErfP), z, _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_set1_ps(kErfA5);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfA4));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfA3));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfA2));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfA1));
    p = _mm256_mul_ps(p, t);
    // Once |x| passes about 13.2, −z² drops below kLowest, exp8 returns 0 and erf is exactly 1 in
    // magnitude.
    const __m256 erfAbs = _mm256_fnmadd_ps(p, exp8(_mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), z), z)), _mm256_set1_ps(1.0f));
    const __m256 erf = _mm256_or_ps(erfAbs, _mm256_and_ps(signBit, x));
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(_mm256_set1_ps(1.0f), erf));
}

TOLVANE_AVX2 void geluAvx2(float* x, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
    // Each element depends on itself alone, so the remainder needs just a masked load and store;
    // the padding lanes are computed but not stored.
    if (i < n) {
        const __m256i tail = firstLanes(int(n - i));
        _mm256_maskstore_ps(x + i, tail, gelu8(_mm256_maskload_ps(x + i, tail)));
    }
}

TOLVANE_AVX512 inline __m512 exp16(__m512 x)
{
    // The reverse of the mask in exp8: it marks the lanes to keep, and the final multiply zeroes
    // the others.
    const __mmask16 kept = _mm512_cmp_ps_mask(x, _mm512_set1_ps(kLowest), _CMP_NLT_UQ); // NaN kept
    x = _mm512_max_ps(_mm512_set1_ps(kLowest), x);
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2High), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2Low), r);
    __m512 p = _mm512_set1_ps(kP0);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP1));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP2));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP3));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP4));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP5));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i scale = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_maskz_mul_ps(kept, p, _mm512_castsi512_ps(scale));
}

TOLVANE_AVX512 inline __m512d widenedSum(__m512d sum, __m512 v)
{
    sum = _mm512_add_pd(sum, _mm512_cvtps_pd(_mm512_castps512_ps256(v)));
    // Extracting the upper half as floats would need AVX-512DQ, while the target here is AVX-512F,
    // so the bits pass through a double-typed extract unchanged.
    return _mm512_add_pd(sum, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))));
}

TOLVANE_AVX512 void softmaxAvx512(float* row, int n)
{
    const int whole = n & ~15;
    // For n = 19 three elements remain and the mask is binary 111; for a multiple of 16 it is 0
    // and the tail steps are skipped.
    const __mmask16 tail = __mmask16((1u << (n - whole)) - 1);
    const __m512 lowest = _mm512_set1_ps(-INFINITY);

    __m512 mx = lowest;
    for (int j = 0; j < whole; j += 16)
        mx = _mm512_max_ps(mx, _mm512_loadu_ps(row + j));
    // Lanes outside the tail take −∞ from lowest, so padding cannot win the maximum.
    if (tail)
        mx = _mm512_max_ps(mx, _mm512_mask_loadu_ps(lowest, tail, row + whole));
    const __m512 m = _mm512_set1_ps(_mm512_reduce_max_ps(mx));

    __m512d sum = _mm512_setzero_pd();
    for (int j = 0; j < whole; j += 16) {
        const __m512 e = exp16(_mm512_sub_ps(_mm512_loadu_ps(row + j), m));
        _mm512_storeu_ps(row + j, e);
        sum = widenedSum(sum, e);
    }
    if (tail) {
        // The cleared lanes keep padding out of the sum, as in the AVX2 form.
        const __m512 e = _mm512_maskz_mov_ps(tail, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, row + whole), m)));
        _mm512_mask_storeu_ps(row + whole, tail, e);
        sum = widenedSum(sum, e);
    }
    const __m512 inv = _mm512_set1_ps(float(1.0 / _mm512_reduce_add_pd(sum)));

    for (int j = 0; j < whole; j += 16)
        _mm512_storeu_ps(row + j, _mm512_mul_ps(_mm512_loadu_ps(row + j), inv));
    if (tail)
        _mm512_mask_storeu_ps(row + whole, tail, _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, row + whole), inv));
}

// The same formula and constants as gelu8, so a change to one belongs in the other.
TOLVANE_AVX512 inline __m512 gelu16(__m512 x)
{
    const __m512 z = _mm512_abs_ps(_mm512_mul_ps(x, _mm512_set1_ps(kSqrtHalf)));
    const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(_mm512_set1_ps(kErfP), z, _mm512_set1_ps(1.0f)));
    __m512 p = _mm512_set1_ps(kErfA5);
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kErfA4));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kErfA3));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kErfA2));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kErfA1));
    p = _mm512_mul_ps(p, t);
    const __m512 erfAbs = _mm512_fnmadd_ps(p, exp16(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(z, z))), _mm512_set1_ps(1.0f));
    // erf takes x's sign: a negative x's lanes are negated.
    const __m512 erf = _mm512_mask_sub_ps(erfAbs, _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LT_OQ), _mm512_setzero_ps(), erfAbs);
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), x), _mm512_add_ps(_mm512_set1_ps(1.0f), erf));
}

TOLVANE_AVX512 void geluAvx512(float* x, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(x + i, gelu16(_mm512_loadu_ps(x + i)));
    if (i < n) {
        const __mmask16 tail = __mmask16((1u << (n - i)) - 1);
        _mm512_mask_storeu_ps(x + i, tail, gelu16(_mm512_maskz_loadu_ps(tail, x + i)));
    }
}

#endif

} // namespace

void gelu(float* x, size_t n)
{
#ifdef TOLVANE_X86
    switch (kernelLevel()) {
    case KernelLevel::avx512: return geluAvx512(x, n);
    case KernelLevel::avx2: return geluAvx2(x, n);
    case KernelLevel::scalar: break;
    }
#endif
    geluScalar(x, n);
}

void softmax(float* row, int n)
{
#ifdef TOLVANE_X86
    switch (kernelLevel()) {
    case KernelLevel::avx512: return softmaxAvx512(row, n);
    case KernelLevel::avx2: return softmaxAvx2(row, n);
    case KernelLevel::scalar: break;
    }
#endif
    softmaxScalar(row, n);
}

} // namespace tolvane::whisper
