#include "effects/dsp/level_kernels.h"

#include <cmath>

namespace scalar {

float PeakMagnitude(const float* x, ULONG n, float peak)
{
    for (ULONG i = 0; i < n; ++i) {
        const float m = std::fabs(x[i]);
        peak = m > peak ? m : peak;
    }
    return peak;
}

void ScaleOffsetClamp(float* x, ULONG n, float gain, float offset, float low, float high)
{
    for (ULONG i = 0; i < n; ++i) {
        float y = gain * x[i] + offset;
        y = y > low ? y : low;
        x[i] = y < high ? y : high;
    }
}

}  // namespace scalar
