// The 48, 96 and 192 kHz rate adapters and the adapter rows by host rate.
#include "effects/dsp/rate_adapter.h"

#include <iterator>

#include "effects/dsp/rate_adapter_ring.h"

using namespace rate_adapter_detail;

namespace {

bool IsFixedRate(ULONG rate) { return rate == 48000 || rate == 96000 || rate == 192000; }

// 11-tap half-band filter between 96 and 48 kHz (x0 the newest): the even taps by distance from the middle.
constexpr float kHalfBand1 = 0.0082985675f;     // x0 + x10
constexpr float kHalfBand3 = -0.055148333f;     // x2 + x8
constexpr float kHalfBand5 = 0.29690728f;       // x4 + x6
// Its polyphase halves doubled, for 48 -> 96 kHz over a 6-sample ring.
constexpr float kUpHalf0 = 0.016597135f;        // x0 + x5
constexpr float kUpHalf1 = -0.11029667f;        // x1 + x4
constexpr float kUpHalf2 = 0.59381455f;         // x2 + x3

// 8-tap symmetric 192 -> 48 kHz filter, by age from the newest.
constexpr float kQuarterBand[8] = { -0.06602625f, 0.06705858f, 0.19661652f, 0.30378112f,
                                    0.30378112f, 0.19661652f, 0.06705858f, -0.06602625f };
// 48 -> 192 kHz: the weights of the previous and the newest module sample for each of the four frames.
constexpr float kQuarterUp[4][2] = {
    { 1.2151245f, -0.264105f },
    { 0.78646606f, 0.2682343f },
    { 0.2682343f, 0.78646606f },
    { -0.264105f, 1.2151245f },
};

constexpr LONG kRing96In = 12;
constexpr LONG kRing96Out = 6;
constexpr LONG kRing192In = 8;
constexpr LONG kRing192Out = 2;

// The skip form of an output adapter that writes Phases host frames per module sample: it only advances
// the phase, taking one sample where a group starts.
template <LONG Phases>
ULONG SkipOut(RateAdapter& a, ULONG available, ULONG count, ULONG* written)
{
    const ULONG frames = Frames(a, count);
    ULONG used = 0;
    ULONG f = 0;
    for (; f < frames; ++f) {
        if (a.phase == 0) {
            if (used == available) {
                break;
            }
            ++used;
        }
        a.phase = (a.phase + 1) % Phases;
    }
    return Done(written, f, used);
}

// Input adapters share one walk over the host frames; Take reads the frame, Emit writes one output.
template <bool Mixing>
float Take(const RateAdapter& a, const float* frame)
{
    return Mixing ? Mix(frame, a.mode) : Pick(frame);
}

template <bool Mixing>
LONG OutputStep(const RateAdapter& a)
{
    return Mixing ? 1 : a.mode;
}

template <bool Mixing>
ULONG In48(RateAdapter& a, const float* host, ULONG count, float* out)
{
    const ULONG frames = Frames(a, count);
    const LONG step = OutputStep<Mixing>(a);
    for (ULONG f = 0; f < frames; ++f) {
        out[LONG(f) * step] = Take<Mixing>(a, host + f * ULONG(a.stride));
    }
    return frames;
}

template <bool Mixing>
ULONG In96(RateAdapter& a, const float* host, ULONG count, float* out)
{
    const ULONG frames = Frames(a, count);
    const LONG step = OutputStep<Mixing>(a);
    ULONG made = 0;
    for (ULONG f = 0; f < frames; ++f) {
        Push<kRing96In>(a, Take<Mixing>(a, host + f * ULONG(a.stride)));
        if (a.phase != 0) {
            a.phase = 0;                                 // second of a pair: it only enters the ring
            continue;
        }
        const float* w = Window<kRing96In>(a) + 1;       // the newest 11: w[10] = x0
        out[LONG(made) * step] = kHalfBand1 * (w[10] + w[0]) + kHalfBand3 * (w[8] + w[2]) +
            kHalfBand5 * (w[6] + w[4]) + 0.5f * w[5];
        ++made;
        a.phase = 1;
    }
    return made;
}

template <bool Mixing>
ULONG In192(RateAdapter& a, const float* host, ULONG count, float* out)
{
    const ULONG frames = Frames(a, count);
    ULONG made = 0;
    for (ULONG f = 0; f < frames; ++f) {
        Push<kRing192In>(a, Take<Mixing>(a, host + f * ULONG(a.stride)));
        if (a.phase == 0) {
            const float* w = Window<kRing192In>(a);
            float y = 0.0f;
            for (LONG i = 0; i < kRing192In; ++i) {
                y += kQuarterBand[i] * w[kRing192In - 1 - i];
            }
            out[made++] = y;
        }
        a.phase = (a.phase + 1) & 3;
    }
    return made;
}

template <bool Adding>
ULONG Out48(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    const ULONG frames = Frames(a, count) < available ? Frames(a, count) : available;
    for (ULONG f = 0; f < frames; ++f) {
        WriteFrame(host + f * ULONG(a.stride), a.stride, in[f], Adding);
    }
    return Done(written, frames, frames);
}

template <bool Adding>
ULONG Out96(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    const ULONG frames = Frames(a, count);
    ULONG used = 0;
    ULONG f = 0;
    for (; f < frames; ++f) {
        float value;
        if (a.phase != 0) {
            value = Window<kRing96Out>(a)[3];            // the pending second frame: x2
            a.phase = 0;
        } else {
            if (used == available) {
                break;
            }
            Push<kRing96Out>(a, in[used++]);
            const float* w = Window<kRing96Out>(a);      // w[5] = x0, the newest
            value = kUpHalf0 * (w[5] + w[0]) + kUpHalf1 * (w[4] + w[1]) + kUpHalf2 * (w[3] + w[2]);
            a.phase = 1;
        }
        WriteFrame(host + f * ULONG(a.stride), a.stride, value, Adding);
    }
    return Done(written, f, used);
}

template <bool Adding>
ULONG Out192(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    const ULONG frames = Frames(a, count);
    ULONG used = 0;
    ULONG f = 0;
    for (; f < frames; ++f) {
        if (a.phase == 0) {
            if (used == available) {
                break;
            }
            Push<kRing192Out>(a, in[used++]);
        }
        const float* w = Window<kRing192Out>(a);         // w[0] = b, the previous; w[1] = c, the newest
        const float value = kQuarterUp[a.phase][0] * w[0] + kQuarterUp[a.phase][1] * w[1];
        WriteFrame(host + f * ULONG(a.stride), a.stride, value, Adding);
        a.phase = (a.phase + 1) & 3;
    }
    return Done(written, f, used);
}

}  // namespace

void RateAdapter::Init(LONG frameStride, LONG modeWord, ULONG inputRate, ULONG outputRate)
{
    stride = frameStride;
    mode = modeWord;
    index = 0;
    ClearHistory(*this);
    phase = !IsFixedRate(inputRate) ? 307 : !IsFixedRate(outputRate) ? 293 : 0;
}

void RateAdapter::Reset()
{
    ClearHistory(*this);
    index = 0;
}

ULONG RateAdapter::Frames441(ULONG n) const
{
    const LONGLONG frames = (LONGLONG(n) * 147 + phase - 147) / 160;
    return frames > 0 ? ULONG(frames) : 0;
}

ULONG AdaptIn48Pick(RateAdapter& a, const float* host, ULONG count, float* out) { return In48<false>(a, host, count, out); }
ULONG AdaptIn48Mix(RateAdapter& a, const float* host, ULONG count, float* out) { return In48<true>(a, host, count, out); }
ULONG CountIn48(RateAdapter& a, ULONG count) { return Frames(a, count); }

ULONG AdaptOut48Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out48<false>(a, in, available, count, host, written);
}
ULONG AdaptOut48Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out48<true>(a, in, available, count, host, written);
}
ULONG AdaptOut48Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written)
{
    const ULONG frames = Frames(a, count) < available ? Frames(a, count) : available;
    return Done(written, frames, frames);
}

ULONG AdaptIn96Pick(RateAdapter& a, const float* host, ULONG count, float* out) { return In96<false>(a, host, count, out); }
ULONG AdaptIn96Mix(RateAdapter& a, const float* host, ULONG count, float* out) { return In96<true>(a, host, count, out); }

ULONG CountIn96(RateAdapter& a, ULONG count)
{
    const ULONG frames = Frames(a, count);
    // Frames with the carry clear produce; the carry alternates frame by frame.
    const ULONG made = a.phase != 0 ? frames / 2 : (frames + 1) / 2;
    a.phase = LONG((ULONG(a.phase) + frames) & 1);
    SkipPushes<kRing96In>(a, frames);
    ClearHistory(a);
    return made;
}

ULONG AdaptOut96Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out96<false>(a, in, available, count, host, written);
}
ULONG AdaptOut96Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out96<true>(a, in, available, count, host, written);
}

ULONG AdaptOut96Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written)
{
    return SkipOut<2>(a, available, count, written);
}

ULONG AdaptIn192Mix(RateAdapter& a, const float* host, ULONG count, float* out) { return In192<true>(a, host, count, out); }

ULONG CountIn192(RateAdapter& a, ULONG count)
{
    const ULONG frames = Frames(a, count);
    const ULONG first = ULONG(4 - a.phase) & 3;        // frames before the next group starts
    const ULONG made = frames > first ? 1 + (frames - 1 - first) / 4 : 0;
    a.phase = LONG((ULONG(a.phase) + frames) & 3);
    SkipPushes<kRing192In>(a, frames);
    ClearHistory(a);
    return made;
}

ULONG AdaptOut192Set(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out192<false>(a, in, available, count, host, written);
}
ULONG AdaptOut192Add(RateAdapter& a, const float* in, ULONG available, ULONG count, float* host, ULONG* written)
{
    return Out192<true>(a, in, available, count, host, written);
}

ULONG AdaptOut192Skip(RateAdapter& a, ULONG available, ULONG count, ULONG* written)
{
    return SkipOut<4>(a, available, count, written);
}

namespace {

constexpr RateAdapterOps kAdapterOps[] = {
    { .hostRate = 48000, .inPick = AdaptIn48Pick, .inMix = AdaptIn48Mix, .count = CountIn48,
      .outSet = AdaptOut48Set, .outAdd = AdaptOut48Add, .outSkip = AdaptOut48Skip },
    { .hostRate = 96000, .inPick = AdaptIn96Pick, .inMix = AdaptIn96Mix, .count = CountIn96,
      .outSet = AdaptOut96Set, .outAdd = AdaptOut96Add, .outSkip = AdaptOut96Skip },
    { .hostRate = 192000, .inPick = nullptr, .inMix = AdaptIn192Mix, .count = CountIn192,
      .outSet = AdaptOut192Set, .outAdd = AdaptOut192Add, .outSkip = AdaptOut192Skip },
    { .hostRate = 44100, .inPick = AdaptIn44Pick, .inMix = AdaptIn44Mix, .count = CountIn44,
      .outSet = AdaptOut44Set, .outAdd = AdaptOut44Add, .outSkip = AdaptOut44Skip },
};

}  // namespace

const RateAdapterOps& RateAdapterOpsFor(ULONG hostRate)
{
    for (const RateAdapterOps& ops : kAdapterOps) {
        if (ops.hostRate == hostRate) {
            return ops;
        }
    }
    return kAdapterOps[std::size(kAdapterOps) - 1];
}
