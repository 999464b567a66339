#pragma once
// What SrcStage::Run hands its kernels (src_stage_kernels.h), and the entry of their AVX2 build.
#include "base/types.h"

// What one Run needs, copied out of the stage and its FIFO.
struct SrcRunArgs {
    const float* rows;          // phases x taps floats, rows one after the other
    ULONG taps;
    ULONG period;
    ULONG step;
    ULONG advance;
    ULONG rowPeriod;            // outputs after which the rows repeat (1 to 4), or 0
    ULONG phase;                // of the first output
    ULONG position;             // window start of the first output (free-running)
    ULONG count;                // outputs, at most SrcStage::kMaxRun
    const float* x[2];          // one or two FIFO channels
    float* y[2];                // their outputs, aligned, with room for count rounded up to 4
    ULONG channels;             // 1 or 2
};

// The run in AVX2 and FMA (src_stage_avx2.cpp), for where DspMayUseAvx2AndFma.
void RunSrcStageAvx2(const SrcRunArgs& args);
