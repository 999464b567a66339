#pragma once
// Equalizer bands: the band record of the equalizer's requests and its design into a biquad.
#include <cstddef>

#include "base/types.h"

// One band. Flags: bits 0-3 filter kind (EqFilterKind; 5-15 act as peaking), bits 4-7 band number 0-9,
// bits 8-15 channel mask (0x100 first channel, 0x200 second; other bits ignored).
struct EqBandEntry {
    USHORT Flags;
    USHORT Freq;      // centre or corner frequency, Hz
    USHORT Q;         // quality factor, unsigned Q8.8 (256 = 1.0); 0 = band off
    SHORT Gain;       // dB, signed Q8.8 (256 = +1 dB)
};
static_assert(sizeof(EqBandEntry) == 8);
static_assert(offsetof(EqBandEntry, Q) == 4 && offsetof(EqBandEntry, Gain) == 6);

constexpr ULONG kEqBands = 10;
constexpr ULONG kEqChannels = 2;

// The caller's table: entry 2b is band b of the first channel, 2b + 1 of the second.
struct EqBandTable {
    EqBandEntry entries[kEqBands * kEqChannels];
};
static_assert(sizeof(EqBandTable) == 160);

enum class EqFilterKind : USHORT { Peaking = 0, LowShelf = 1, HighShelf = 2, LowPass = 3, HighPass = 4 };

constexpr USHORT kEqKindMask = 0x000F;
constexpr ULONG kEqBandShift = 4;
constexpr USHORT kEqChannelBit0 = 0x0100;

constexpr USHORT EqFlags(EqFilterKind kind, ULONG band, USHORT channelMask)
{
    return USHORT(USHORT(kind) | (band << kEqBandShift) | channelMask);
}
constexpr EqFilterKind EqKindOf(USHORT flags)
{
    const USHORT kind = flags & kEqKindMask;
    return kind <= USHORT(EqFilterKind::HighPass) ? EqFilterKind(kind) : EqFilterKind::Peaking;
}
constexpr ULONG EqBandOf(USHORT flags) { return (flags >> kEqBandShift) & 0xF; }

// A normalised section (a0 = 1); active is false for a unity shelf or peaking band (gain 0 dB).
struct BandDesign {
    double b0, b1, b2, a1, a2;
    bool active;
};

// The cookbook shapes, in double precision. Bandwidth from q (7 octaves for q = 0) clamped to 0.01..4
// octaves, freq to 20..20000 Hz, gain to -40..+20 dB; the gain is resolved as DbQ16ToGain resolves it.
BandDesign DesignBand(EqFilterKind kind, USHORT freq, USHORT q, SHORT gain, ULONG rate);

// Q8.8 quality factor of a bandwidth in octaves: 0x7777 for 0; rounded to nearest with an exact half
// rounding down; saturated to 0..65535; NaN gives 0 (band off).
USHORT BandwidthToQ(float octaves);
// Bandwidth in octaves of a Q8.8 quality factor; 7 for 0.
float QToBandwidth(USHORT q);
