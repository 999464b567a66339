#pragma once
// The beep amplifier's gain steps, shared by the families that let it follow the render volume: a table
// of level thresholds (1/65536 dB) from Settings\OEM, with the family's defaults when the value is missing
// or of another size. A level maps to the number of entries from entry 1 on that are not above it; entry
// 0 is never compared.
#include <span>

#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class AudioAdapter;

// Every family with a beep amplifier has it on node 19, and it is their only mono node.
constexpr ULONG kBeepAmplifierNode = 19;

constexpr ULONG BeepGainStep(std::span<const LONG> steps, LONG level)
{
    ULONG step = 0;
    for (ULONG i = 1; i < steps.size() && steps[i] <= level; ++i) {
        step = i;
    }
    return step;
}

// Reads the value (exactly steps.size() entries) into steps, or copies the fallback; the read's status.
NTSTATUS LoadBeepGainSteps(AudioAdapter* adapter, PCWSTR name, std::span<LONG> steps, std::span<const LONG> fallback);

}  // namespace qhda
