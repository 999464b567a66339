#include "effects/dsp/lvl_rel_adjust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../support/signal.h"
#include "effects/dsp/level_kernels.h"

namespace {

constexpr LONG Db(double db) { return LONG(db * 65536.0); }

class Limiter {
public:
    explicit Limiter(ULONG rate = 48000, ULONG channels = 2) : m_block(LvlRelAdjust::GetStateSize(), 0)
    {
        m_lvl = AttachDspState<LvlRelAdjust>(m_block.data(), ULONG(m_block.size()));
        m_lvl->Init();
        SetU32(LvlRelAdjustParam::SampleRate, rate);
        SetU32(LvlRelAdjustParam::ChannelCount, channels);
    }
    void SetU32(LvlRelAdjustParam id, ULONG value) { EXPECT_EQ(m_lvl->SetParam(ULONG(id), &value, 4), 1); }
    void Set(const LimiterSet& set) { EXPECT_EQ(m_lvl->SetParam(ULONG(LvlRelAdjustParam::Limiter), &set, sizeof(set)), 1); }
    void SetDc(USHORT threshold, SHORT dc)
    {
        const LimiterDc value { .LimiterThreshold = threshold, .RequiredDC = dc };
        EXPECT_EQ(m_lvl->SetParam(ULONG(LvlRelAdjustParam::DcGate), &value, sizeof(value)), 1);
    }
    void Process(float* samples, ULONG count) { m_lvl->Process(samples, samples, count); }
    LvlRelAdjust* operator->() { return m_lvl; }

private:
    std::vector<unsigned char> m_block;
    LvlRelAdjust* m_lvl;
};

// A stereo 4 kHz sine at 48 kHz: 12 samples a period, so every 48-sample block holds its crests exactly.
std::vector<float> Sine(ULONG frames, double amplitude, uint64_t firstFrame = 0)
{
    std::vector<float> s(size_t(frames) * 2);
    FillTone(s, 2, 4000.0, 48000.0, amplitude, firstFrame);
    return s;
}

float Peak(const std::vector<float>& s, size_t from = 0)
{
    float peak = 0.0f;
    for (size_t i = from; i < s.size(); ++i) {
        peak = std::max(peak, std::fabs(s[i]));
    }
    return peak;
}

LimiterSet WithDynamics(LimiterSet set)
{
    set.AttackTime = 4;
    set.ReleaseTime = 200;
    return set;
}

}  // namespace

TEST(LvlRelAdjust, AttackZeroPassesTheSignalUnchanged)
{
    for (const USHORT attack : { USHORT(0), USHORT(1) }) {
        Limiter lvl;
        LimiterSet set = kDefaultLimiterSet;
        set.AttackTime = attack;
        set.LinearGain = Db(6);
        set.ClippingLevel = Db(-6);
        lvl.Set(set);
        std::vector<float> s = Sine(4800, 1.5);
        const std::vector<float> before = s;
        lvl.Process(s.data(), ULONG(s.size()));
        EXPECT_TRUE(lvl->IsBypassed());
        EXPECT_EQ(std::memcmp(s.data(), before.data(), s.size() * sizeof(float)), 0) << attack;
    }
}

TEST(LvlRelAdjust, DefaultSetIsAPlainLimiterAtItsCeiling)
{
    Limiter lvl;
    lvl.Set(kDefaultLimiterSet);
    std::vector<float> s = Sine(48000, 1.0);
    lvl.Process(s.data(), ULONG(s.size()));
    EXPECT_EQ(lvl->BlockLength(), 48u);
    EXPECT_FLOAT_EQ(lvl->Knee(), 0.0f);
    EXPECT_FLOAT_EQ(lvl->Slope(), 1.0f);
    EXPECT_NEAR(lvl->Gain(), 0.0f, 0.01f);
    const float ceiling = float(std::pow(10.0, -0.5 / 20.0));
    EXPECT_NEAR(lvl->Ceiling(), ceiling, 1e-4f);
    EXPECT_NEAR(Peak(s, s.size() / 2), ceiling, 1e-4f);        // the full-scale crests are clipped there
    for (float x : s) {
        ASSERT_LE(std::fabs(x), lvl->Ceiling());
    }
}

// The knee and slope example: Threshold -3 dB, MaxInputLevel +6 dB, MaxOutputLevel 0.
TEST(LvlRelAdjust, CurveCompressesAboveTheKnee)
{
    LimiterSet set = WithDynamics(kDefaultLimiterSet);
    set.MaxInputLevel = Db(6);
    set.ClippingLevel = Db(12);
    struct Case { double amplitudeDb; float targetDb; };
    for (const Case c : { Case { 0.0, -2.0f }, Case { 6.0, -6.0f }, Case { -6.0, 0.0f } }) {
        Limiter lvl;
        lvl.Set(set);
        std::vector<float> s = Sine(24000, std::pow(10.0, c.amplitudeDb / 20.0));
        // Envelope and gain move at the attack factor (2 / 4 per block): 20 blocks bring them there.
        lvl.Process(s.data(), 20 * 48);
        EXPECT_NEAR(lvl->Gain(), c.targetDb, 0.05) << c.amplitudeDb << " after 20 blocks";
        lvl.Process(s.data() + 20 * 48, ULONG(s.size()) - 20 * 48);
        EXPECT_FLOAT_EQ(lvl->Knee(), -3.0f);
        EXPECT_NEAR(lvl->Slope(), 1.0f / 3.0f, 1e-6f);
        EXPECT_NEAR(lvl->TargetGain(float(c.amplitudeDb)), c.targetDb, 1e-5f) << c.amplitudeDb;
        EXPECT_NEAR(lvl->Envelope(), c.amplitudeDb, 0.05) << c.amplitudeDb;
        // A sine 6 dB over full scale also meets the power cap at -6 dB.
        EXPECT_NEAR(lvl->Gain(), c.targetDb, 0.1) << c.amplitudeDb;
    }
}

TEST(LvlRelAdjust, CeilingFollowsClippingLevelOrMaxOutputWithAFloor)
{
    struct Case { LONG clipping; LONG maxOutput; float ceiling; };
    const Case cases[] = {
        { Db(-0.5), 0, 0.94406f },          // ClippingLevel below 0: it is the ceiling
        { Db(-6), 0, 0.9f },                // 0.501 is raised to the floor of 0.9
        { 0, Db(-0.5), 0.94406f },          // ClippingLevel 0 and MaxOutputLevel within -1..0 dB: MaxOutputLevel
        { Db(3), Db(-3), 1.41254f },        // MaxOutputLevel outside -1..0 dB: ClippingLevel again
        { Db(3), Db(-1), 0.9f },            // MaxOutputLevel -1 dB (0.891), raised to 0.9
    };
    for (const Case& c : cases) {
        Limiter lvl;
        LimiterSet set = kDefaultLimiterSet;
        set.ClippingLevel = c.clipping;
        set.MaxOutputLevel = c.maxOutput;
        lvl.Set(set);
        float x[2] = {};
        lvl.Process(x, 2);
        EXPECT_NEAR(lvl->Ceiling(), c.ceiling, 1e-4f) << c.clipping << " " << c.maxOutput;
    }
}

// Make-up level L walks to a new target one step per block: 0.01 dB at or above 0 dB, 0.01 x 10^(-L/20)
// dB below. The curve and the ceiling change at the first Process, the gain carries on from where it was.
TEST(LvlRelAdjust, ParameterSetWhileRunningChangesCurveAtOnceAndWalksTheMakeUpLevel)
{
    Limiter lvl;
    LimiterSet set = WithDynamics(kDefaultLimiterSet);
    lvl.Set(set);
    std::vector<float> quiet = Sine(4800, 0.1);
    lvl.Process(quiet.data(), ULONG(quiet.size()));
    const float gainBefore = lvl->Gain();
    ASSERT_NEAR(gainBefore, 0.0f, 1e-3f);

    set.LinearGain = Db(6);
    set.Threshold = Db(-10);
    set.MaxInputLevel = Db(6);
    set.ClippingLevel = Db(-3);
    lvl.Set(set);
    float one[2] = { 0.1f, 0.1f };
    lvl.Process(one, 2);                                         // applies the set; no block ends
    EXPECT_NEAR(lvl->Ceiling(), 0.9f, 1e-6f);                    // -3 dB is below the floor
    EXPECT_FLOAT_EQ(lvl->MakeUpLevel(), 0.0f);
    EXPECT_FLOAT_EQ(lvl->Knee(), -10.0f);                        // T - L with L still 0
    EXPECT_EQ(lvl->Gain(), gainBefore);

    int blocks = 0;
    float previous = lvl->MakeUpLevel();
    std::vector<float> block = Sine(24, 0.1);
    block[0] = block[1] = 0.1f;                                  // the first block is two samples short
    lvl.Process(block.data() + 2, 46);
    ++blocks;
    EXPECT_NEAR(lvl->MakeUpLevel(), 0.01f, 1e-6f);
    previous = lvl->MakeUpLevel();
    while (lvl->MakeUpLevel() < 6.0f && blocks < 1000) {
        lvl.Process(block.data(), 48);
        ++blocks;
        const float step = lvl->MakeUpLevel() - previous;
        ASSERT_GT(step, 0.0f) << blocks;
        ASSERT_LE(step, 0.0101f) << blocks;
        previous = lvl->MakeUpLevel();
    }
    EXPECT_NEAR(blocks, 600, 2);
    EXPECT_FLOAT_EQ(lvl->Knee(), -16.0f);

    // Below 0 dB the steps grow: 0.1 dB per block around L = -20 dB.
    set.LinearGain = Db(-30);
    lvl.Set(set);
    float stepAtMinus20 = 0.0f;
    while (lvl->MakeUpLevel() > -30.0f && blocks < 5000) {
        const float before = lvl->MakeUpLevel();
        lvl.Process(block.data(), 48);
        ++blocks;
        if (before <= -20.0f && stepAtMinus20 == 0.0f) {
            stepAtMinus20 = before - lvl->MakeUpLevel();
        }
    }
    EXPECT_NEAR(stepAtMinus20, 0.1f, 0.002f);
    EXPECT_FLOAT_EQ(lvl->MakeUpLevel(), -30.0f);
}

TEST(LvlRelAdjust, FastReleaseBelowTwoActsAs128)
{
    std::vector<float> reference;
    for (const USHORT fast : { USHORT(128), USHORT(0), USHORT(1) }) {
        Limiter lvl;
        LimiterSet set = WithDynamics(kDefaultLimiterSet);
        set.FastRelease = fast;
        set.ReleaseRateTh = Db(-6);
        lvl.Set(set);
        std::vector<float> s = Sine(9600, 2.0);
        std::vector<float> tail = Sine(9600, 0.05, 9600);
        s.insert(s.end(), tail.begin(), tail.end());
        lvl.Process(s.data(), ULONG(s.size()));
        if (reference.empty()) {
            reference = s;
        } else {
            EXPECT_EQ(std::memcmp(s.data(), reference.data(), s.size() * sizeof(float)), 0) << fast;
        }
    }
}

TEST(LvlRelAdjust, SilenceReleasesTheGainBackToTheMakeUpLevel)
{
    Limiter lvl;
    LimiterSet set = WithDynamics(kDefaultLimiterSet);
    set.LinearGain = Db(3);
    lvl.Set(set);
    std::vector<float> loud = Sine(9600, 2.0);
    lvl.Process(loud.data(), ULONG(loud.size()));
    ASSERT_LT(lvl->Gain(), -3.0f);
    std::vector<float> silence(48000 * 2, 0.0f);
    lvl.Process(silence.data(), ULONG(silence.size()));
    EXPECT_LT(lvl->Envelope(), -20.0f);
    EXPECT_FLOAT_EQ(lvl->Gain(), 3.0f);
}

// The block fill and the block sums carry across calls, so any cut of the stream leaves the same gain,
// envelope and make-up level; cuts on block boundaries also give the same output. (Inside a block, the
// samples of a call that ends before the block does still get the gain of the block before.)
TEST(LvlRelAdjust, CallCutsDoNotChangeTheDynamics)
{
    LimiterSet set = WithDynamics(kDefaultLimiterSet);
    set.LinearGain = Db(4);
    set.MaxInputLevel = Db(6);
    std::vector<float> signal = Sine(12000, 1.4);
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] *= float(0.2 + 0.8 * (i % 4000) / 4000.0);
    }
    Limiter whole;
    whole.Set(set);
    std::vector<float> expected = signal;
    whole.Process(expected.data(), ULONG(expected.size()));

    for (const size_t unit : { size_t(2), size_t(48) }) {
        std::mt19937 random(99);
        Limiter split;
        split.Set(set);
        std::vector<float> got = signal;
        for (size_t at = 0; at < got.size();) {
            const size_t n = std::min<size_t>(got.size() - at, unit * std::uniform_int_distribution<size_t>(1, 70)(random));
            split.Process(got.data() + at, ULONG(n));
            at += n;
        }
        EXPECT_EQ(split->Gain(), whole->Gain()) << unit;
        EXPECT_EQ(split->Envelope(), whole->Envelope()) << unit;
        EXPECT_EQ(split->MakeUpLevel(), whole->MakeUpLevel()) << unit;
        if (unit == 48) {
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        }
    }
}

// A quiet passage opens the gate and the DC value climbs to the required offset by 2^-13 per block; a loud
// one sends it back to 0 and closes the gate, which bypasses the output stage again.
TEST(LvlRelAdjust, DcGateOpensOnAQuietSignalAndClosesOnALoudOne)
{
    constexpr SHORT kRequired = 164;            // 0.005 of full scale
    Limiter lvl;
    LimiterSet set = kDefaultLimiterSet;
    set.AttackTime = 0;                         // dynamics off: only the gate touches the signal
    lvl.Set(set);
    lvl.SetDc(1000, kRequired);                 // gate threshold 1000 / 32768 = 0.0305
    std::vector<float> quiet = Sine(9600, 0.01);
    lvl.Process(quiet.data(), ULONG(quiet.size()));
    EXPECT_TRUE(lvl->IsGateOpen());
    EXPECT_FALSE(lvl->IsBypassed());
    EXPECT_FLOAT_EQ(lvl->DcValue(), kRequired / 32768.0f);
    const std::vector<float> plain = Sine(9600, 0.01);
    EXPECT_NEAR(quiet.back() - plain.back(), kRequired / 32768.0f, 1e-6f);

    std::vector<float> loud = Sine(9600, 0.5, 9600);
    lvl.Process(loud.data(), ULONG(loud.size()));
    EXPECT_FALSE(lvl->IsGateOpen());
    EXPECT_TRUE(lvl->IsBypassed());
    EXPECT_EQ(lvl->DcValue(), 0.0f);
    const std::vector<float> loudPlain = Sine(9600, 0.5, 9600);
    EXPECT_EQ(loud.back(), loudPlain.back());
}

TEST(LvlRelAdjust, WithoutARequiredOffsetTheGateStaysIdle)
{
    Limiter lvl;
    LimiterSet set = kDefaultLimiterSet;
    set.AttackTime = 0;
    lvl.Set(set);
    lvl.SetDc(1000, 0);
    std::vector<float> quiet = Sine(9600, 0.01);
    const std::vector<float> before = quiet;
    lvl.Process(quiet.data(), ULONG(quiet.size()));
    EXPECT_FALSE(lvl->IsGateOpen());
    EXPECT_EQ(std::memcmp(quiet.data(), before.data(), quiet.size() * sizeof(float)), 0);
}

// Rate x channels below 2000 gives a block length of 0, which would never end: the samples pass.
TEST(LvlRelAdjust, ZeroBlockLengthPassesTheSamples)
{
    struct Case { ULONG rate; ULONG channels; };
    for (const Case c : { Case { 48000, 0 }, Case { 0, 2 }, Case { 999, 1 } }) {
        Limiter lvl(c.rate, c.channels);
        lvl.Set(WithDynamics(kDefaultLimiterSet));
        std::vector<float> in = Sine(480, 1.5);
        std::vector<float> out(in.size(), 3.0f);
        lvl->Process(in.data(), out.data(), ULONG(in.size()));
        EXPECT_EQ(lvl->BlockLength(), 0u);
        EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0) << c.rate << " " << c.channels;
    }
}

// A channel change mid-block can leave the fill above the new, shorter length: that block ends at once
// and the next ones run at the new length.
TEST(LvlRelAdjust, ShorterBlockAfterAFormatChangeStillEnds)
{
    Limiter lvl;
    LimiterSet set = WithDynamics(kDefaultLimiterSet);
    lvl.Set(set);
    std::vector<float> s = Sine(20, 0.1);
    lvl.Process(s.data(), 40);                                   // 40 of 48
    lvl.SetU32(LvlRelAdjustParam::ChannelCount, 1);              // blocks of 24 samples now
    set.LinearGain = Db(1);
    lvl.Set(set);
    std::vector<float> mono(24 * 10, 0.05f);
    lvl.Process(mono.data(), ULONG(mono.size()));
    EXPECT_EQ(lvl->BlockLength(), 24u);
    EXPECT_NEAR(lvl->MakeUpLevel(), 0.11f, 1e-5f);               // 1 + 10 blocks of 0.01 dB
}

TEST(LvlRelAdjust, GetParamReturnsTheSetAndLeavesTheSpareBytes)
{
    Limiter lvl;
    LimiterSet set = kDefaultLimiterSet;
    set.FastRelease = 1;
    set.Spare = 0x1234;
    set.Reserved = 77;
    lvl.Set(set);
    unsigned char reply[40];
    std::memset(reply, 0xAB, sizeof(reply));
    ULONG length = 0;
    EXPECT_EQ(lvl->GetParam(1, reply, 36, &length), 1);
    EXPECT_EQ(length, 36u);
    LimiterSet got;
    std::memcpy(&got, reply, sizeof(got));
    EXPECT_EQ(got.LinearGain, set.LinearGain);
    EXPECT_EQ(got.Threshold, set.Threshold);
    EXPECT_EQ(got.FastRelease, 1);                                // as set, not as applied
    EXPECT_EQ(got.ReleaseRateTh, set.ReleaseRateTh);
    EXPECT_EQ(got.ClippingLevel, set.ClippingLevel);
    EXPECT_EQ(got.Spare, 0xABAB);
    EXPECT_EQ(ULONG(got.Reserved), 0xABABABABu);
    EXPECT_EQ(reply[36], 0xAB);
    EXPECT_EQ(lvl->GetParam(1, reply, 35, &length), 0);
    EXPECT_EQ(lvl->GetParam(2, reply, 36, &length), 0);
    EXPECT_EQ(lvl->SetParam(ULONG(LvlRelAdjustParam::Limiter), &set, 35), 0);   // too short: nothing read
}

TEST(LevelKernels, VectorFormsEqualTheScalarOnes)
{
    AlignedFloats data(300);
    FillNoise(data.span(), 4, 2.0f);
    for (const ULONG offset : { 0u, 1u, 3u }) {
        for (const ULONG n : { 0u, 1u, 3u, 4u, 7u, 8u, 29u, 64u, 255u }) {
            EXPECT_EQ(PeakMagnitude(data.data() + offset, n, 0.25f), scalar::PeakMagnitude(data.data() + offset, n, 0.25f))
                << offset << " " << n;
            std::vector<float> a(data.data() + offset, data.data() + offset + n);
            std::vector<float> b = a;
            ScaleOffsetClamp(a.data(), n, 1.7f, 0.01f, -0.944f, 0.944f);
            scalar::ScaleOffsetClamp(b.data(), n, 1.7f, 0.01f, -0.944f, 0.944f);
            EXPECT_EQ(a, b) << offset << " " << n;
        }
    }
}
