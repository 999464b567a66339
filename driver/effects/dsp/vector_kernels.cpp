// SSE forms of the vector kernels. Without SSE the scalar forms serve under the same names.
#include "effects/dsp/vector_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

float HorizontalSum(__m128 v)
{
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));              // {0+2, 1+3, ..}
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// a is aligned; b may lie anywhere (delay-line windows move one float at a time).
__m128 DotSum(const float* a, const float* b, ULONG n)
{
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(a + i), _mm_loadu_ps(b + i)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    }
    if (i < n) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(a + i), _mm_loadu_ps(b + i)));
    }
    return _mm_add_ps(acc0, acc1);
}

}  // namespace

void VectorDot(float* out, const float* row, const float* data, ULONG n)
{
    *out = HorizontalSum(DotSum(row, data, n));
}

void VectorDot2(float* out, const float* row, const float* data, ULONG n)
{
    out[0] = HorizontalSum(DotSum(row, data, n));
    out[1] = HorizontalSum(DotSum(row, data + 2 * n, n));
}

void VectorFirBlock(float* out, const float* data, ULONG count, const float* row, ULONG n)
{
    // Four outputs per pass, each its own dot product on four lanes (taps i mod 4): one load of the row
    // serves all four, and the four lane sums come out of one transpose.
    for (ULONG j = 0; j < count; j += 4) {
        const float* x = data + j;
        __m128 acc0 = _mm_setzero_ps();
        __m128 acc1 = _mm_setzero_ps();
        __m128 acc2 = _mm_setzero_ps();
        __m128 acc3 = _mm_setzero_ps();
        for (ULONG i = 0; i < n; i += 4) {
            const __m128 taps = _mm_load_ps(row + i);
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(taps, _mm_loadu_ps(x + i)));
            acc1 = _mm_add_ps(acc1, _mm_mul_ps(taps, _mm_loadu_ps(x + i + 1)));
            acc2 = _mm_add_ps(acc2, _mm_mul_ps(taps, _mm_loadu_ps(x + i + 2)));
            acc3 = _mm_add_ps(acc3, _mm_mul_ps(taps, _mm_loadu_ps(x + i + 3)));
        }
        _MM_TRANSPOSE4_PS(acc0, acc1, acc2, acc3);
        _mm_store_ps(out + j, _mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3)));
    }
}

void VectorMulAdd(float* acc, float gain, const float* x, ULONG n)
{
    const __m128 g = _mm_set1_ps(gain);
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_store_ps(acc + i, _mm_add_ps(_mm_load_ps(acc + i), _mm_mul_ps(g, _mm_load_ps(x + i))));
        _mm_store_ps(acc + i + 4, _mm_add_ps(_mm_load_ps(acc + i + 4), _mm_mul_ps(g, _mm_load_ps(x + i + 4))));
    }
    if (i < n) {
        _mm_store_ps(acc + i, _mm_add_ps(_mm_load_ps(acc + i), _mm_mul_ps(g, _mm_load_ps(x + i))));
    }
}

void VectorMix(float* dst, const float* src, float a, const float* x, float b, ULONG n)
{
    const __m128 ga = _mm_set1_ps(a);
    const __m128 gb = _mm_set1_ps(b);
    auto step = [&](ULONG i) {
        _mm_store_ps(dst + i, _mm_add_ps(_mm_mul_ps(_mm_load_ps(x + i), gb), _mm_mul_ps(_mm_load_ps(src + i), ga)));
    };
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        step(i);
        step(i + 4);
    }
    if (i < n) {
        step(i);
    }
}

void VectorScale(float* out, const float* in, float gain, ULONG n)
{
    const __m128 g = _mm_set1_ps(gain);
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_store_ps(out + i, _mm_mul_ps(_mm_load_ps(in + i), g));
        _mm_store_ps(out + i + 4, _mm_mul_ps(_mm_load_ps(in + i + 4), g));
    }
    if (i < n) {
        _mm_store_ps(out + i, _mm_mul_ps(_mm_load_ps(in + i), g));
    }
}

void VectorEnergy(float* out, const float* x, ULONG n)
{
    *out = HorizontalSum(DotSum(x, x, n));
}

void VectorMinMax(float* min, float* max, const float* x, ULONG n)
{
    __m128 lo = _mm_setzero_ps();
    __m128 hi = _mm_setzero_ps();
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_load_ps(x + i);
        const __m128 b = _mm_load_ps(x + i + 4);
        lo = _mm_min_ps(lo, _mm_min_ps(a, b));
        hi = _mm_max_ps(hi, _mm_max_ps(a, b));
    }
    if (i < n) {
        const __m128 a = _mm_load_ps(x + i);
        lo = _mm_min_ps(lo, a);
        hi = _mm_max_ps(hi, a);
    }
    lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_min_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, 1));
    *min = _mm_cvtss_f32(lo);
    *max = _mm_cvtss_f32(hi);
}

#else

void VectorDot(float* out, const float* row, const float* data, ULONG n) { scalar::VectorDot(out, row, data, n); }
void VectorDot2(float* out, const float* row, const float* data, ULONG n) { scalar::VectorDot2(out, row, data, n); }
void VectorFirBlock(float* out, const float* data, ULONG count, const float* row, ULONG n)
{
    scalar::VectorFirBlock(out, data, count, row, n);
}
void VectorMulAdd(float* acc, float gain, const float* x, ULONG n) { scalar::VectorMulAdd(acc, gain, x, n); }
void VectorMix(float* dst, const float* src, float a, const float* x, float b, ULONG n)
{
    scalar::VectorMix(dst, src, a, x, b, n);
}
void VectorScale(float* out, const float* in, float gain, ULONG n) { scalar::VectorScale(out, in, gain, n); }
void VectorEnergy(float* out, const float* x, ULONG n) { scalar::VectorEnergy(out, x, n); }
void VectorMinMax(float* min, float* max, const float* x, ULONG n) { scalar::VectorMinMax(min, max, x, n); }

#endif
