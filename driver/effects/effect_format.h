#pragma once
// The format record of an effect and the names of the engine's rings.
#include <cstddef>

#include "base/types.h"

// The engine ring an effect side is tied to. The two values of each pair name the same ring.
enum class BufferRole : ULONG {
    RenderMix = 0,
    RenderMixAlias = 1,
    Capture = 2,
    CaptureAlias = 3,
    SecondRender = 4,
    SecondRenderAlias = 5,
    TapA = 6,
    TapSpare = 7,           // a further tap ring that no effect uses
    TapB = 8,
    TapBAlias = 9,
};
constexpr ULONG kBufferRoleCount = 10;

// The ring a role names: pairs fold onto their first value.
constexpr BufferRole RingOf(BufferRole role)
{
    const ULONG r = ULONG(role);
    return r < ULONG(BufferRole::TapA) ? BufferRole(r & ~1u) : r == ULONG(BufferRole::TapBAlias) ? BufferRole::TapB : role;
}
static_assert(RingOf(BufferRole::CaptureAlias) == BufferRole::Capture && RingOf(BufferRole::TapA) == BufferRole::TapA);

enum class ModuleClass : ULONG {
    RateConverter = 0,
    StreamTap = 1,
    Other = 2,
};

// Twelve words, exchanged by Init, GetFormat and SetFormat. Words 0-3 and 4-7 come from the format
// records of the engine's rings.
struct EffectFormat {
    ULONG InputRate;            // Hz
    ULONG InputChannels;        // words per input frame
    ULONG InputValidBits;
    ULONG InputContainerBits;
    ULONG OutputRate;
    ULONG OutputChannels;
    ULONG OutputValidBits;
    ULONG OutputContainerBits;
    ULONG Reserved;             // always 0
    ModuleClass Class;          // carried unchanged, read by no effect
    BufferRole OutputRole;
    BufferRole InputRole;
};
static_assert(sizeof(EffectFormat) == 48);
static_assert(offsetof(EffectFormat, OutputRate) == 16 && offsetof(EffectFormat, Class) == 36);
static_assert(offsetof(EffectFormat, OutputRole) == 40 && offsetof(EffectFormat, InputRole) == 44);
