#pragma once
// Level and dynamics: a block compressor and limiter with make-up gain, peak-hold release with a slow and
// a fast rate, a long-term power cap per channel, a hard output ceiling and a small DC offset for quiet
// passages. The signal is analysed in blocks of 0.5 ms of frames; the gain changes once per block, and in
// between every sample is scaled by the same gain and clipped to the ceiling. Levels are dB re full scale.
//
// SetParam only records a change; the next Process applies it first. The first parameter set lands before
// the module has run, so gain and envelope start from it; later sets change the curve, the factors and the
// ceiling at once while gain and envelope carry on and the make-up level walks to its new target in steps
// of one per block. The block fill carries across calls. No lock: the owner serialises SetParam and Process.
#include <cstddef>

#include "base/types.h"
#include "effects/dsp/debug_pipes.h"
#include "effects/dsp/dsp_module.h"

// Parameter 6 and the reply of get-parameter 1: 36 bytes on the interface.
struct LimiterSet {
    LONG LinearGain;       // dB Q16: make-up gain below the knee
    LONG Threshold;        // dB Q16: output level where compression starts (at most MaxOutputLevel)
    LONG MaxInputLevel;    // dB Q16: input level at which the output reaches MaxOutputLevel
    LONG MaxOutputLevel;   // dB Q16: top of the static curve
    USHORT AttackTime;     // blocks; factor 2 / AttackTime
    USHORT ReleaseTime;    // blocks; factor 2 / ReleaseTime, also the slow hold window
    USHORT FastRelease;    // blocks; below 2 counts as 128
    USHORT Spare;          // ignored
    LONG ReleaseRateTh;    // dB Q16: envelope level above which the fast release applies
    LONG ClippingLevel;    // dB Q16: output ceiling
    LONG Reserved;         // ignored
};
static_assert(sizeof(LimiterSet) == 36);
static_assert(offsetof(LimiterSet, AttackTime) == 16 && offsetof(LimiterSet, Spare) == 22);
static_assert(offsetof(LimiterSet, ReleaseRateTh) == 24 && offsetof(LimiterSet, ClippingLevel) == 28);

// The set an owner falls back on: a plain limiter at 0 dB with a ceiling of -0.5 dB.
constexpr LimiterSet kDefaultLimiterSet {
    .LinearGain = 0, .Threshold = -0x30000, .MaxInputLevel = 0, .MaxOutputLevel = 0, .AttackTime = 20,
    .ReleaseTime = 5120, .FastRelease = 128, .Spare = 0, .ReleaseRateTh = -0x20000, .ClippingLevel = -0x8000,
    .Reserved = 0,
};

// Parameter 5.
struct LimiterDc {
    USHORT LimiterThreshold;   // quiet-signal gate threshold, x 2^-15 full scale
    SHORT RequiredDC;          // DC offset of quiet passages, x 2^-15 full scale; 0 disables the gate
};
static_assert(sizeof(LimiterDc) == 4);

enum class LvlRelAdjustParam : ULONG {
    DebugPipes = 1,
    SampleRate = 2,
    ChannelCount = 3,
    DcGate = 5,          // LimiterDc
    Limiter = 6,         // LimiterSet
};

constexpr ULONG kLvlMaxChannels = 8;      // channels with their own power cap

class LvlRelAdjust {
public:
    static ULONG GetStateSize() { return DspStateSize<LvlRelAdjust>(); }

    void Init();         // every parameter 0: dynamics off, bypassed
    int SetParam(ULONG id, const void* data, ULONG bytes);
    // Id 1: the LimiterSet, bytes 22-23 and the reserved word left as the caller had them; 36 bytes.
    int GetParam(ULONG id, void* out, ULONG bytes, ULONG* outBytes);
    // count samples (frames x channels); in == out works in place. A block length of 0 (a format word of
    // 0) passes the samples unchanged.
    void Process(const float* in, float* out, ULONG count);

    // What the owner and the tests read back (dB, or linear for the ceiling).
    float MakeUpLevel() const { return m_makeUpLevel; }
    float Gain() const { return m_gain; }
    float Envelope() const { return m_envelope; }
    float Ceiling() const { return m_ceiling; }
    float Knee() const { return m_knee; }
    float Slope() const { return m_slope; }
    float TargetGain(float envelope) const;     // the static curve at the present make-up level
    ULONG BlockLength() const { return m_blockLength; }
    bool IsBypassed() const { return m_bypass != 0; }
    bool IsGateOpen() const { return m_gateOpen != 0; }
    float DcValue() const { return m_dcValue; }

private:
    void ApplyPending();
    void ApplyFormat();
    void Configure();
    void ApplyDcSettings();
    void UpdateCurve();
    void EndBlock();
    void BlockUpdate();
    void DcGate();
    void Analyse(const float* samples, ULONG n, ULONG firstChannel);
    void OutputStage(float* samples, ULONG n) const;

    DebugPipes<4> m_pipes;
    ULONG m_rate;
    ULONG m_channels;
    LimiterSet m_set;
    USHORT m_limiterThreshold;
    SHORT m_requiredDc;
    ULONG m_pending;
    ULONG m_changes;            // bit 8 rate, bit 9 channels, bit 10 parameters

    ULONG m_blockLength;        // samples per block: rate x channels / 2000
    ULONG m_blockFill;
    ULONG m_bypass;
    ULONG m_running;
    ULONG m_energyChannels;     // channels with a power cap (the channel count while below 8)
    float m_reference;          // 10 log10(rate / 4000): block energy of a full-scale sine
    ULONG m_dynamicsOn;
    ULONG m_flatBypass;
    float m_envelope;
    float m_heldLevel;
    float m_windowMaximum;
    ULONG m_holdCount;
    float m_makeUpTarget;
    float m_makeUpLevel;        // L
    float m_threshold;          // T
    float m_maxInput;           // MI
    float m_maxOutput;          // MO
    float m_knee;
    float m_curveLimit;
    float m_slope;
    float m_intercept;
    float m_attackFactor;
    float m_releaseFactor;
    float m_fastFactor;
    float m_energyFactor;
    float m_releaseSplit;
    ULONG m_slowWindow;
    ULONG m_fastWindow;
    float m_gain;
    float m_gainFactor;
    float m_ceiling;
    float m_floor;
    float m_blockPeak;
    float m_blockEnergy[kLvlMaxChannels];
    float m_smoothedEnergy[kLvlMaxChannels];
    float m_detectorLevel;
    float m_gateThresholdRaw;
    float m_gateThreshold;
    float m_dcTarget;
    float m_dcValue;
    ULONG m_gateOpen;
    ULONG m_gateIdle;
};

static_assert(DspModule<LvlRelAdjust>);
