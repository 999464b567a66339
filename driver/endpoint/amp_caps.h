#pragma once
// HD Audio amplifier capabilities as levels. A capabilities word holds the offset (bits 0-6), the number
// of steps (bits 8-14) and the step size (bits 16-22, in 0.25 dB units). Levels are signed 1/65536 dB;
// kMinusInfinity stands for a fully attenuated (or muted) level.
#include "base/types.h"
#include "endpoint/amp_caps_fields.h"
#include "portcls/ks_records.h"

namespace qhda {

constexpr LONG kMinusInfinity = LONG(0x80000000);


// Delta, minimum and maximum of the amplifier's level range; Reserved is left as it is.
void AmpCapsToRange(ULONG caps, KSPROPERTY_STEPPING_LONG* range);

// The amplifier gain field for `level`: the number of steps above the minimum that reach it (rounded up
// to a step, capped at the maximum). `reached` gets the level of that step; minus infinity gives 0 steps
// and keeps minus infinity.
ULONG AmpCapsToStep(ULONG caps, LONG level, LONG* reached);

}  // namespace qhda

namespace qhda {

// Indexes of the amplifier capabilities among a widget's cached parameters (parameter 0x09 + index).
constexpr ULONG kParamInAmpCaps = 0x0D - 0x09;
constexpr ULONG kParamOutAmpCaps = 0x12 - 0x09;

}  // namespace qhda
