// SSE forms of the biquad cascades. Without SSE2 the scalar forms serve under the same names.
#include "effects/dsp/biquad_cascade.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

constexpr ULONG kLanes = 4;

__m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

ULONG FramesOf(ULONG count, ULONG stride) { return (count + stride - 1) / stride; }

// One group: up to four sections in the top lanes (the lowest lanes pass their input through unchanged),
// so the last section's output is always lane 3 and every group has the same skew of three samples.
struct Group {
    __m128 c0, c1, c2, c3, b0;      // per-term coefficient vectors, one lane per section
    __m128 y2, y1, x2, x1;          // per-term state vectors
    Biquad* const* sections;
    ULONG first;                    // lane of sections[0]
    float* data;
    ULONG stride;

    void Load(Biquad* const* list, ULONG used, float* samples)
    {
        sections = list;
        first = kLanes - used;
        data = samples;
        stride = list[0]->stride;
        alignas(16) float gains[kLanes] = { 1.0f, 1.0f, 1.0f, 1.0f };
        __m128 c[kLanes];
        __m128 s[kLanes];
        for (ULONG lane = 0; lane < kLanes; ++lane) {
            if (lane < first) {
                c[lane] = _mm_setzero_ps();
                s[lane] = _mm_setzero_ps();
            } else {
                const Biquad& section = *list[lane - first];
                c[lane] = _mm_load_ps(section.coefficients);
                s[lane] = _mm_load_ps(section.state);
                gains[lane] = section.gain;
            }
        }
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
        _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
        c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
        b0 = _mm_load_ps(gains);
        y2 = s[0], y1 = s[1], x2 = s[2], x1 = s[3];
    }

    void Store()
    {
        __m128 s[kLanes] = { y2, y1, x2, x1 };
        _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
        for (ULONG lane = first; lane < kLanes; ++lane) {
            _mm_store_ps(sections[lane - first]->state, s[lane]);
        }
    }

    // One step at time t of frames: every lane active, or only those given by the mask.
    template <bool Masked>
    void Step(ULONG t, ULONG frames, __m128 active)
    {
        const float x = t < frames ? data[t * stride] : 0.0f;
        // Lane k takes what lane k - 1 gave one step before; lane 0 takes the new sample.
        const __m128 in = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(y1), 4)), _mm_set_ss(x));
        __m128 y = _mm_mul_ps(c0, y2);
        y = _mm_add_ps(y, _mm_mul_ps(c2, x2));
        y = _mm_add_ps(y, _mm_mul_ps(c3, x1));
        y = _mm_add_ps(y, _mm_mul_ps(c1, y1));
        y = _mm_add_ps(y, _mm_mul_ps(b0, in));
        if (Masked) {
            x2 = Select(active, x1, x2);
            x1 = Select(active, in, x1);
            y2 = Select(active, y1, y2);
            y1 = Select(active, y, y1);
        } else {
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = y;
        }
        if (t >= kLanes - 1) {
            data[(t - (kLanes - 1)) * stride] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
};

// Filling or draining: a lane whose sample t - lane lies outside the call keeps its state.
__m128 ActiveLanes(ULONG t, ULONG frames)
{
    const __m128i d = _mm_sub_epi32(_mm_set1_epi32(int(t)), _mm_set_epi32(3, 2, 1, 0));
    return _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-1)), _mm_cmplt_epi32(d, _mm_set1_epi32(int(frames)))));
}

// Runs Count independent groups over the same number of frames in one loop.
template <ULONG Count>
void RunGroups(Group (&groups)[Count], ULONG frames)
{
    const ULONG steps = frames + kLanes - 1;
    for (ULONG t = 0; t < steps; ++t) {
        if (t >= kLanes - 1 && t < frames) {
            for (Group& g : groups) {
                g.template Step<false>(t, frames, __m128 {});
            }
        } else {
            const __m128 active = ActiveLanes(t, frames);
            for (Group& g : groups) {
                g.template Step<true>(t, frames, active);
            }
        }
    }
}

void RunOne(Biquad* const* sections, ULONG used, float* data, ULONG frames)
{
    Group groups[1];
    groups[0].Load(sections, used, data);
    RunGroups(groups, frames);
    groups[0].Store();
}

ULONG GroupSize(ULONG sectionCount, ULONG k) { return sectionCount - k < kLanes ? sectionCount - k : kLanes; }

}  // namespace

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count)
{
    if (sectionCount == 0 || count == 0 || sections[0]->stride == 0) {
        return;
    }
    const ULONG frames = FramesOf(count, sections[0]->stride);
    for (ULONG k = 0; k < sectionCount; k += kLanes) {
        RunOne(sections + k, GroupSize(sectionCount, k), data, frames);
    }
}

void RunBiquadCascadePair(Biquad* const* sectionsA, ULONG sectionCountA, float* dataA, ULONG countA,
                          Biquad* const* sectionsB, ULONG sectionCountB, float* dataB, ULONG countB)
{
    if (sectionCountA == 0 || countA == 0 || sectionsA[0]->stride == 0) {
        RunBiquadCascade(sectionsB, sectionCountB, dataB, countB);
        return;
    }
    if (sectionCountB == 0 || countB == 0 || sectionsB[0]->stride == 0) {
        RunBiquadCascade(sectionsA, sectionCountA, dataA, countA);
        return;
    }
    const ULONG framesA = FramesOf(countA, sectionsA[0]->stride);
    const ULONG framesB = FramesOf(countB, sectionsB[0]->stride);
    if (framesA != framesB) {
        RunBiquadCascade(sectionsA, sectionCountA, dataA, countA);
        RunBiquadCascade(sectionsB, sectionCountB, dataB, countB);
        return;
    }
    ULONG k = 0;
    for (; k < sectionCountA && k < sectionCountB; k += kLanes) {
        Group groups[2];
        groups[0].Load(sectionsA + k, GroupSize(sectionCountA, k), dataA);
        groups[1].Load(sectionsB + k, GroupSize(sectionCountB, k), dataB);
        RunGroups(groups, framesA);
        groups[0].Store();
        groups[1].Store();
    }
    for (ULONG j = k; j < sectionCountA; j += kLanes) {
        RunOne(sectionsA + j, GroupSize(sectionCountA, j), dataA, framesA);
    }
    for (ULONG j = k; j < sectionCountB; j += kLanes) {
        RunOne(sectionsB + j, GroupSize(sectionCountB, j), dataB, framesB);
    }
}

#else

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count)
{
    scalar::RunBiquadCascade(sections, sectionCount, data, count);
}

void RunBiquadCascadePair(Biquad* const* sectionsA, ULONG sectionCountA, float* dataA, ULONG countA,
                          Biquad* const* sectionsB, ULONG sectionCountB, float* dataB, ULONG countB)
{
    scalar::RunBiquadCascadePair(sectionsA, sectionCountA, dataA, countA, sectionsB, sectionCountB, dataB, countB);
}

#endif
