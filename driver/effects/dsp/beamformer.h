#pragma once
// Two microphones into one 16 kHz channel favouring the front: 512-point spectra of a 512-sample window
// every 32 samples, per-bin coherence against the look direction, super-directive weights, a per-bin
// noise floor, an optional phase calibration of close pairs (spacing up to 74 mm), overlap-add
// re-synthesis (480 samples of lag), a frontal-target decision that cross-fades from the first
// microphone to the beam, and a beam gain for the voice engine's post-filter.
#include "base/types.h"
#include "effects/dsp/dsp_module.h"
#include "effects/dsp/level_detector.h"
#include "effects/dsp/voice_fft.h"

class Beamformer {
public:
    static constexpr ULONG kOrder = 9;
    static constexpr ULONG kN = 1u << kOrder;
    static constexpr ULONG kBins = kN / 2 + 1;
    static constexpr ULONG kHop = 32;
    static constexpr ULONG kBlockFrames = 64;
    static constexpr ULONG kDelay = kN - kHop;
    static constexpr ULONG kCloseSpacing = 74;          // mm: pairs up to here are calibrated
    static constexpr ULONG kDefaultAngle = 20;
    static constexpr ULONG kDefaultSpacing = 127;
    static constexpr LONG kTargetFull = 10000;

    static ULONG GetStateSize() { return DspStateSize<Beamformer>(); }

    void Init();
    void Reset();
    // id 3: {u16 angle in degrees, u16 spacing in mm}; 1 when applied, 0 for another id or short data.
    int SetParam(ULONG id, const void* data, ULONG bytes);
    void Design(ULONG angle, ULONG spacing);
    // stereo: 64 interleaved frames; out: 64 samples.
    void Process(const float* stereo, float* out);
    float Gain() const { return gain; }

    ULONG angle;
    ULONG spacing;
    ULONG pipeFactor;
    ULONG word;
    ULONG historyWrite;
    ULONG accumulatorRead;
    LevelDetector level;
    bool active;
    ULONG hops;
    float gain;                 // G
    float ratio;
    float inBeamPower;
    float totalPower;
    float phaseIndicator;
    LONG target;
    bool targetFlag;
    LONG targetUp;
    LONG targetDown;
    float beta;
    bool calibrating;
    bool calibrated;
    float s10Change;
    ULONG phaseLowBin;
    ULONG inBeamTopBin;

    // Frame statistics of ProcessBins.
    float frameInBeam;
    float frameTotal;
    float phaseSum;
    ULONG phaseCount;
    ULONG calibrationBins;

    alignas(16) float history[2 * kN];
    alignas(16) float accumulator[kN];
    alignas(16) float window[kN];
    alignas(16) float work[2 * (kN + kN / 2 + 1) + 2];
    alignas(16) float synthesis[2 * kN];                    // both hops' output spectra, one complex sequence
    alignas(16) float twiddles[kN + 4];
    float power1[kBins], power2[kBins], crossRe[kBins], crossIm[kBins];
    float norm1[kBins], norm2[kBins], normU[kBins];        // 1 / sqrt(P1 P2), 1 / sqrt(r1 P2), 1 / r2 per bin
    float floor[kBins], sinCorrection[kBins], cosCorrection[kBins];
    float directivity[kBins], cosTheta[kBins];
    VoiceFft fft;

private:
    // Windows and transforms hop h of the block, weighs its bins and stores its output spectrum.
    void ProcessHop(ULONG h);
    void StoreSpectrum(ULONG h);
    // Hop h's part of the synthesis, overlapped and added; out: kHop samples.
    void OverlapAdd(ULONG h, float* out);
    void Normalise();
    void ProcessBins();
};
