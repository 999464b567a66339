#pragma once
// Stand-in for the stream of pin 3 (the second PCM render pin): until it arrives the wave miniport
// refuses pin 3, before it takes a slot.
#include "base/ntstatus.h"

namespace qhda {

inline constexpr bool kWaveStreamPin3Available = false;
inline constexpr NTSTATUS kWaveStreamPin3Refusal = STATUS_NOT_SUPPORTED;

}  // namespace qhda
