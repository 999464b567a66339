#pragma once
// One resampling stage of the sample-rate converter, reading one SrcFifo.
//
// The stage's position is a window start in its input FIFO (the read count) and a phase in [0, period):
// an output is the dot product of row[phase / 16] with the taps samples from the window start. After each
// output the phase grows by step and the window by advance frames, and by one more frame when the phase
// reaches the period. inputStep = advance x period + step: the phase units one output moves on.
// Up and fractional stages have advance 0; single-row down stages have period 16, step 0.
#include "base/types.h"
#include "effects/dsp/src_filter_designs.h"
#include "effects/dsp/src_fifo.h"

enum class SrcStageKind : ULONG { None, Up, Fractional, Down };

struct SrcStage {
    static constexpr ULONG kRowPhase = 16;         // phase units per row
    static constexpr ULONG kMaxRun = 64;           // outputs of one Run

    // Input frames still needed beyond what `fifo` holds for `count` more outputs (64-bit products).
    ULONG InputFramesFor(ULONG count, const SrcFifo& fifo) const;
    // Outputs that `inputs` more frames (plus what `fifo` holds) allow; each leaves the window of the
    // next position inside what is held.
    ULONG OutputFramesFrom(ULONG inputs, const SrcFifo& fifo) const;

    // count <= kMaxRun outputs from fifo's channels into out[c][0..count), out 16-byte aligned with room
    // for count rounded up to 4. Advances fifo.read by the frames the windows moved on.
    void Run(SrcFifo& fifo, float* const* out, ULONG count);

    const float* const* rows;
    SrcSet set;
    SrcStageKind kind;
    ULONG channels;
    ULONG period;
    ULONG inputStep;
    ULONG advance;
    ULONG step;
    ULONG phase;
    ULONG taps;
    ULONG outputs;         // outputs since the stage was chosen (wraps)
};
