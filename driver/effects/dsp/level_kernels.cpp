// SSE forms of the level kernels. Without SSE2 the scalar forms serve under the same names.
#include "effects/dsp/level_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

float PeakMagnitude(const float* x, ULONG n, float peak)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 acc = _mm_set1_ps(peak);
    ULONG i = 0;
    for (; i + 4 <= n; i += 4) {
        acc = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), acc);
    }
    acc = _mm_max_ps(acc, _mm_movehl_ps(acc, acc));
    acc = _mm_max_ss(acc, _mm_shuffle_ps(acc, acc, 1));
    return scalar::PeakMagnitude(x + i, n - i, _mm_cvtss_f32(acc));
}

void ScaleOffsetClamp(float* x, ULONG n, float gain, float offset, float low, float high)
{
    const __m128 g = _mm_set1_ps(gain);
    const __m128 o = _mm_set1_ps(offset);
    const __m128 lo = _mm_set1_ps(low);
    const __m128 hi = _mm_set1_ps(high);
    ULONG i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 y = _mm_add_ps(_mm_mul_ps(g, _mm_loadu_ps(x + i)), o);
        _mm_storeu_ps(x + i, _mm_min_ps(_mm_max_ps(y, lo), hi));
    }
    scalar::ScaleOffsetClamp(x + i, n - i, gain, offset, low, high);
}

#else

float PeakMagnitude(const float* x, ULONG n, float peak) { return scalar::PeakMagnitude(x, n, peak); }
void ScaleOffsetClamp(float* x, ULONG n, float gain, float offset, float low, float high)
{
    scalar::ScaleOffsetClamp(x, n, gain, offset, low, high);
}

#endif
