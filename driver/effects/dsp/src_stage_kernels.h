#pragma once
// The filter kernels of SrcStage::Run, written once over a vector width and built twice: with SSE
// (src_stage.cpp) and with AVX2 and FMA (src_stage_avx2.cpp, used where the processor has both). The
// kernels take a lane type of the width:
//
//   Lanes::V                  a vector of Lanes::kWidth floats
//   Zero, LoadRow (aligned to 16 bytes), Load (any float offset), MulAdd(acc, a, b) = acc + a x b
//   Sum4(a0, a1, a2, a3)      lane q of the result is the sum of the lanes of aq
//   Keep(v)                   holds v in a register (the compiler would fold its load into each use)
//
// Every kernel sums a window block by block, in order, into one accumulator per output and channel, and
// finishes with Sum4, so an output is the same whichever kernel makes it (and so however the input was
// split into calls). Kernels over channel pairs load each row block once for both windows. Taps is the
// row length when it is known at compile time (the common sets), 0 for a length given at run time (a
// multiple of the width).
//
// Everything here has internal linkage: each file that includes this one builds its own copy for its
// own instruction set, and no copy made for a wider set can stand in for another.
#include "base/types.h"
#include "effects/dsp/src_run_args.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr ULONG kSrcRowPhase = 16;
constexpr ULONG kSrcFifoMask = 2047;

// A stage's position, output by output.
struct SrcCursor {
    ULONG phase;
    ULONG position;

    void Next(const SrcRunArgs& a)
    {
        phase += a.step;
        position += a.advance;
        if (phase >= a.period) {            // at most once: step < period
            phase -= a.period;
            position += 1;
        }
    }
};

#if defined(__SSE2__)

template <class Lanes, ULONG Taps>
struct SrcKernels {
    using V = typename Lanes::V;
    static constexpr ULONG W = Lanes::kWidth;

    static ULONG TapsOf(const SrcRunArgs& a) { return Taps != 0 ? Taps : a.taps; }

    // Four outputs with rows of their own, their sums built side by side so that no sum waits on the one
    // before it.
    static void Distinct(const SrcRunArgs& a, const float* const* row, const ULONG* offset, ULONG j)
    {
        const ULONG taps = TapsOf(a);
        if (a.channels == 2) {
            const float* w0[4] = { a.x[0] + offset[0], a.x[0] + offset[1], a.x[0] + offset[2], a.x[0] + offset[3] };
            const float* w1[4] = { a.x[1] + offset[0], a.x[1] + offset[1], a.x[1] + offset[2], a.x[1] + offset[3] };
            V acc0[4] = { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() };
            V acc1[4] = { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() };
            for (ULONG i = 0; i < taps; i += W) {
                for (ULONG q = 0; q < 4; ++q) {
                    V r = Lanes::LoadRow(row[q] + i);
                    Lanes::Keep(r);
                    acc0[q] = Lanes::MulAdd(acc0[q], r, Lanes::Load(w0[q] + i));
                    acc1[q] = Lanes::MulAdd(acc1[q], r, Lanes::Load(w1[q] + i));
                }
            }
            _mm_store_ps(a.y[0] + j, Lanes::Sum4(acc0[0], acc0[1], acc0[2], acc0[3]));
            _mm_store_ps(a.y[1] + j, Lanes::Sum4(acc1[0], acc1[1], acc1[2], acc1[3]));
            return;
        }
        const float* w[4] = { a.x[0] + offset[0], a.x[0] + offset[1], a.x[0] + offset[2], a.x[0] + offset[3] };
        V acc[4] = { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() };
        for (ULONG i = 0; i < taps; i += W) {
            for (ULONG q = 0; q < 4; ++q) {
                acc[q] = Lanes::MulAdd(acc[q], Lanes::LoadRow(row[q] + i), Lanes::Load(w[q] + i));
            }
        }
        _mm_store_ps(a.y[0] + j, Lanes::Sum4(acc[0], acc[1], acc[2], acc[3]));
    }

    // Four outputs sharing one row, their windows at the given offsets: each block of the row is loaded
    // once for all of them.
    static void Shared(const SrcRunArgs& a, const float* row, const ULONG* offset, const float* x, __m128* y)
    {
        const ULONG taps = TapsOf(a);
        const float* w[4] = { x + offset[0], x + offset[1], x + offset[2], x + offset[3] };
        V acc[4] = { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() };
        for (ULONG i = 0; i < taps; i += W) {
            const V r = Lanes::LoadRow(row + i);
            for (ULONG q = 0; q < 4; ++q) {
                acc[q] = Lanes::MulAdd(acc[q], r, Lanes::Load(w[q] + i));
            }
        }
        *y = Lanes::Sum4(acc[0], acc[1], acc[2], acc[3]);
    }

    // Eight outputs of a stage whose rows alternate, in one channel: outputs 2m take row A over window
    // m, outputs 2m + 1 row B over window m + Shift (Shift 1 when the first output ends its window's
    // pair). Each window block is loaded once for both rows.
    template <ULONG Shift>
    static void Alternating(const SrcRunArgs& a, const float* rowA, const float* rowB, const ULONG* offset,
                            const float* x, float* y)
    {
        const ULONG taps = TapsOf(a);
        const float* w[5] = { x + offset[0], x + offset[1], x + offset[2], x + offset[3], x + offset[4] };
        V accA[4] = { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() };
        V accB[4] = { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() };
        for (ULONG i = 0; i < taps; i += W) {
            const V ra = Lanes::LoadRow(rowA + i);
            const V rb = Lanes::LoadRow(rowB + i);
            V window[5];
            for (ULONG m = 0; m < 4 + Shift; ++m) {
                window[m] = Lanes::Load(w[m] + i);
            }
            for (ULONG m = 0; m < 4; ++m) {
                accA[m] = Lanes::MulAdd(accA[m], ra, window[m]);
                accB[m] = Lanes::MulAdd(accB[m], rb, window[m + Shift]);
            }
        }
        const __m128 ya = Lanes::Sum4(accA[0], accA[1], accA[2], accA[3]);
        const __m128 yb = Lanes::Sum4(accB[0], accB[1], accB[2], accB[3]);
        _mm_store_ps(y, _mm_unpacklo_ps(ya, yb));
        _mm_store_ps(y + 4, _mm_unpackhi_ps(ya, yb));
    }

    static const float* RowOf(const SrcRunArgs& a, ULONG phase) { return a.rows + (phase / kSrcRowPhase) * TapsOf(a); }

    // Outputs from j on, four at a time, each with its row and window; outputs past count repeat the
    // last one and land in the rounded-up tail.
    static void RunDistinct(const SrcRunArgs& a, SrcCursor cursor, ULONG j)
    {
        const float* row[4];
        ULONG offset[4];
        for (; j + 4 <= a.count; j += 4) {
            for (ULONG q = 0; q < 4; ++q) {
                row[q] = RowOf(a, cursor.phase);
                offset[q] = cursor.position & kSrcFifoMask;
                cursor.Next(a);
            }
            Distinct(a, row, offset, j);
        }
        if (j < a.count) {
            for (ULONG q = 0; q < 4; ++q) {
                row[q] = RowOf(a, cursor.phase);
                offset[q] = cursor.position & kSrcFifoMask;
                if (j + q + 1 < a.count) {
                    cursor.Next(a);
                }
            }
            Distinct(a, row, offset, j);
        }
    }

    // Shared-row stages move on by whole frames: with one row, `advance` frames per output; with rows
    // repeating every p outputs, one frame per p outputs, the phase back where it was.
    static void Run(const SrcRunArgs& a)
    {
        const SrcCursor start { a.phase, a.position };
        ULONG j = 0;
        SrcCursor rest = start;                 // the cursor at output j
        if (a.rowPeriod == 1) {
            const float* row = RowOf(a, a.phase);
            for (; j + 4 <= a.count; j += 4) {
                ULONG offset[4];
                for (ULONG q = 0; q < 4; ++q) {
                    offset[q] = (a.position + (j + q) * a.advance) & kSrcFifoMask;
                }
                for (ULONG c = 0; c < a.channels; ++c) {
                    __m128 y;
                    Shared(a, row, offset, a.x[c], &y);
                    _mm_store_ps(a.y[c] + j, y);
                }
            }
            rest.position += j * a.advance;
        } else if (a.rowPeriod == 2) {
            // Rows alternate and the window moves on by one frame every second output.
            SrcCursor second = start;
            second.Next(a);
            const float* rowA = RowOf(a, start.phase);
            const float* rowB = RowOf(a, second.phase);
            const bool shift = second.position != start.position;
            for (; j + 8 <= a.count; j += 8) {
                ULONG offset[5];
                for (ULONG m = 0; m < 5; ++m) {
                    offset[m] = (a.position + j / 2 + m) & kSrcFifoMask;
                }
                for (ULONG c = 0; c < a.channels; ++c) {
                    if (shift) {
                        Alternating<1>(a, rowA, rowB, offset, a.x[c], a.y[c] + j);
                    } else {
                        Alternating<0>(a, rowA, rowB, offset, a.x[c], a.y[c] + j);
                    }
                }
            }
            rest.position += j / 2;
        } else if (a.rowPeriod != 0) {
            // Output j + r + m p takes the row of output j + r over the window m frames on.
            const ULONG p = a.rowPeriod;
            for (; j + 4 * p <= a.count; j += 4 * p) {
                SrcCursor cursor { a.phase, a.position + j / p };
                for (ULONG r = 0; r < p; ++r) {
                    ULONG offset[4];
                    for (ULONG m = 0; m < 4; ++m) {
                        offset[m] = (cursor.position + m) & kSrcFifoMask;
                    }
                    const float* row = RowOf(a, cursor.phase);
                    for (ULONG c = 0; c < a.channels; ++c) {
                        __m128 y;
                        Shared(a, row, offset, a.x[c], &y);
                        alignas(16) float lanes[4];
                        _mm_store_ps(lanes, y);
                        for (ULONG m = 0; m < 4; ++m) {
                            a.y[c][j + r + m * p] = lanes[m];
                        }
                    }
                    cursor.Next(a);
                }
            }
            rest.position += j / p;
        }
        RunDistinct(a, rest, j);
    }
};

// The kernels for a run's row length.
template <class Lanes>
void RunSrcKernels(const SrcRunArgs& a)
{
    switch (a.taps) {
    case 8: SrcKernels<Lanes, 8>::Run(a); break;
    case 16: SrcKernels<Lanes, 16>::Run(a); break;
    case 32: SrcKernels<Lanes, 32>::Run(a); break;
    case 64: SrcKernels<Lanes, 64>::Run(a); break;
    case 96: SrcKernels<Lanes, 96>::Run(a); break;
    default: SrcKernels<Lanes, 0>::Run(a); break;
    }
}

#endif

}  // namespace
