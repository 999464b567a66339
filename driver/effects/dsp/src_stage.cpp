#include "effects/dsp/src_stage.h"

#include <algorithm>

#include "effects/dsp/vector_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr ULONG kMaxAvailable = 0x40001;

// Where each output of a run reads: its row and its window's first sample.
struct RunPlan {
    const float* row[SrcStage::kMaxRun + 3];
    ULONG offset[SrcStage::kMaxRun + 3];
};

#if defined(__SSE2__)

// Four outputs' accumulators summed across: lane q of the result is the sum of the lanes of a[q].
inline __m128 SumAcross(__m128 a0, __m128 a1, __m128 a2, __m128 a3)
{
    const __m128 s01 = _mm_add_ps(_mm_unpacklo_ps(a0, a1), _mm_unpackhi_ps(a0, a1));
    const __m128 s23 = _mm_add_ps(_mm_unpacklo_ps(a2, a3), _mm_unpackhi_ps(a2, a3));
    return _mm_add_ps(_mm_movelh_ps(s01, s23), _mm_movehl_ps(s23, s01));
}

// Two channels: each row is loaded once for both windows.
void RunPair(const RunPlan& plan, ULONG count, ULONG taps, const float* x0, const float* x1, float* out0, float* out1)
{
    for (ULONG j = 0; j < count; j += 4) {
        __m128 acc0[4];
        __m128 acc1[4];
        for (ULONG q = 0; q < 4; ++q) {
            const float* row = plan.row[j + q];
            const float* w0 = x0 + plan.offset[j + q];
            const float* w1 = x1 + plan.offset[j + q];
            __m128 a = _mm_setzero_ps();
            __m128 b = _mm_setzero_ps();
            for (ULONG i = 0; i < taps; i += 4) {
                const __m128 r = _mm_load_ps(row + i);
                a = _mm_add_ps(a, _mm_mul_ps(r, _mm_loadu_ps(w0 + i)));
                b = _mm_add_ps(b, _mm_mul_ps(r, _mm_loadu_ps(w1 + i)));
            }
            acc0[q] = a;
            acc1[q] = b;
        }
        _mm_store_ps(out0 + j, SumAcross(acc0[0], acc0[1], acc0[2], acc0[3]));
        _mm_store_ps(out1 + j, SumAcross(acc1[0], acc1[1], acc1[2], acc1[3]));
    }
}

void RunSingle(const RunPlan& plan, ULONG count, ULONG taps, const float* x0, float* out0)
{
    for (ULONG j = 0; j < count; j += 4) {
        __m128 acc[4];
        for (ULONG q = 0; q < 4; ++q) {
            const float* row = plan.row[j + q];
            const float* w = x0 + plan.offset[j + q];
            __m128 a = _mm_setzero_ps();
            __m128 b = _mm_setzero_ps();
            ULONG i = 0;
            for (; i + 8 <= taps; i += 8) {
                a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(row + i), _mm_loadu_ps(w + i)));
                b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(row + i + 4), _mm_loadu_ps(w + i + 4)));
            }
            if (i < taps) {
                a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(row + i), _mm_loadu_ps(w + i)));
            }
            acc[q] = _mm_add_ps(a, b);
        }
        _mm_store_ps(out0 + j, SumAcross(acc[0], acc[1], acc[2], acc[3]));
    }
}

#else

void RunSingle(const RunPlan& plan, ULONG count, ULONG taps, const float* x0, float* out0)
{
    for (ULONG j = 0; j < count; ++j) {
        VectorDot(out0 + j, plan.row[j], x0 + plan.offset[j], taps);
    }
}

void RunPair(const RunPlan& plan, ULONG count, ULONG taps, const float* x0, const float* x1, float* out0, float* out1)
{
    RunSingle(plan, count, taps, x0, out0);
    RunSingle(plan, count, taps, x1, out1);
}

#endif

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
    RunPlan plan;
    ULONG position = fifo.read;
    for (ULONG j = 0; j < count; ++j) {
        plan.row[j] = rows[phase / kRowPhase];
        plan.offset[j] = position & SrcFifo::kMask;
        phase += step;
        position += advance;
        if (phase >= period) {
            phase -= period;
            position += 1;
        }
    }
    // The kernels work four outputs at a time: spare outputs repeat the last one's window and land in
    // the rounded-up tail of out.
    for (ULONG j = count; j < ((count + 3) & ~3u); ++j) {
        plan.row[j] = plan.row[count - 1];
        plan.offset[j] = plan.offset[count - 1];
    }
    ULONG c = 0;
    for (; c + 2 <= channels; c += 2) {
        RunPair(plan, count, taps, fifo.Channel(c), fifo.Channel(c + 1), out[c], out[c + 1]);
    }
    if (c < channels) {
        RunSingle(plan, count, taps, fifo.Channel(c), out[c]);
    }
    fifo.read = position;
    outputs += count;
}
