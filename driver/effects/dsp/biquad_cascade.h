#pragma once
// A cascade of biquad sections over one channel, in place: sections[0] first. Every section has the same
// stride (the first one's is used); count is in words, as for Biquad::Run.
//
// The vector form runs four sections at once, skewed by one sample per section (section k works on sample
// t - k while section 0 takes sample t), so the four recursions overlap instead of waiting on each other.
// It computes every product and sum of Biquad::Run in the same order, so the two forms agree to the bit
// apart from the sign of an exact zero; the tests hold them within 1e-6 of each other.
#include "base/types.h"
#include "effects/dsp/biquad.h"

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count);

namespace scalar {
void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count);
}  // namespace scalar
