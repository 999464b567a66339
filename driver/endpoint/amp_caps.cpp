#include "endpoint/amp_caps.h"

namespace qhda {

void AmpCapsToRange(ULONG caps, KSPROPERTY_STEPPING_LONG* range)
{
    const AmpLevels levels = AmpCapsLevels(caps);
    range->SteppingDelta = ULONG(levels.delta);
    range->Bounds.SignedMinimum = levels.minimum;
    range->Bounds.SignedMaximum = levels.maximum;
}

ULONG AmpCapsToStep(ULONG caps, LONG level, LONG* reached)
{
    if (level == kMinusInfinity) {
        *reached = kMinusInfinity;
        return 0;
    }
    KSPROPERTY_STEPPING_LONG range {};
    AmpCapsToRange(caps, &range);
    const LONG delta = LONG(range.SteppingDelta);
    LONG current = range.Bounds.SignedMinimum;
    ULONG steps = 0;
    while (current < level && current < range.Bounds.SignedMaximum) {
        current += delta;
        ++steps;
    }
    *reached = current;
    return steps;
}

}  // namespace qhda
