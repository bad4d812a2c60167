#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::whisper {

// Products over IEEE half-precision (fp16) matrices with fp32 inputs and fp32 accumulation.
// Each has an AVX2/F16C/FMA form chosen at run time where the CPU has those, and a scalar form.
namespace half {

// Whether the vector forms are in use; setVectorised(false) forces the scalar ones (tests
// compare the two), setVectorised(true) returns to the CPU's choice.
bool vectorised();
void setVectorised(bool on);

void toFloat(const uint16_t* in, float* out, size_t n);
void fromFloat(const float* in, uint16_t* out, size_t n); // round to nearest even

// y[r] += Σ_k w[r·ldw + k] · x[k] for r in [0, rows).
void matVec(const uint16_t* w, size_t ldw, int rows, int cols, const float* x, float* y);
// y[c] += Σ_r p[r] · v[r·ldv + c] for c in [0, cols): a weighted sum of rows.
void addRows(const uint16_t* v, size_t ldv, int rows, int cols, const float* p, float* y);

} // namespace half

} // namespace tolvane::whisper
