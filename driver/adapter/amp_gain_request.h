#pragma once
// One amplifier change as the driver asks for it: the widget, which of its amplifiers, and the value.
#include "base/types.h"

namespace qhda {

struct AmpGainRequest {
    ULONG Node;
    ULONG DirectionMask;    // bit 0 input amplifier, bit 1 output amplifier
    ULONG SideMask;         // bit 0 left, bit 1 right
    ULONG Index;            // amplifier index
    ULONG Gain;             // amplifier steps, 0 to 127
    ULONG Mute;             // 0 or 1
};
static_assert(sizeof(AmpGainRequest) == 24);

}  // namespace qhda
