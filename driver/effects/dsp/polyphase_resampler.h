#pragma once
// Rational resampler by L/M over constant coefficient rows, one row per phase.
//
// The delay line holds the last `taps` inputs twice in a row, so the window of the newest `taps` inputs
// is always contiguous: window[0] is the oldest input, window[taps - 1] the newest, and an output is the
// dot product of one row with that window (a row is stored in that order). taps is a multiple of 4;
// rows and the delay-line memory (2 x taps floats) are 16-byte aligned.
#include "base/types.h"
#include "effects/dsp/mirrored_delay_line.h"

class PolyphaseResampler {
public:
    // memory: 2 x taps floats per line (two lines for DecimateStereo), cleared here.
    void InitHistory(ULONG taps, float* memory, ULONG lines = 1);
    // Clears the delay line and stores the ratio and its rows (up of them). The phase starts at up
    // when down < up, else at 2 up - 1, so the first call takes an input before its first output.
    void Init(ULONG up, ULONG down, const float* const* rows);

    // Output-driven, for down <= up: produces count outputs; returns the inputs consumed (also in *consumed).
    ULONG Interpolate(const float* input, ULONG* consumed, float* output, ULONG count);
    // Input-driven, for down >= up: consumes count inputs; returns the outputs produced (also in *produced).
    ULONG Decimate(const float* input, ULONG count, float* output, ULONG* produced);
    // Decimate on two channels (a history of two lines): count interleaved floats in, interleaved pairs
    // out; returns the floats written.
    ULONG DecimateStereo(const float* input, ULONG count, float* output);

    // State, in this order.
    const float* const* rows;
    MirroredDelayLine history;     // the last taps inputs over 2 x taps floats
    ULONG taps;
    ULONG up;              // L: number of phases
    ULONG down;            // M
    LONG phase;

private:
    void Push(float x);
    float Output() const;
};
