#pragma once
// Per-channel static gain with a DC blocker in front: the software volume of the capture path and the
// engine's gain stages. A DSP module (see dsp_module.h).
#include "base/types.h"
#include "effects/dsp/db_q16.h"
#include "effects/dsp/debug_pipes.h"
#include "effects/dsp/dsp_module.h"

class VolumeAdjust {
public:
    static constexpr ULONG kGainSlots = 4;
    static constexpr ULONG kMaxChannels = 4;
    static constexpr ULONG kDefaultPipeFactor = 180;
    static constexpr float kDcInputLimit = 16777216.0f;     // 2^24: beyond it the blocker restarts

    // SetParam ids beyond the common ones.
    enum Param : ULONG { GainPairs = 4, Tracking = 5, TrackingMode = 6 };
    // One SetParam 4 entry: slots 0-3 take the gain, other slots are ignored.
    struct GainPair {
        ULONG slot;
        LONG gain;          // dB Q16
    };

    static ULONG GetStateSize() { return DspStateSize<VolumeAdjust>(); }

    void Init();
    void Reset();
    int SetParam(ULONG id, const void* data, ULONG bytes);
    // count samples (frames x channels); in == out works in place.
    void Process(const float* in, float* out, ULONG count);
    // The reference form of Process: the same results bit for bit, one sample at a time. Process runs
    // 2- and 4-channel data four samples per step; any alignment and count.
    void ProcessScalar(const float* in, float* out, ULONG count);

    ULONG Rate() const { return m_rate; }
    ULONG Channels() const { return m_channels; }
    DbQ16 SlotGain(ULONG slot) const { return { m_gainDb[slot] }; }
    float PatternGain(ULONG index) const { return m_pattern[index]; }
    void* PipeHandle(ULONG index) const { return m_pipes.handles[index]; }

private:
    void BuildPattern();
    void ApplyPipeCommand(const PipeCommand& command);
    float DcCoefficient() const;

    ULONG m_rate;
    ULONG m_channels;
    ULONG m_tracking;
    ULONG m_trackingMode;
    LONG m_gainDb[kGainSlots];
    ULONG m_phase;                          // position of the next sample in the 4-slot pattern
    alignas(16) float m_pattern[2 * kGainSlots];    // the four gains twice: any 4 consecutive slots contiguous
    alignas(16) float m_dcIn[kMaxChannels];         // previous input per channel slot
    alignas(16) float m_dcOut[kMaxChannels];        // previous output per channel slot
    DebugPipes<4> m_pipes;                  // .smp, .txo, .iln, .cmd; holds the pipe size factor
};
static_assert(DspModule<VolumeAdjust>);
