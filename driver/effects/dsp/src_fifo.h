#pragma once
// FIFO of the sample-rate converter: per channel a ring of 2048 samples whose first `mirror` samples are
// written a second time just past its end, so a filter window of up to kMaxTaps samples is contiguous
// from any index. Read and write are free-running frame counts; a sample's index is count & kMask.
#include <cstring>

#include "base/types.h"

struct SrcFifo {
    static constexpr ULONG kFrames = 2048;
    static constexpr ULONG kMask = kFrames - 1;
    static constexpr ULONG kMaxTaps = 384;
    static constexpr ULONG kChannelSpan = kFrames + kMaxTaps;      // floats from one channel's ring to the next
    static constexpr ULONG kMaxChannels = 8;
    static_assert(kChannelSpan % 4 == 0);

    ULONG Held() const { return write - read; }
    ULONG Free() const { return kFrames - Held(); }
    float* Channel(ULONG c) { return samples + c * kChannelSpan; }
    const float* Channel(ULONG c) const { return samples + c * kChannelSpan; }

    // Empties the FIFO for a reader of `taps` taps: its first taps samples are silence and serve as the
    // window's history, so the first output needs no input before it.
    void Reset(ULONG taps, ULONG channelCount)
    {
        read = 0;
        write = taps;
        reserve = taps;
        mirror = taps;
        channels = channelCount;
        for (ULONG c = 0; c < kMaxChannels; ++c) {
            std::memset(Channel(c), 0, taps * sizeof(float));
            std::memset(Channel(c) + kFrames, 0, taps * sizeof(float));
        }
    }

    // Appends `frames` samples of channel c from a planar source; the caller advances write afterwards.
    void AppendChannel(ULONG c, const float* source, ULONG frames)
    {
        float* ring = Channel(c);
        ULONG index = write & kMask;
        while (frames > 0) {
            const ULONG piece = frames < kFrames - index ? frames : kFrames - index;
            std::memcpy(ring + index, source, piece * sizeof(float));
            if (index < mirror) {
                const ULONG mirrored = piece < mirror - index ? piece : mirror - index;
                std::memcpy(ring + kFrames + index, source, mirrored * sizeof(float));
            }
            source += piece;
            frames -= piece;
            index = (index + piece) & kMask;
        }
    }

    ULONG read;
    ULONG write;
    ULONG channels;
    ULONG reserve;         // frames that always stay held: the reading stage's window history
    ULONG mirror;          // samples copied past the end: the reading stage's taps
    alignas(16) float samples[kMaxChannels * kChannelSpan];
};
