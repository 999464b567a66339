#pragma once
// The rate adapters' history ring: every sample is written at i and i + length, so after a push the
// newest `length` samples lie contiguous at history + index, oldest first.
#include "effects/dsp/rate_adapter.h"

namespace rate_adapter_detail {

template <LONG Length>
inline void Push(RateAdapter& a, float x)
{
    static_assert(2 * Length <= LONG(sizeof(RateAdapter::history) / sizeof(float)));
    a.history[a.index] = x;
    a.history[a.index + Length] = x;
    a.index = a.index + 1 == Length ? 0 : a.index + 1;
}

// window[0] oldest .. window[Length - 1] newest.
template <LONG Length>
inline const float* Window(const RateAdapter& a)
{
    return a.history + a.index;
}

template <LONG Length>
inline void SkipPushes(RateAdapter& a, ULONG pushes)
{
    a.index = LONG((ULONG(a.index) + pushes) % ULONG(Length));
}

inline void ClearHistory(RateAdapter& a)
{
    for (float& x : a.history) {
        x = 0.0f;
    }
}

inline ULONG Frames(const RateAdapter& a, ULONG count)
{
    return a.stride > 0 ? count / ULONG(a.stride) : 0;
}

// The input sample of one host frame: the first word, or the mix of the first two.
inline float Pick(const float* frame) { return frame[0]; }
inline float Mix(const float* frame, LONG mode)
{
    if (mode == kMixFirst) {
        return frame[0];
    }
    if (mode == kMixAverage) {
        return (frame[0] + frame[1]) * 0.5f;
    }
    return (frame[0] - frame[1]) * 0.5f;
}

// The result of an output adapter: module samples used, and the frames written when the caller asks.
inline ULONG Done(ULONG* written, ULONG frames, ULONG used)
{
    if (written != nullptr) {
        *written = frames;
    }
    return used;
}

// One module sample into every channel of a host frame.
inline void WriteFrame(float* frame, LONG channels, float value, bool add)
{
    for (LONG c = 0; c < channels; ++c) {
        frame[c] = add ? frame[c] + value : value;
    }
}

}  // namespace rate_adapter_detail
