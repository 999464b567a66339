// SSE form of the biquad cascade. Without SSE2 the scalar form serves under the same name.
#include "effects/dsp/biquad_cascade.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

constexpr ULONG kLanes = 4;

__m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Up to four sections in the top lanes (the lowest lanes pass their input through unchanged), so the last
// section's output is always lane 3 and every group has the same skew of three samples.
void RunGroup(Biquad* const* sections, ULONG used, float* data, ULONG count)
{
    const ULONG stride = sections[0]->stride;
    const ULONG frames = (count + stride - 1) / stride;
    const ULONG first = kLanes - used;

    alignas(16) float gains[kLanes] = { 1.0f, 1.0f, 1.0f, 1.0f };
    __m128 c[kLanes];      // per lane c0..c3, transposed below into per-term vectors
    __m128 s[kLanes];
    for (ULONG lane = 0; lane < kLanes; ++lane) {
        if (lane < first) {
            c[lane] = _mm_setzero_ps();
            s[lane] = _mm_setzero_ps();
        } else {
            const Biquad& section = *sections[lane - first];
            c[lane] = _mm_load_ps(section.coefficients);
            s[lane] = _mm_load_ps(section.state);
            gains[lane] = section.gain;
        }
    }
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
    const __m128 c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    const __m128 b0 = _mm_load_ps(gains);
    __m128 y2 = s[0], y1 = s[1], x2 = s[2], x1 = s[3];

    const __m128i laneIndex = _mm_set_epi32(3, 2, 1, 0);
    const __m128i frameCount = _mm_set1_epi32(int(frames));
    const ULONG steps = frames + kLanes - 1;
    for (ULONG t = 0; t < steps; ++t) {
        const float x = t < frames ? data[t * stride] : 0.0f;
        // Lane k takes what lane k - 1 gave one step before; lane 0 takes the new sample.
        const __m128 in = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(y1), 4)), _mm_set_ss(x));
        __m128 y = _mm_mul_ps(c0, y2);
        y = _mm_add_ps(y, _mm_mul_ps(c2, x2));
        y = _mm_add_ps(y, _mm_mul_ps(c3, x1));
        y = _mm_add_ps(y, _mm_mul_ps(c1, y1));
        y = _mm_add_ps(y, _mm_mul_ps(b0, in));
        if (t >= kLanes - 1 && t < frames) {
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = y;
        } else {
            // Filling or draining: a lane whose sample t - lane lies outside the call keeps its state.
            const __m128i d = _mm_sub_epi32(_mm_set1_epi32(int(t)), laneIndex);
            const __m128 active = _mm_castsi128_ps(
                _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-1)), _mm_cmplt_epi32(d, frameCount)));
            x2 = Select(active, x1, x2);
            x1 = Select(active, in, x1);
            y2 = Select(active, y1, y2);
            y1 = Select(active, y, y1);
        }
        if (t >= kLanes - 1) {
            data[(t - (kLanes - 1)) * stride] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }

    s[0] = y2;
    s[1] = y1;
    s[2] = x2;
    s[3] = x1;
    _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
    for (ULONG lane = first; lane < kLanes; ++lane) {
        _mm_store_ps(sections[lane - first]->state, s[lane]);
    }
}

}  // namespace

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count)
{
    if (sectionCount == 0 || count == 0 || sections[0]->stride == 0) {
        return;
    }
    for (ULONG k = 0; k < sectionCount; k += kLanes) {
        const ULONG used = sectionCount - k < kLanes ? sectionCount - k : kLanes;
        RunGroup(sections + k, used, data, count);
    }
}

#else

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count)
{
    scalar::RunBiquadCascade(sections, sectionCount, data, count);
}

#endif
