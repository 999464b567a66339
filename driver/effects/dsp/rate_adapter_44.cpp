// The 44.1 kHz rate adapters: polyphase filters of 8 taps over the generated kernels.
//
// 44.1 -> 48 kHz, phase counter p (307 after Init), per host frame: while p < 160 the outputs that fall
// before this frame come from the current history with rows p, p + 147, ...; then the frame enters and one
// output with row p - 160 follows; p drops by 13. 160 outputs per 147 frames.
// 48 -> 44.1 kHz, phase counter q (293 after Init), per module sample: it enters; q - 147 outside 0..146
// means no output and q drops by 147, otherwise one host frame with row q - 147 and q rises by 13.
// 147 frames per 160 module samples.
#include "effects/dsp/rate_adapter.h"
#include "effects/dsp/rate_adapter_ring.h"
#include "effects/dsp/rate_adapter_tables.h"
#include "effects/dsp/vector_kernels.h"

using namespace rate_adapter_detail;

namespace {

constexpr LONG kRing = LONG(kAdapt44Taps);
constexpr LONG kInPhases = LONG(kAdaptIn44Phases);     // 160
constexpr LONG kOutPhases = LONG(kAdaptOut44Phases);   // 147
constexpr LONG kInStep = kInPhases - kOutPhases;       // 13
constexpr LONG kInRestart = kInPhases + kOutPhases - 1; // 306: p after the outputs before a frame

float Filter(const float* row, const RateAdapter& a)
{
    float y;
    VectorDot(&y, row, Window<kRing>(a), kAdapt44Taps);
    return y;
}

// The phase walk of one host frame of 44.1 -> 48 kHz. Emit(row) is called for every output, with row -1
// standing for none when only counting; Push() takes the frame's sample.
template <class Emit, class PushFrame>
void InFrame(RateAdapter& a, Emit&& emit, PushFrame&& push)
{
    if (a.phase < kInPhases) {
        for (LONG row = a.phase; row < kInPhases; row += kOutPhases) {
            emit(row);
        }
        a.phase = kInRestart - (kInPhases - 1 - a.phase) % kOutPhases;
    }
    push();
    emit(a.phase - kInPhases);
    a.phase -= kInStep;
}

template <bool Mixing>
ULONG In44(RateAdapter& a, const float* host, ULONG count, float* out)
{
    const ULONG frames = Frames(a, count);
    const LONG step = Mixing ? 1 : a.mode;
    ULONG made = 0;
    for (ULONG f = 0; f < frames; ++f) {
        const float* frame = host + f * ULONG(a.stride);
        InFrame(
            a, [&](LONG row) { out[LONG(made++) * step] = Filter(kAdaptIn44Rows[row], a); },
            [&] { Push<kRing>(a, Mixing ? Mix(frame, a.mode) : Pick(frame)); });
    }
    return made;
}

// One module sample of 48 -> 44.1 kHz; returns the row of the host frame it gives, or -1.
LONG OutStep(RateAdapter& a)
{
    const LONG row = a.phase - kOutPhases;
    if (row < 0 || row >= kOutPhases) {
        a.phase -= kOutPhases;
        return -1;
    }
    a.phase += kInStep;
    return row;
}

template <bool Adding>
ULONG Out44(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    const ULONG frames = Frames(a, count);
    ULONG used = 0;
    ULONG f = 0;
    while (f < frames && used < available) {
        Push<kRing>(a, in[used++]);
        const LONG row = OutStep(a);
        if (row >= 0) {
            WriteFrame(host + f * ULONG(a.stride), a.stride, Filter(kAdaptOut44Rows[row], a), Adding);
            ++f;
        }
    }
    return Done(written, f, used);
}

}  // namespace

ULONG AdaptIn44Pick(RateAdapter& a, const float* host, ULONG count, float* out) { return In44<false>(a, host, count, out); }
ULONG AdaptIn44Mix(RateAdapter& a, const float* host, ULONG count, float* out) { return In44<true>(a, host, count, out); }

ULONG CountIn44(RateAdapter& a, ULONG count)
{
    const ULONG frames = Frames(a, count);
    ULONG made = 0;
    for (ULONG f = 0; f < frames; ++f) {
        InFrame(a, [&](LONG) { ++made; }, [] {});
    }
    SkipPushes<kRing>(a, frames);
    ClearHistory(a);
    return made;
}

ULONG AdaptOut44Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out44<false>(a, in, available, count, host, written);
}
ULONG AdaptOut44Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out44<true>(a, in, available, count, host, written);
}

ULONG AdaptOut44Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written)
{
    const ULONG frames = Frames(a, count);
    ULONG used = 0;
    ULONG f = 0;
    while (f < frames && used < available) {
        ++used;
        if (OutStep(a) >= 0) {
            ++f;
        }
    }
    return Done(written, f, used);
}
