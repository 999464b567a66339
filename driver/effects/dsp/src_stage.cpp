#include "effects/dsp/src_stage.h"

#include <algorithm>

#include "effects/dsp/cpu_features.h"
#include "effects/dsp/src_stage_kernels.h"
#include "effects/dsp/vector_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr ULONG kMaxAvailable = 0x40001;
constexpr ULONG kMaxSharedPeriod = 4;

#if defined(__SSE2__)

struct SseLanes {
    using V = __m128;
    static constexpr ULONG kWidth = 4;
    static V Zero() { return _mm_setzero_ps(); }
    static V LoadRow(const float* p) { return _mm_load_ps(p); }
    static V Load(const float* p) { return _mm_loadu_ps(p); }
    static V MulAdd(V acc, V a, V b) { return _mm_add_ps(acc, _mm_mul_ps(a, b)); }
    static void Keep(V& v) { asm("" : "+x"(v)); }
    static __m128 Sum4(V a0, V a1, V a2, V a3)
    {
        const __m128 s01 = _mm_add_ps(_mm_unpacklo_ps(a0, a1), _mm_unpackhi_ps(a0, a1));
        const __m128 s23 = _mm_add_ps(_mm_unpacklo_ps(a2, a3), _mm_unpackhi_ps(a2, a3));
        return _mm_add_ps(_mm_movelh_ps(s01, s23), _mm_movehl_ps(s23, s01));
    }
};

// The AVX2 form where the process allows it (every row length is a multiple of 8, as it needs).
void RunChannels(const SrcRunArgs& args)
{
    if (DspMayUseAvx2AndFma()) {
        RunSrcStageAvx2(args);
    } else {
        RunSrcKernels<SseLanes>(args);
    }
}

#else

// Without SSE: one scalar dot product per output.
void RunChannels(const SrcRunArgs& args)
{
    SrcCursor cursor { args.phase, args.position };
    for (ULONG j = 0; j < args.count; ++j) {
        const float* row = args.rows + (cursor.phase / kSrcRowPhase) * args.taps;
        for (ULONG c = 0; c < args.channels; ++c) {
            VectorDot(args.y[c] + j, row, args.x[c] + (cursor.position & kSrcFifoMask), args.taps);
        }
        cursor.Next(args);
    }
}

#endif

// Outputs after which the rows repeat, when that is at most kMaxSharedPeriod; else 0.
ULONG RowPeriod(const SrcStage& stage)
{
    if (stage.step == 0) {
        return 1;                                  // one row for every output
    }
    if (stage.advance == 0 && stage.period % stage.step == 0 && stage.period / stage.step <= kMaxSharedPeriod) {
        return stage.period / stage.step;
    }
    return 0;
}

}  // namespace

ULONG SrcStage::InputFramesFor(ULONG count, const SrcFifo& fifo) const
{
    const ULONG64 position = (ULONG64(count) * inputStep + phase) / period;
    const LONG64 needed = LONG64(position) + LONG64(fifo.reserve) - LONG64(fifo.Held());
    return needed > 0 ? ULONG(needed) : 0;
}

ULONG SrcStage::OutputFramesFrom(ULONG inputs, const SrcFifo& fifo) const
{
    const LONG64 available = LONG64(inputs) + LONG64(fifo.Held()) - LONG64(fifo.reserve);
    const LONG64 limit = std::min<LONG64>(available + 1, kMaxAvailable);
    const LONG64 units = limit * LONG64(period) - LONG64(phase) - 1;
    return units > 0 ? ULONG(units / inputStep) : 0;
}

void SrcStage::Run(SrcFifo& fifo, float* const* out, ULONG count)
{
    if (count == 0) {
        return;
    }
    SrcRunArgs args { .rows = rows[0], .taps = taps, .period = period, .step = step, .advance = advance,
                      .rowPeriod = RowPeriod(*this), .phase = phase, .position = fifo.read, .count = count,
                      .x = {}, .y = {}, .channels = 2 };
    ULONG c = 0;
    for (; c + 2 <= channels; c += 2) {
        args.x[0] = fifo.Channel(c);
        args.x[1] = fifo.Channel(c + 1);
        args.y[0] = out[c];
        args.y[1] = out[c + 1];
        RunChannels(args);
    }
    if (c < channels) {
        args.x[0] = fifo.Channel(c);
        args.y[0] = out[c];
        args.channels = 1;
        RunChannels(args);
    }
    // Within 32 bits: count <= kMaxRun and every stage moves on by less than 65536 phase units per output.
    const ULONG units = phase + count * inputStep;
    phase = units % period;
    fifo.read += units / period;
    outputs += count;
}
