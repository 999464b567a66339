// The reference forms of the vector kernels: one float at a time, summing in index order.
#include "effects/dsp/vector_kernels.h"

namespace scalar {

void VectorDot(float* out, const float* row, const float* data, ULONG n)
{
    float sum = 0.0f;
    for (ULONG i = 0; i < n; ++i) {
        sum += row[i] * data[i];
    }
    *out = sum;
}

void VectorDot2(float* out, const float* row, const float* data, ULONG n)
{
    VectorDot(&out[0], row, data, n);
    VectorDot(&out[1], row, data + 2 * n, n);
}

void VectorFirBlock(float* out, const float* data, ULONG count, const float* row, ULONG n)
{
    for (ULONG j = 0; j < count; ++j) {
        VectorDot(&out[j], row, data + j, n);
    }
}

void VectorMulAdd(float* acc, float gain, const float* x, ULONG n)
{
    for (ULONG i = 0; i < n; ++i) {
        acc[i] += gain * x[i];
    }
}

void VectorMix(float* dst, const float* src, float a, const float* x, float b, ULONG n)
{
    for (ULONG i = 0; i < n; ++i) {
        dst[i] = x[i] * b + src[i] * a;
    }
}

void VectorScale(float* out, const float* in, float gain, ULONG n)
{
    for (ULONG i = 0; i < n; ++i) {
        out[i] = in[i] * gain;
    }
}

void VectorEnergy(float* out, const float* x, ULONG n)
{
    VectorDot(out, x, x, n);
}

void VectorMinMax(float* min, float* max, const float* x, ULONG n)
{
    float lo = 0.0f;
    float hi = 0.0f;
    for (ULONG i = 0; i < n; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
    *min = lo;
    *max = hi;
}

}  // namespace scalar
