/*
 * Feeds synthesised stereo pairs to Beamformer block by block and watches its mono output together
 * with its state fields. The helpers build the second microphone's channel as a delayed or a
 * filtered copy of the first, which fixes the phase between the two that the beamformer has to
 * work with. Geometry is set through Beam::Set before the blocks run, or left as Init made it.
 * State builds up over hundreds of blocks, so within a test the order of the signals matters.
 */
#include "effects/dsp/beamformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr ULONG kFrames = Beamformer::kBlockFrames;
constexpr double kPi = 3.14159265358979323846;

// The block owns the state that bf points into and must be declared first, since bf is initialised
// from it.
struct Beam {
    std::unique_ptr<unsigned char[]> block { new unsigned char[Beamformer::GetStateSize()]() };
    Beamformer* bf = AttachDspState<Beamformer>(block.get(), Beamformer::GetStateSize());

    Beam() { bf->Init(); }
    // Parameter 3 takes both values at once, angle first; the result is 1 when they were accepted.
    int Set(USHORT angle, USHORT spacing)
    {
        const USHORT data[2] = { angle, spacing };
        return bf->SetParam(3, data, sizeof(data));
    }
};

// Two channels of one source: the second microphone hears it `lag` samples later (a whole number).
std::vector<float> Pair(const std::vector<float>& source, size_t lag)
{
    std::vector<float> stereo(2 * source.size(), 0.0f);
    for (size_t n = 0; n < source.size(); ++n) {
        stereo[2 * n] = source[n];
        // The test on n keeps the unsigned n - lag from wrapping below zero. With a lag of 3 the
        // first source sample lands in stereo[7].
        stereo[2 * n + 1] = n >= lag ? source[n - lag] : 0.0f;
    }
    return stereo;
}

std::vector<float> Noise(size_t n, float rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, rms);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

TEST(Beamformer, DesignGivesTheBinLimitsOfTheGeometry)
{
    const struct {
        USHORT angle;
        USHORT spacing;
        ULONG top;
        ULONG low;
    } cases[] = {
        { 20, 127, 73, 1 },
        { 20, 40, 128, 23 },    // the in-beam limit stops at 128
        { 0, 200, 55, 1 },
    };
    for (const auto& c : cases) {
        Beam b;
        ASSERT_EQ(b.Set(c.angle, c.spacing), 1);
        EXPECT_EQ(b.bf->inBeamTopBin, c.top) << c.spacing;
        EXPECT_EQ(b.bf->phaseLowBin, c.low) << c.spacing;
    }
    Beam b;
    // The braced list lives until the end of the whole expression, so the pointer from std::data
    // holds during the call. A short size and another id are both refused, and the spacing from
    // Init stays.
    EXPECT_EQ(b.bf->SetParam(3, std::data({ USHORT(20) }), 2), 0);
    EXPECT_EQ(b.bf->SetParam(4, std::data({ USHORT(20), USHORT(50) }), 4), 0);
    EXPECT_EQ(b.bf->spacing, 127u);
}

TEST(Beamformer, AnyGeometryGivesFiniteDesignAndOutput)
{
    const std::vector<float> src = Noise(40 * kFrames, 3000.0f, 1);
    const std::vector<float> stereo = Pair(src, 2);
    // The extremes of the type, and both sides of 75, from which a pair is no longer calibrated.
    for (USHORT spacing : { USHORT(0), USHORT(74), USHORT(75), USHORT(65535) }) {
        for (USHORT angle : { USHORT(0), USHORT(20), USHORT(359) }) {
            Beam b;
            ASSERT_EQ(b.Set(angle, spacing), 1);
            for (ULONG k = 0; k < Beamformer::kBins; ++k) {
                ASSERT_TRUE(std::isfinite(b.bf->directivity[k]) && std::isfinite(b.bf->cosTheta[k])) << spacing << " " << angle;
            }
            // With no spacing the lower limit lies above the upper one, leaving no bin between
            // them.
            if (spacing == 0) {
                EXPECT_EQ(b.bf->inBeamTopBin, 128u);
                EXPECT_GT(b.bf->phaseLowBin, 256u);
            }
            alignas(16) float out[kFrames];
            for (size_t at = 0; at < src.size(); at += kFrames) {
                b.bf->Process(stereo.data() + 2 * at, out);
                for (float y : out) {
                    ASSERT_TRUE(std::isfinite(y)) << spacing << " " << angle;
                }
                ASSERT_TRUE(std::isfinite(b.bf->Gain()));
            }
        }
    }
}

TEST(Beamformer, WithoutATargetTheFirstMicrophonePassesDelayedBy480)
{
    Beam b;
    std::vector<float> src(100 * kFrames);
    for (size_t n = 0; n < src.size(); ++n) {
        src[n] = float(5000.0 * std::sin(2 * kPi * 1000.0 * double(n) / 16000.0) + 2000.0 * std::sin(2 * kPi * 2718.0 * double(n) / 16000.0));
    }
    const std::vector<float> stereo = Pair(src, 0);
    std::vector<float> out(src.size());
    for (size_t at = 0; at < src.size(); at += kFrames) {
        b.bf->Process(stereo.data() + 2 * at, out.data() + at);
    }
    EXPECT_EQ(b.bf->beta, 0.0f);
    double err = 0.0, sig = 0.0;
    // Starting at 2000 skips the settling and keeps n - kDelay from going below zero.
    for (size_t n = 2000; n < src.size(); ++n) {
        const double e = out[n] - src[n - Beamformer::kDelay];
        err += e * e;
        sig += double(src[n]) * src[n];
    }
    // An error of -40 dB is one ten-thousandth of the signal power.
    EXPECT_LT(10 * std::log10(err / sig), -40.0);
    EXPECT_FLOAT_EQ(b.bf->Gain(), 1.0f) << "no target: the in-beam power is the total";
}

TEST(Beamformer, TargetFlagSetsAfter20BlocksAndClearsAfter770)
{
    Beam b;
    // A source off the broadside axis (3 samples between the microphones), then one on it.
    const std::vector<float> src = Noise(1600 * kFrames, 3000.0f, 2);
    const std::vector<float> off = Pair(src, 3);
    const std::vector<float> on = Pair(src, 0);
    alignas(16) float out[kFrames];
    std::vector<float> indicator;
    std::vector<bool> flag;
    for (size_t blk = 0; blk < src.size() / kFrames; ++blk) {
        const std::vector<float>& s = blk < 300 ? off : on;
        b.bf->Process(s.data() + 2 * kFrames * blk, out);
        indicator.push_back(std::fabs(b.bf->phaseIndicator));
        flag.push_back(b.bf->targetFlag);
    }
    // Returns indicator.size() when nothing matches, which the ASSERT_LT checks below turn into a
    // failure.
    const auto firstFrom = [&](size_t from, auto pred) {
        for (size_t i = from; i < indicator.size(); ++i) {
            if (pred(i)) {
                return i;
            }
        }
        return indicator.size();
    };
    const size_t above = firstFrom(0, [&](size_t i) { return indicator[i] > 0.1f; });
    ASSERT_LT(above, 300u);
    // The block at above counts as the first, so the twentieth is above + 19.
    EXPECT_EQ(firstFrom(0, [&](size_t i) { return bool(flag[i]); }), above + 19);
    const size_t below = firstFrom(300, [&](size_t i) { return indicator[i] <= 0.1f; });
    // With below under 700, the clearing at below + 769 still falls inside the 1600 blocks.
    ASSERT_LT(below, 700u);
    EXPECT_EQ(firstFrom(below, [&](size_t i) { return !flag[i]; }), below + 769);
    EXPECT_EQ(b.bf->beta, 0.0f);
}

// The second microphone through x[n] (1 - a) + x[n - 1] a: a phase lag of arg(1 - a + a e^-jw) that grows
// with frequency, as two capsules of a pair that do not match.
std::vector<float> Mismatched(const std::vector<float>& source, float a)
{
    std::vector<float> stereo(2 * source.size(), 0.0f);
    for (size_t n = 0; n < source.size(); ++n) {
        stereo[2 * n] = source[n];
        stereo[2 * n + 1] = (1.0f - a) * source[n] + (n > 0 ? a * source[n - 1] : 0.0f);
    }
    return stereo;
}

// Sine of the phase that Mismatched adds at one bin, the value sinCorrection should settle on. At
// a quarter turn per sample and a = 0.25 it is the angle of 0.75 - 0.25j, about -18.4 degrees, so
// -0.316.
double MismatchSine(float a, ULONG bin)
{
    const double w = 2 * kPi * bin / double(Beamformer::kN);
    return std::sin(std::atan2(-a * std::sin(w), 1.0 - a + a * std::cos(w)));
}

TEST(Beamformer, CloseMicrophonesCalibrateAPhaseMismatchAwayThenStop)
{
    Beam b;
    ASSERT_EQ(b.Set(20, 50), 1);
    const std::vector<float> src = Noise(2500 * kFrames, 3000.0f, 3);
    const std::vector<float> stereo = Mismatched(src, 0.25f);
    alignas(16) float out[kFrames];
    size_t stopped = 0;
    for (size_t blk = 0; blk < src.size() / kFrames; ++blk) {
        b.bf->Process(stereo.data() + 2 * kFrames * blk, out);
        // Keeps the first block that shows calibrated; 0 means not seen yet.
        if (stopped == 0 && b.bf->calibrated) {
            stopped = blk;
        }
    }
    ASSERT_TRUE(b.bf->calibrated) << "the corrections settled";
    EXPECT_FALSE(b.bf->calibrating);
    EXPECT_GT(stopped, 100u);
    for (ULONG k = 65; k <= 128; ++k) {
        EXPECT_NEAR(b.bf->sinCorrection[k], MismatchSine(0.25f, k), 0.01) << k;
        // The cosine follows from sin^2 + cos^2 = 1, with the positive root because this filter's
        // phase stays within a quarter turn.
        EXPECT_NEAR(b.bf->cosCorrection[k], std::sqrt(1.0 - std::pow(MismatchSine(0.25f, k), 2)), 0.001) << k;
    }
    // Corrected, the broadside source shows no phase: no target.
    EXPECT_LT(std::fabs(b.bf->phaseIndicator), 0.01f);
    EXPECT_FALSE(b.bf->targetFlag);

    // Calibration is over for good: a new mismatch moves no correction.
    const std::vector<float> sines(b.bf->sinCorrection, b.bf->sinCorrection + Beamformer::kBins);
    // The sines were copied before these blocks run, so the exact comparison afterwards catches
    // any movement.
    const std::vector<float> worse = Mismatched(src, 0.5f);
    for (size_t blk = 0; blk < 500; ++blk) {
        b.bf->Process(worse.data() + 2 * kFrames * blk, out);
    }
    EXPECT_TRUE(std::equal(sines.begin(), sines.end(), b.bf->sinCorrection));

    // A pair of 75 mm and more is never calibrated.
    Beam wide;
    ASSERT_EQ(wide.Set(20, 127), 1);
    for (size_t blk = 0; blk < 500; ++blk) {
        wide.bf->Process(stereo.data() + 2 * kFrames * blk, out);
    }
    EXPECT_EQ(*std::max_element(wide.bf->sinCorrection, wide.bf->sinCorrection + Beamformer::kBins), 0.0f);
    EXPECT_FALSE(wide.bf->calibrated);
}

TEST(Beamformer, BeamGainStartsAt0AndMovesOnlyInActiveBlocks)
{
    Beam b;
    EXPECT_EQ(b.bf->Gain(), 0.0f) << "a new state";
    b.bf->Reset();
    EXPECT_EQ(b.bf->Gain(), 0.0f);
    alignas(16) float out[kFrames];
    // Talk from off the axis: the microphone is active and the gain follows the in-beam share.
    const std::vector<float> talk = Pair(Noise(400 * kFrames, 3000.0f, 4), 3);
    for (size_t blk = 0; blk < 400; ++blk) {
        b.bf->Process(talk.data() + 2 * kFrames * blk, out);
        ASSERT_TRUE(b.bf->active);
    }
    const float held = b.bf->Gain();
    // Shows that the gain has left its starting 0; otherwise the holding checks below could pass
    // on a gain that never moved.
    EXPECT_GT(held, 0.0f);
    // Silence: once the detector's hangover ends, the gain holds whatever comes, and a Reset keeps it.
    const std::vector<float> silence(2 * kFrames, 0.0f);
    size_t inactive = 0;
    float atInactive = -1.0f;
    for (size_t blk = 0; blk < 600; ++blk) {
        b.bf->Process(silence.data(), out);
        if (!b.bf->active) {
            // The first inactive block sets the reference, and each later one must match it
            // exactly.
            if (inactive++ == 0) {
                atInactive = b.bf->Gain();
            }
            ASSERT_EQ(b.bf->Gain(), atInactive) << blk;
        }
    }
    // More than 500 of the 600 silent blocks must be inactive, so the hangover has to last under
    // 100.
    EXPECT_GT(inactive, 500u);
    b.bf->Reset();
    // Reset has to carry the gain over rather than return it to the 0 of a new state.
    EXPECT_EQ(b.bf->Gain(), atInactive);
}

}  // namespace
