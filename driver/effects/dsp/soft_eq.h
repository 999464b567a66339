#pragma once
// Ten-band parametric equalizer on the first two channels of an interleaved float stream.
//
// Each band of each channel is one Biquad designed from its EqBandEntry. SetParam only records a change;
// the next Process applies it before its first sample. Kind, frequency and Q changes take effect at once;
// gains ramp: the design gain moves one step per chunk of 64 frames (the last chunk of a call may be
// shorter), 2/256 dB up towards a positive target, 7/256 dB otherwise, and the band is redesigned each step.
// Unity and switched-off bands are not run. No lock: the owner serialises SetParam and Process.
#include "base/types.h"
#include "effects/dsp/biquad.h"
#include "effects/dsp/debug_pipes.h"
#include "effects/dsp/dsp_module.h"
#include "effects/dsp/eq_band.h"

enum class SoftEqParam : ULONG {
    DebugPipes = 1,
    SampleRate = 2,
    ChannelCount = 3,
    ClipDetect = 10,     // u32: non-zero watches the output for clipping
    Bands = 11,          // bytes / 8 EqBandEntry records, merged by band number and channel mask
};

constexpr ULONG kSoftEqChunkFrames = 64;
constexpr LONG kClipHigh = 32775;          // the code of a sample above 32767/32768
constexpr LONG kClipLow = -32776;          // the code of a sample below -1

class SoftEq {
public:
    static ULONG GetStateSize() { return DspStateSize<SoftEq>(); }

    void Init();
    void Reset();        // clears every section and the gain state; designs and band lists stay
    void OpenPipes();
    void ClosePipes();
    int SetParam(ULONG id, const void* data, ULONG bytes);
    // Id 1: the clip indicator as an i32 (0 or the code of the last clipped sample), cleared by the read.
    int GetParam(ULONG id, void* out, ULONG bytes, ULONG* outBytes);
    // count samples (frames x channels); in == out works in place. A rate or channel count of 0 passes the
    // samples unchanged.
    void Process(const float* in, float* out, ULONG count);

    // What the owner and the tests read back.
    SHORT CurrentGain(ULONG channel, ULONG band) const { return m_currentGain[channel][band]; }
    bool IsRamping() const { return m_ramping != 0; }
    ULONG RunningSections(ULONG channel) const { return m_cascadeCount[channel]; }
    const Biquad& Section(ULONG channel, ULONG band) const { return m_sections[channel][band]; }

private:
    void ApplyPending();
    void DesignEntry(ULONG channel, ULONG band, SHORT gain);
    void RampStep();
    void RebuildOrder();
    void ResetSections();
    void DetectClipping(const float* samples, ULONG count);

    DebugPipes<4> m_pipes;
    ULONG m_rate;
    ULONG m_channels;
    ULONG m_clipDetect;
    EqBandEntry m_bands[kEqChannels][kEqBands];
    ULONG m_pending;
    ULONG m_formatChanges;       // bit 0 rate, bit 1 channel count
    ULONG m_bandChanges;         // bit 2b + c: band b of channel c; bit 20 rate; bit 21 channel count
    ULONG m_gainsValid;
    ULONG m_ramping;
    SHORT m_currentGain[kEqChannels][kEqBands];
    UCHAR m_bandActive[kEqBands];            // bit c: ordinary band in channel c; bit 4 + c: high-pass band
    UCHAR m_ordinary[kEqChannels][kEqBands];
    UCHAR m_ordinaryCount[kEqChannels];
    UCHAR m_highPass[kEqChannels][kEqBands];
    UCHAR m_highPassCount[kEqChannels];
    Biquad* m_cascade[kEqChannels][kEqBands];   // ordinary bands, then high-pass bands, as run
    ULONG m_cascadeCount[kEqChannels];
    Biquad m_sections[kEqChannels][kEqBands];
    LONG m_clipIndicator;
};

static_assert(DspModule<SoftEq>);
