#include "effects/dsp/volume_adjust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/gain_conversion.h"
#include "../support/signal.h"

namespace {

// A module in its own zeroed state block, as its owner would hold it.
struct Module {
    std::vector<unsigned char> block = std::vector<unsigned char>(VolumeAdjust::GetStateSize() + 3);
    VolumeAdjust* m;

    explicit Module(ULONG channels = 2, ULONG rate = 48000)
    {
        // An odd block address: the module aligns itself inside the slack.
        m = AttachDspState<VolumeAdjust>(block.data() + 3, VolumeAdjust::GetStateSize());
        m->Init();
        m->SetParam(ULONG(DspParam::ChannelCount), &channels, 4);
        m->SetParam(ULONG(DspParam::SampleRate), &rate, 4);
    }
    VolumeAdjust* operator->() { return m; }
    void SetGain(ULONG slot, DbQ16 gain)
    {
        const VolumeAdjust::GainPair pair { slot, gain.value };
        EXPECT_EQ(m->SetParam(VolumeAdjust::GainPairs, &pair, sizeof(pair)), 1);
    }
};

}  // namespace

TEST(VolumeAdjust, StateBlockIsAlignedAndSized)
{
    Module module;
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(module.m) % 16, 0u);
    EXPECT_LE(reinterpret_cast<unsigned char*>(module.m) + sizeof(VolumeAdjust),
              module.block.data() + 3 + VolumeAdjust::GetStateSize());
    std::vector<unsigned char> small(sizeof(VolumeAdjust));
    EXPECT_EQ(AttachDspState<VolumeAdjust>(small.data(), ULONG(small.size())), nullptr);
    EXPECT_EQ(module->Rate(), 48000u);
    EXPECT_EQ(module->Channels(), 2u);
}

TEST(VolumeAdjust, DcBlockerDecaysPerChannelAtItsRate)
{
    struct Case { ULONG rate, channels; double pole; };
    const Case cases[] = {
        { 48000, 1, 1.0 - 1.0 / 2048 },
        { 96000, 1, 1.0 - 1.0 / 4096 },
        { 44100, 2, 1.0 - 1.0 / 2048 },
        { 48000, 4, 1.0 - 1.0 / 2048 },
    };
    for (const Case& c : cases) {
        Module module(c.channels, c.rate);
        const ULONG frames = 3000;
        AlignedFloats samples(frames * c.channels, 1.0f);
        module->Process(samples.data(), samples.data(), ULONG(samples.size()));
        for (ULONG f = 0; f < frames; f += 97) {
            for (ULONG ch = 0; ch < c.channels; ++ch) {
                // One float rounding per frame of recursion.
                ASSERT_NEAR(samples[f * c.channels + ch], std::pow(c.pole, double(f)), 1e-6 + 1e-7 * f)
                    << c.rate << " Hz, " << c.channels << " channels, frame " << f;
            }
        }
    }
}

TEST(VolumeAdjust, InputBeyondTwoToTheTwentyFourRestartsTheBlocker)
{
    const float a = 1.0f - 1.0f / 2048.0f;
    struct Case { float spike; bool restarts; };
    const Case cases[] = { { 33554432.0f, true }, { -33554432.0f, true }, { 16777216.0f, false } };
    for (const Case& c : cases) {
        Module module(1);
        float x[] = { 1.0f, 1.0f, c.spike, 5.0f, 5.0f };
        module->Process(x, x, 5);
        EXPECT_EQ(x[0], 1.0f);
        EXPECT_EQ(x[1], a);
        EXPECT_EQ(x[2], a * a + (c.spike - 1.0f)) << "the spike itself goes through the filter";
        if (c.restarts) {
            EXPECT_EQ(x[3], 5.0f) << c.spike;
            EXPECT_EQ(x[4], 5.0f * a) << c.spike;
        } else {
            EXPECT_NE(x[3], 5.0f) << c.spike;
        }
    }
}

TEST(VolumeAdjust, GainPatternFollowsTheChannelCount)
{
    const DbQ16 g[4] = { Decibels(0), Decibels(-6), Decibels(-12), Decibels(-18) };
    struct Case { ULONG channels; ULONG slots[4]; };
    const Case cases[] = {
        { 1, { 0, 0, 0, 0 } },
        { 2, { 0, 1, 0, 1 } },
        { 3, { 0, 1, 0, 1 } },
        { 4, { 0, 1, 2, 3 } },
    };
    for (const Case& c : cases) {
        Module module(c.channels);
        for (ULONG s = 0; s < 4; ++s) {
            module.SetGain(s, g[s]);
        }
        for (ULONG i = 0; i < 8; ++i) {
            EXPECT_EQ(module->PatternGain(i), DbQ16ToGain(g[c.slots[i % 4]], GainScale::Amplitude))
                << c.channels << " channels, pattern slot " << i;
        }
        // The first frame passes the blocker unchanged, so it shows the gains of the channels. Three
        // channels share blocker slots and have no such frame.
        if (c.channels == 3) {
            continue;
        }
        AlignedFloats frame(8, 1.0f);
        module->Process(frame.data(), frame.data(), c.channels);
        for (ULONG i = 0; i < c.channels; ++i) {
            EXPECT_EQ(frame[i], DbQ16ToGain(g[c.slots[i]], GainScale::Amplitude)) << c.channels << " channels, sample " << i;
        }
    }
}

TEST(VolumeAdjust, SetParamChecksIdsLengthsAndRanges)
{
    Module module(2);
    ULONG value = 0;
    EXPECT_EQ(module->SetParam(7, &value, 4), 0);
    EXPECT_EQ(module->SetParam(ULONG(DspParam::ChannelCount), &value, 4), 1);
    EXPECT_EQ(module->Channels(), 2u) << "0 channels refused";
    value = 5;
    module->SetParam(ULONG(DspParam::ChannelCount), &value, 4);
    EXPECT_EQ(module->Channels(), 2u) << "more than 4 refused";
    value = 4;
    module->SetParam(ULONG(DspParam::ChannelCount), &value, 2);
    EXPECT_EQ(module->Channels(), 2u) << "short data not read";

    // Pairs: slots beyond 3 are ignored, a trailing partial pair is not read.
    const LONG pairs[] = { 2, -6 * 65536, 9, -20 * 65536, 1, -3 * 65536, 0 };
    EXPECT_EQ(module->SetParam(VolumeAdjust::GainPairs, pairs, 28), 1);
    EXPECT_EQ(module->SlotGain(2), Decibels(-6));
    EXPECT_EQ(module->SlotGain(1), Decibels(-3));
    EXPECT_EQ(module->SlotGain(0), kDbQ16Unity);
    EXPECT_EQ(module->SlotGain(3), kDbQ16Unity);

    // Pipes: the hook fills nothing, so the handles stay null and no command is applied.
    for (const ULONG pipes : { 1u, 250u, 0u }) {
        EXPECT_EQ(module->SetParam(ULONG(DspParam::DebugPipes), &pipes, 4), 1);
        for (ULONG i = 0; i < 4; ++i) {
            EXPECT_EQ(module->PipeHandle(i), nullptr);
        }
    }
    EXPECT_EQ(module->SlotGain(1), Decibels(-3));
    EXPECT_EQ(module->Channels(), 2u);
}

TEST(VolumeAdjust, VectorProcessEqualsScalarBitForBit)
{
    for (const ULONG channels : { 1u, 2u, 3u, 4u }) {
        Module vec(channels);
        Module ref(channels);
        for (ULONG s = 0; s < 4; ++s) {
            vec.SetGain(s, Decibels(-LONG(s) * 5 - 1));
            ref.SetGain(s, Decibels(-LONG(s) * 5 - 1));
        }
        // Calls of every length mod 4, so the phase and the blocker state carry across calls.
        AlignedFloats input(2000);
        FillNoise(input.span(), channels, 1.0f);
        input[101] = 3e7f;
        input[402] = -5e7f;
        AlignedFloats a(2000), b(2000);
        ULONG at = 0;
        for (ULONG length = 0; at + length <= input.size(); length = (length + 7) % 41) {
            vec->Process(input.data() + at, a.data() + at, length);
            ref->ProcessScalar(input.data() + at, b.data() + at, length);
            at += length;
        }
        for (ULONG i = 0; i < at; ++i) {
            ASSERT_EQ(a[i], b[i]) << channels << " channels, sample " << i;
        }
    }
}

TEST(VolumeAdjust, ProcessFlushesDenormalsAndRestoresTheCallersMode)
{
#if QHDA_HAS_MXCSR
    const ULONG caller = _mm_getcsr();
    _mm_setcsr(0x1F80);                        // flush and denormals-are-zero off
    Module module(1);
    AlignedFloats tail(200000, 0.0f);
    tail[0] = 1.0f;
    module->Process(tail.data(), tail.data(), ULONG(tail.size()));
    const ULONG after = _mm_getcsr();
    _mm_setcsr(caller);
    EXPECT_EQ(after & FpModeGuard::kModeBits, 0x1F80u & FpModeGuard::kModeBits);
    // a^n falls below the smallest normal float near n = 178000; flushed, it is exactly 0 after that.
    EXPECT_EQ(tail[199999], -0.0f);
    EXPECT_EQ(std::fpclassify(tail[199999]), FP_ZERO);
    EXPECT_EQ(std::fpclassify(tail[150000]), FP_NORMAL);
#else
    GTEST_SKIP() << "no SSE control register";
#endif
}
