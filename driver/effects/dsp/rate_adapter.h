#pragma once
// Rate adapters between the engine's host frames (44.1, 48, 96 or 192 kHz, interleaved) and the 48 kHz
// mono signal of the voice and level modules.
//
// Input adapters take one channel of each host frame (picking: the first word; mixing: the mix mode applied
// to the first two words) and return the module samples produced. Output adapters write (or add) each
// module sample, at the host rate, into every channel of a frame and return the module samples consumed
// (and, when written is not null, the host frames written); they stop when the host words are filled or
// the available module samples run out, whichever comes first. The stepping forms only advance the phase
// as the writing ones would (the history stays as it is). Counts of
// host words that are not whole frames are rounded down to frames. Phase, index and carry survive between
// calls, so a stream may be cut into calls of any length. A stride of 0 (or less) does nothing at all.
#include "base/types.h"

constexpr ULONG kModuleRate = 48000;

// Mix modes of the input adapters' mode word; any other value gives (first - second) / 2.
constexpr LONG kMixFirst = 1;
constexpr LONG kMixAverage = 2;

struct RateAdapter {
    LONG stride;       // input: words between host frames; output: channels written per frame
    LONG mode;         // mixing: mix mode; picking: output step in module samples (1 or more)
    LONG phase;        // carry flag (96 kHz), group position (192 kHz) or phase counter (44.1 kHz)
    LONG index;        // write index into the history ring
    alignas(16) float history[24];   // ring of the last inputs, each written at i and i + ring length

    // Clears the history; the phase counter starts at 307 when the input is at 44.1 kHz, at 293 when the
    // output is, else 0. Host rates other than 48, 96 and 192 kHz count as 44.1 kHz.
    void Init(LONG frameStride, LONG modeWord, ULONG inputRate, ULONG outputRate);
    void Reset();      // clears the history and the index; phase and carry stay
    // Host frames of one block of n module samples at 44.1 kHz: (n x 147 + phase - 147) / 160, at least 0.
    ULONG Frames441(ULONG n) const;
};

ULONG AdaptIn48Pick(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG AdaptIn48Mix(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG CountIn48(RateAdapter& a, ULONG count);
ULONG AdaptOut48Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut48Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut48Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written);

ULONG AdaptIn96Pick(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG AdaptIn96Mix(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG CountIn96(RateAdapter& a, ULONG count);
ULONG AdaptOut96Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut96Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut96Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written);

ULONG AdaptIn192Mix(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG CountIn192(RateAdapter& a, ULONG count);
ULONG AdaptOut192Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut192Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut192Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written);

ULONG AdaptIn44Pick(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG AdaptIn44Mix(RateAdapter& a, const float* host, ULONG count, float* out);
ULONG CountIn44(RateAdapter& a, ULONG count);
ULONG AdaptOut44Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut44Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written);
ULONG AdaptOut44Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written);

// The adapters of one host rate, chosen once when an owner's rate or channels change.
struct RateAdapterOps {
    ULONG hostRate;
    ULONG (*inPick)(RateAdapter&, const float*, ULONG, float*);     // null at 192 kHz
    ULONG (*inMix)(RateAdapter&, const float*, ULONG, float*);
    ULONG (*count)(RateAdapter&, ULONG);
    ULONG (*outSet)(RateAdapter&, const float*, ULONG, ULONG, float*, ULONG*);
    ULONG (*outAdd)(RateAdapter&, const float*, ULONG, ULONG, float*, ULONG*);
    ULONG (*outSkip)(RateAdapter&, ULONG, ULONG, ULONG*);
};

// The row for hostRate; any rate other than 48, 96 and 192 kHz gets the 44.1 kHz row.
const RateAdapterOps& RateAdapterOpsFor(ULONG hostRate);
