#pragma once
// The adaptive part of the echo canceller at 16 kHz: a normalised-LMS filter of 640 taps over a window
// of the reference (a 608-tap main section, then a 32-tap direct section over the newest samples), its
// step-size control from running statistics of the microphone, the errors and the reference, a far-end
// and a near-end activity detector, and the divergence watch that restarts the coefficients.
#include "base/types.h"

// The threshold detector of the far and near end: a level above max(constant, floor factor x floor,
// echo factor x echo term) is active; the held word stays active for a hangover that grows with the run.
struct EchoDetector {
    float constant;
    float floorFactor;
    float echoFactor;
    LONG run;
    LONG hangover;
    LONG maxHangover;
    USHORT immediate;
    USHORT held;

    void Configure(float c, float floor, float echo);
    void Reset();
    // Returns the threshold.
    float Update(float level, float floor, float echoTerm);
};

class EchoFilter {
public:
    static constexpr ULONG kTaps = 640;
    static constexpr ULONG kDirectTaps = 32;
    static constexpr ULONG kMainTaps = kTaps - kDirectTaps;
    static constexpr ULONG kPowerRing = 1408;                 // far-end power history, also the longest delay
    static constexpr ULONG kRing = kPowerRing + 800;          // reference ring
    static constexpr ULONG kMirror = 928;                     // mirrored tail: any window of kTaps is contiguous
    static constexpr ULONG kMaxChannels = 2;
    static constexpr ULONG kLeakPeriod = 192;
    static constexpr float kLeakage = 0.999969482421875f;
    static constexpr float kStepLimit = 3.0517436e-05f;
    static constexpr float kFarThreshold = 26843.545f;
    static constexpr float kNearThreshold = 1073.7418f;
    static constexpr LONG kMaxHangover = 1280;
    static const float kDirectStart[kDirectTaps];

    void Init();
    // 1 or 2 microphone channels; false (nothing changes) otherwise.
    bool SetChannels(ULONG channels);
    void Reset();
    void ResetCoefficients();
    // Bulk delay in samples (32 to 1408): clears the ring and places the window and the power history.
    void SetDelay(ULONG delay);
    void PushReference(float x);
    // One frame: mic[c] for each channel becomes the main section's error.
    void Step(float* mic);

    ULONG channels;
    ULONG adapt;
    USHORT farHeld;
    USHORT nearHeld;

    // Statistics and control, in the order they are updated.
    float Pd, Pe, Pf, errorFloor, ed, dy, ey;
    float cEd, cDy, cEy;
    ULONG divergence;
    float rateE, rateC;
    float pathGain;
    float E;                    // error over microphone
    float C;                    // echo coupling
    float directEnergy;
    float mu;
    float nearThreshold;
    float refPower;
    float farPower;             // the delayed far-end power of the current frame
    float farFloor;
    float statRate;
    ULONG updates;
    LONGLONG windowEnergy;      // sum of x^2 / 256 over the window, each term truncated
    ULONGLONG energyThreshold;
    EchoDetector farDetector;
    EchoDetector nearDetector;

    // The main section's update also computes the next frame's main product when fuse is set (SetDelay
    // decides; clearing it gives the separate passes, with the same results); nextReady says nextMain
    // holds it for the current coefficients.
    ULONG fuse;
    ULONG nextReady;
    float nextMain[kMaxChannels];

    ULONG ringWrite;
    ULONG windowAt;
    ULONG powerWrite;
    ULONG powerRead;
    const float* Window() const { return ring + windowAt; }

    alignas(16) float coefficients[kMaxChannels][kTaps];
    alignas(16) float ring[kRing + kMirror];
    alignas(16) float powerHistory[kPowerRing + 1];     // one spare slot: a value exactly D frames old

private:
    void Control();
    void CheckDivergence();
};
