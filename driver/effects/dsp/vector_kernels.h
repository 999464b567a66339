#pragma once
// Vector kernels of the DSP modules, and their scalar twins with the same signatures.
//
// Precondition of every kernel: the float arrays are 16-byte aligned and n is a multiple of 4 (n may be
// 0). The vector forms run eight floats per step while at least eight remain, then one step of four.
// The data of VectorDot, VectorDot2 and VectorFirBlock may lie at any float offset (delay-line windows);
// their rows and outputs are aligned. VectorFirBlock's count is a multiple of 4 as well. in/out, x/acc and src/dst may be the same array; other overlaps are not allowed.
// The vector forms sum in a different order from the scalar ones: dot products and energies agree within
// a few float rounding steps of the sum of the magnitudes of the products.
#include "base/types.h"

constexpr ULONG kVectorAlign = 16;
constexpr ULONG kVectorStep = 4;
constexpr ULONG RoundUpToVector(ULONG n) { return (n + kVectorStep - 1) & ~(kVectorStep - 1); }

void VectorDot(float* out, const float* row, const float* data, ULONG n);
// out[0] = row . data, out[1] = row . (data + 2n): the second of two delay lines laid out one after the other.
void VectorDot2(float* out, const float* row, const float* data, ULONG n);
// out[j] = sum of row[i] x data[j + i], i < n, for j < count.
void VectorFirBlock(float* out, const float* data, ULONG count, const float* row, ULONG n);
void VectorMulAdd(float* acc, float gain, const float* x, ULONG n);                 // acc += gain x
void VectorMix(float* dst, const float* src, float a, const float* x, float b, ULONG n);  // dst = x b + src a
void VectorScale(float* out, const float* in, float gain, ULONG n);
void VectorEnergy(float* out, const float* x, ULONG n);                               // sum of x^2
// The smallest and largest of 0 and the x[i]: the result always brackets 0.
void VectorMinMax(float* min, float* max, const float* x, ULONG n);

namespace scalar {
void VectorDot(float* out, const float* row, const float* data, ULONG n);
void VectorDot2(float* out, const float* row, const float* data, ULONG n);
void VectorFirBlock(float* out, const float* data, ULONG count, const float* row, ULONG n);
void VectorMulAdd(float* acc, float gain, const float* x, ULONG n);
void VectorMix(float* dst, const float* src, float a, const float* x, float b, ULONG n);
void VectorScale(float* out, const float* in, float gain, ULONG n);
void VectorEnergy(float* out, const float* x, ULONG n);
void VectorMinMax(float* min, float* max, const float* x, ULONG n);
}  // namespace scalar
