#pragma once

#include <cstddef>

namespace tolvane::whisper {

// The element-wise fp32 kernels of the forward pass. The encoder runs each over hundreds of
// millions of values a window (its attention weights were a fifth of it in the scalar `exp`), so
// each has AVX2 and AVX-512 forms beside the scalar one, chosen by the kernel level
// (KernelDispatch.h); they match a double-precision reference within a few units in the last
// place.

// row[0, n) = exp(row − max) / Σ exp(row − max), in place; n ≥ 1. The sum is kept in double.
void softmax(float* row, int n);

// x[0, n) = x · Φ(x) = x/2 · (1 + erf(x/√2)), the exact GELU, in place.
void gelu(float* x, size_t n);

} // namespace tolvane::whisper
