#include "effects/dsp/biquad_cascade.h"

namespace scalar {

void RunBiquadCascade(Biquad* const* sections, ULONG sectionCount, float* data, ULONG count)
{
    for (ULONG k = 0; k < sectionCount; ++k) {
        sections[k]->Run(data, data, count);
    }
}

}  // namespace scalar
