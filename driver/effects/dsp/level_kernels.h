#pragma once
// Per-sample kernels of the level module, and their scalar twins with the same signatures. Any length and
// alignment; the vector forms run four samples per step and finish one at a time. Both forms do the same
// operations on every sample, so they agree to the bit.
#include "base/types.h"

// Largest of peak and the magnitudes of x[0..n).
float PeakMagnitude(const float* x, ULONG n, float peak);
// x[i] = min(max(gain x[i] + offset, low), high).
void ScaleOffsetClamp(float* x, ULONG n, float gain, float offset, float low, float high);

namespace scalar {
float PeakMagnitude(const float* x, ULONG n, float peak);
void ScaleOffsetClamp(float* x, ULONG n, float gain, float offset, float low, float high);
}  // namespace scalar
