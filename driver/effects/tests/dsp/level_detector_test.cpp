#include "effects/dsp/level_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../support/signal.h"

namespace {

// The detector's rules in double precision, written from the rules rather than from the code.
struct ReferenceDetector {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double fullScale, energy, floor, floorTarget, candidate, minimum, silence, offset, factor;
    int blocks = 0, above = 0, run = 0, hangover = 0;
    bool active = true, held = true;

    ReferenceDetector(double scale, double f)
        : fullScale(32 * scale * scale), energy(0.04 * fullScale), floor(0.0025 * fullScale),
          floorTarget(floor), candidate(floor), minimum(0.5 * fullScale), silence(fullScale / 134217728.0),
          offset(fullScale * 2.5e-7), factor(f)
    {
    }

    double Update(const float* x)
    {
        double s = 0;
        for (int i = 0; i < 32; ++i) {
            const double y = 0.854231 * x[2 * i] - 1.6827825 * x1 + 0.8285515 * x2 + 1.6453257 * y1 - 0.7202394 * y2;
            x2 = x1, x1 = x[2 * i], y2 = y1, y1 = y;
            s += y * y;
        }
        energy += (s - energy) * 0.25;
        if (s > silence) {
            if (floor > 1.5 * energy) {
                floor = floorTarget = candidate = 1.5 * energy;
                blocks = above = 0;
                minimum = 0.5 * fullScale;
            } else {
                ++blocks;
                above += candidate > 0.5 * energy;
                if (minimum > energy) {
                    minimum = energy;
                    if (candidate > 1.5 * energy) {
                        candidate = energy;
                        above = 0;
                    }
                }
                if (blocks == 300) {
                    const bool tookMinimum = !(above < 75 || floor > minimum);
                    floorTarget = tookMinimum ? minimum : floor;
                    if (tookMinimum && above > 225) {
                        floor += (minimum - floor) * 0.5;
                    }
                    blocks = above = 0;
                    candidate = minimum;
                    minimum = 0.5 * fullScale;
                }
                if (floor > 0.5 * energy) {
                    floor += (s - floor) / 2048;
                    floorTarget = floor;
                } else {
                    floor += (floorTarget - floor) / 2048;
                }
            }
        }
        if (energy > factor * floor + offset) {
            active = held = true;
            if (run > 20) {
                hangover = 20;
            } else {
                hangover = run++;
            }
        } else {
            active = false;
            if (hangover > 0) {
                run = --hangover;
                held = true;
            } else {
                held = false;
            }
        }
        return s;
    }
};

LevelDetector MakeDetector(float scale, float factor)
{
    LevelDetector d;
    std::memset(&d, 0, sizeof(d));
    d.Init(scale, factor);
    return d;
}

// A block source: loud noise for `loud` blocks out of each `period`, quiet noise otherwise.
std::vector<float> Program(int blocks, int period, int loud, float loudLevel, float quietLevel, uint32_t seed)
{
    std::vector<float> samples(size_t(blocks) * 64);
    for (int b = 0; b < blocks; ++b) {
        const float level = (b % period) < loud ? loudLevel : quietLevel;
        FillNoise(std::span<float>(samples.data() + size_t(b) * 64, 64), seed + b, level);
    }
    return samples;
}

}  // namespace

TEST(LevelDetector, FollowsTheDoublePrecisionRules)
{
    struct Case { const char* name; int blocks, period, loud; float loudLevel, quietLevel; };
    const Case cases[] = {
        { "steady quiet noise over two full windows", 700, 1, 0, 0.0f, 0.001f },
        { "bursts over a quiet floor", 900, 120, 30, 0.3f, 0.001f },
        { "a loud start falling to a floor", 700, 10000, 40, 0.5f, 0.002f },
    };
    for (const Case& c : cases) {
        const std::vector<float> samples = Program(c.blocks, c.period, c.loud, c.loudLevel, c.quietLevel, 11);
        LevelDetector d = MakeDetector(1.0f, 4.0f);
        ReferenceDetector r(1.0, 4.0);
        for (int b = 0; b < c.blocks; ++b) {
            const float s = d.Update(samples.data() + size_t(b) * 64);
            const double sr = r.Update(samples.data() + size_t(b) * 64);
            ASSERT_NEAR(s, sr, sr * 1e-4 + 1e-12) << c.name << " block " << b;
            ASSERT_NEAR(d.energy, r.energy, r.energy * 1e-3) << c.name << " block " << b;
            ASSERT_NEAR(d.floor, r.floor, r.floor * 1e-3) << c.name << " block " << b;
            ASSERT_EQ(d.blocks, ULONG(r.blocks)) << c.name << " block " << b;
            ASSERT_EQ(d.active != 0, r.active) << c.name << " block " << b;
            ASSERT_EQ(d.activeHeld != 0, r.held) << c.name << " block " << b;
            ASSERT_EQ(d.hangover, r.hangover) << c.name << " block " << b;
        }
    }
}

TEST(LevelDetector, SilenceLeavesTheFloorAndEndsActivity)
{
    LevelDetector d = MakeDetector(1.0f, 4.0f);
    const float floor = d.floor, target = d.floorTarget, candidate = d.candidate;
    const AlignedFloats zeros(64);
    for (int b = 0; b < 60; ++b) {
        EXPECT_EQ(d.Update(zeros.data()), 0.0f);
    }
    EXPECT_EQ(d.floor, floor);
    EXPECT_EQ(d.floorTarget, target);
    EXPECT_EQ(d.candidate, candidate);
    EXPECT_EQ(d.blocks, 0u);
    EXPECT_EQ(d.active, 0);
    EXPECT_EQ(d.activeHeld, 0);
}

TEST(LevelDetector, LongRunHoldsTwentyBlocks)
{
    LevelDetector d = MakeDetector(1.0f, 4.0f);
    AlignedFloats quiet(64), loud(64);
    FillNoise(quiet.span(), 3, 0.001f);
    for (int b = 0; b < 400; ++b) {
        d.Update(quiet.data());                    // settle the floor on the quiet noise
    }
    ASSERT_EQ(d.activeHeld, 0);
    for (int b = 0; b < 30; ++b) {
        FillNoise(loud.span(), 1000 + b, 0.5f);
        d.Update(loud.data());
        ASSERT_EQ(d.active, LevelDetector::kActive) << b;
    }
    EXPECT_EQ(d.hangover, 20);
    EXPECT_EQ(d.run, 21);
    int held = 0;
    for (int b = 0; b < 60 && d.activeHeld != 0; ++b) {
        d.Update(quiet.data());
        held += d.active == 0 && d.activeHeld != 0;
    }
    // The smoothed energy needs a few blocks to fall below the threshold, then the hangover holds 20.
    EXPECT_EQ(held, 20);
    EXPECT_EQ(d.activeHeld, 0);
}
