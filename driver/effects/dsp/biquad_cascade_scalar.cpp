#include "effects/dsp/biquad_cascade.h"

namespace scalar {

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count)
{
    for (ULONG k = 0; k < sectionCount; ++k) {
        sections[k]->Run(data, data, count);
    }
}

void RunBiquadCascadePair(Biquad* const* sectionsA, ULONG sectionCountA, float* dataA, ULONG countA,
                          Biquad* const* sectionsB, ULONG sectionCountB, float* dataB, ULONG countB)
{
    scalar::RunBiquadCascade(sectionsA, sectionCountA, dataA, countA);
    scalar::RunBiquadCascade(sectionsB, sectionCountB, dataB, countB);
}

}  // namespace scalar
