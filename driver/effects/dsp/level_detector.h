#pragma once
// Block level detector: weighted energy of 32-sample blocks against a tracked noise floor, with an
// activity decision that holds for a hangover of up to 20 blocks after a run of active blocks.
#include "base/types.h"

class LevelDetector {
public:
    static constexpr ULONG kBlockSamples = 32;         // read at a stride of 2: one channel of stereo
    static constexpr ULONG kWindowBlocks = 300;        // floor minimum search window
    static constexpr LONG kMaxHangover = 20;
    static constexpr USHORT kActive = 256;

    // scale: full-scale sample value; factor: how far above the floor the energy must rise to be active.
    void Init(float scale, float factor);
    // One block of samples[0], samples[2], ... samples[62]; returns its weighted energy.
    float Update(const float* samples);

    // State, in this order; the module's owner zeroes it before Init.
    float x1, x2, y1, y2;      // weighting filter
    float fullScale;           // energy of a full-scale block: 32 x scale^2
    float energy;              // smoothed block energy E
    float floor;               // noise floor estimate F
    float floorTarget;         // what F drifts to while the signal is quiet
    float candidate;           // floor candidate of the current window
    float minimum;             // smallest E of the current window
    ULONG blocks;              // blocks of the current window, 0-300
    ULONG above;               // blocks of the window whose candidate exceeded E / 2
    float silence;             // blocks at or below this energy leave the floor alone
    float offset;
    float factor;
    USHORT active;             // kActive while the current block is active
    USHORT activeHeld;         // kActive while active or within the hangover
    LONG run;                  // length of the current active run, stops at 21
    LONG hangover;             // remaining hangover blocks
};
