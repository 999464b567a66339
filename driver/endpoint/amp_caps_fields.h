#pragma once
// The fields of an HD Audio amplifier capabilities word and the level range they give, without the
// kernel-streaming records, so that the effects share the arithmetic. A capabilities word holds the
// offset (bits 0-6), the number of steps (bits 8-14) and the step size (bits 16-22, in 0.25 dB units).
#include "base/types.h"

namespace qhda {

constexpr ULONG AmpCapsOffset(ULONG caps) { return caps & 0x7F; }
constexpr ULONG AmpCapsSteps(ULONG caps) { return (caps >> 8) & 0x7F; }
constexpr ULONG AmpCapsStepSize(ULONG caps) { return (caps >> 16) & 0x7F; }

// Levels in 1/65536 dB.
struct AmpLevels {
    LONG delta;
    LONG minimum;
    LONG maximum;
};

// Every field fits 7 bits and the delta at most 2^21, so the products stay within 32 bits.
constexpr AmpLevels AmpCapsLevels(ULONG caps)
{
    const LONG delta = LONG((AmpCapsStepSize(caps) + 1) << 14);
    return { delta, -LONG(AmpCapsOffset(caps)) * delta, (LONG(AmpCapsSteps(caps)) - LONG(AmpCapsOffset(caps))) * delta };
}
static_assert(AmpCapsLevels(0x00053F20).delta == 0x18000 && AmpCapsLevels(0x00053F20).minimum == -48 * 65536);

}  // namespace qhda
