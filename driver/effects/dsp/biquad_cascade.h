#pragma once
// Cascades of biquad sections over one channel, in place: sections[0] first. Every section has the same
// stride (the first one's is used); count is in words, as for Biquad::Run.
//
// The vector form runs four sections at once, skewed by one sample per section (section k works on sample
// t - k while section 0 takes sample t), so the four recursions overlap instead of waiting on each other;
// the pair form runs two channels' cascades in the same loop, so two such chains overlap again. Both
// compute every product and sum of Biquad::Run in the same order, so they agree with the scalar forms to
// the bit apart from the sign of an exact zero; the tests hold them within 1e-6.
#include "base/types.h"
#include "effects/dsp/biquad.h"

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count);
// Two cascades on two channels of the same frames (countA and countB words, as for RunBiquadCascade).
void RunBiquadCascadePair(Biquad* const* sectionsA, ULONG sectionCountA, float* dataA, ULONG countA,
                          Biquad* const* sectionsB, ULONG sectionCountB, float* dataB, ULONG countB);

namespace scalar {
void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count);
void RunBiquadCascadePair(Biquad* const* sectionsA, ULONG sectionCountA, float* dataA, ULONG countA,
                          Biquad* const* sectionsB, ULONG sectionCountB, float* dataB, ULONG countB);
}  // namespace scalar
