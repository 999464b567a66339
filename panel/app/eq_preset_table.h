#pragma once
// The presets other programs cycle and set by index (EqPresetIndex, remote-control messages).
#include <array>

#include "base/types.h"

namespace orv {

// The remote-control presets: index (EqPresetIndex) to the preset value applied, and the profile word it
// leaves, by which the current index is found again.
struct EqPresetEntry {
    ULONG preset;
    ULONG profileWord;
};
inline constexpr std::array<EqPresetEntry, 5> kEqPresets = { {
    { .preset = 0, .profileWord = 0x00 },
    { .preset = 1, .profileWord = 0x11 },
    { .preset = 2, .profileWord = 0x22 },
    { .preset = 4, .profileWord = 0x44 },
    { .preset = 3, .profileWord = 0x33 },
} };

constexpr bool WordsHoldTheirPreset()
{
    for (const EqPresetEntry& e : kEqPresets) {
        if (e.profileWord != e.preset * 0x11) {
            return false;
        }
    }
    return true;
}
static_assert(WordsHoldTheirPreset());           // both nibbles take the preset value
inline constexpr ULONG kNoPresetIndex = 0xFFFF;

}  // namespace orv
