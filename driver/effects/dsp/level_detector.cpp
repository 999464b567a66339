#include "effects/dsp/level_detector.h"

namespace {

// Fixed weighting filter: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2.
constexpr float kB0 = 0.854231f;
constexpr float kB1 = -1.6827825f;
constexpr float kB2 = 0.8285515f;
constexpr float kA1 = 1.6453257f;
constexpr float kA2 = -0.7202394f;
constexpr float kFloorDrift = 1.0f / 2048.0f;

}  // namespace

void LevelDetector::Init(float scale, float detectionFactor)
{
    fullScale = float(kBlockSamples) * scale * scale;
    energy = 0.04f * fullScale;
    floor = floorTarget = candidate = 0.0025f * fullScale;
    minimum = 0.5f * fullScale;
    silence = fullScale * (1.0f / 134217728.0f);    // 2^-27
    offset = fullScale * 2.5e-7f;
    factor = detectionFactor;
    blocks = above = 0;
    run = hangover = 0;
    active = activeHeld = kActive;
}

float LevelDetector::Update(const float* samples)
{
    float sum = 0.0f;
    for (ULONG i = 0; i < kBlockSamples; ++i) {
        const float x = samples[2 * i];
        const float y = kB0 * x + kB1 * x1 + kB2 * x2 + kA1 * y1 + kA2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        sum += y * y;
    }
    energy += (sum - energy) * 0.25f;

    if (sum > silence) {
        if (floor > 1.5f * energy) {
            floor = floorTarget = candidate = 1.5f * energy;
            blocks = above = 0;
            minimum = 0.5f * fullScale;
        } else {
            if (blocks < kWindowBlocks) {
                ++blocks;
                if (candidate > 0.5f * energy) {
                    ++above;
                }
                if (minimum > energy) {
                    minimum = energy;
                    if (candidate > 1.5f * energy) {
                        candidate = energy;
                        above = 0;
                    }
                }
            }
            if (blocks == kWindowBlocks) {
                const bool keepFloor = above < 75 || floor > minimum;
                floorTarget = keepFloor ? floor : minimum;
                if (!keepFloor && above > 225) {
                    floor += (minimum - floor) * 0.5f;
                }
                blocks = above = 0;
                candidate = minimum;
                minimum = 0.5f * fullScale;
            }
            if (floor > 0.5f * energy) {
                floor += (sum - floor) * kFloorDrift;
                floorTarget = floor;
            } else {
                floor += (floorTarget - floor) * kFloorDrift;
            }
        }
    }

    if (energy > factor * floor + offset) {
        active = activeHeld = kActive;
        if (run > kMaxHangover) {
            hangover = kMaxHangover;
        } else {
            hangover = run;
            ++run;
        }
    } else {
        active = 0;
        if (hangover > 0) {
            --hangover;
            run = hangover;
            activeHeld = kActive;
        } else {
            activeHeld = 0;
        }
    }
    return sum;
}
