#include "effects/dsp/rate_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../support/signal.h"
#include "tone_measure.h"

namespace {

constexpr ULONG kHostRates[] = { 48000, 96000, 192000, 44100 };

using InFn = ULONG (*)(RateAdapter&, const float*, ULONG, float*);

RateAdapter MakeInput(LONG stride, LONG mode, ULONG hostRate)
{
    RateAdapter a {};
    a.Init(stride, mode, hostRate, kModuleRate);
    return a;
}

RateAdapter MakeOutput(LONG channels, ULONG hostRate)
{
    RateAdapter a {};
    a.Init(channels, 0, kModuleRate, hostRate);
    return a;
}

bool SameState(const RateAdapter& a, const RateAdapter& b) { return a.phase == b.phase && a.index == b.index; }

// Random frame counts, odd ones included, that add up to total.
std::vector<ULONG> RandomCuts(ULONG total, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<ULONG> cuts;
    for (ULONG left = total; left > 0;) {
        const ULONG n = std::min(left, std::uniform_int_distribution<ULONG>(0, 37)(random));
        cuts.push_back(n);
        left -= n;
    }
    return cuts;
}

}  // namespace

// One call or many calls of random sizes give the same module samples, and the count operation, run with
// the same cuts on a twin, reports what each call produced and keeps phase and index with it.
TEST(RateAdapter, InputIsSplitInvariantAndTheCountAgrees)
{
    constexpr LONG kStride = 3;
    constexpr ULONG kFrames = 2000;
    std::vector<float> host(kFrames * kStride);
    FillNoise(host, 17);
    for (const ULONG rate : kHostRates) {
        const RateAdapterOps& ops = RateAdapterOpsFor(rate);
        for (const InFn in : { ops.inPick, ops.inMix }) {
            if (in == nullptr) {
                continue;                                   // 192 kHz has no picking form
            }
            RateAdapter whole = MakeInput(kStride, in == ops.inMix ? kMixAverage : 1, rate);
            std::vector<float> expected(kFrames * 2, -9.0f);
            const ULONG made = in(whole, host.data(), kFrames * kStride, expected.data());
            EXPECT_EQ(made, rate == 44100 ? 2176u : kFrames * 48000 / rate) << rate;   // 2000 x 160 / 147 = 2176.9

            RateAdapter split = MakeInput(kStride, in == ops.inMix ? kMixAverage : 1, rate);
            RateAdapter counter = split;
            std::vector<float> got(kFrames * 2, -9.0f);
            ULONG at = 0;
            ULONG produced = 0;
            for (const ULONG n : RandomCuts(kFrames, rate)) {
                // A count with a partial frame at the end counts whole frames only.
                const ULONG words = n * kStride + (n % 2 == 1 ? 1 : 0);
                const ULONG now = in(split, host.data() + at * kStride, words, got.data() + produced);
                ASSERT_EQ(ops.count(counter, words), now) << rate << " at frame " << at;
                ASSERT_TRUE(SameState(split, counter)) << rate << " at frame " << at;
                at += n;
                produced += now;
            }
            EXPECT_EQ(produced, made) << rate;
            for (ULONG i = 0; i < made; ++i) {
                ASSERT_EQ(got[i], expected[i]) << rate << " sample " << i;
            }
        }
    }
}

TEST(RateAdapter, OutputIsSplitInvariantAndStepsAgree)
{
    constexpr LONG kChannels = 2;
    constexpr ULONG kFrames = 3000;
    constexpr ULONG kSamples = 4000;                 // enough for 3000 frames at every rate
    std::vector<float> module(kSamples);
    FillNoise(module, 4);
    for (const ULONG rate : kHostRates) {
        const RateAdapterOps& ops = RateAdapterOpsFor(rate);
        RateAdapter whole = MakeOutput(kChannels, rate);
        std::vector<float> expected(kFrames * kChannels, -9.0f);
        ULONG written = 0;
        const ULONG used = ops.outSet(whole, module.data(), kSamples, kFrames * kChannels, expected.data(), &written);
        EXPECT_EQ(written, kFrames) << rate;
        EXPECT_EQ(used, rate == 44100 ? 3266u : kFrames * 48000 / rate) << rate;   // 3000 x 160 / 147 = 3265.3

        RateAdapter split = MakeOutput(kChannels, rate);
        RateAdapter stepper = split;
        std::vector<float> got(kFrames * kChannels, -9.0f);
        ULONG at = 0;
        ULONG taken = 0;
        for (const ULONG n : RandomCuts(kFrames, rate + 1)) {
            ULONG frames = 0;
            const ULONG now = ops.outSet(split, module.data() + taken, kSamples - taken, n * kChannels,
                                         got.data() + at * kChannels, &frames);
            ULONG stepped = 0;
            ASSERT_EQ(ops.outSkip(stepper, kSamples - taken, n * kChannels, &stepped), now) << rate << " at " << at;
            ASSERT_EQ(frames, n);
            ASSERT_EQ(stepped, n);
            ASSERT_EQ(split.phase, stepper.phase) << rate << " at " << at;
            at += n;
            taken += now;
        }
        EXPECT_EQ(taken, used) << rate;
        EXPECT_EQ(got, expected) << rate;
    }
}

TEST(RateAdapter, OutputWritesOrAddsTheSameValueToEveryChannel)
{
    constexpr LONG kChannels = 3;
    std::vector<float> module(64);
    FillNoise(module, 9);
    for (const ULONG rate : kHostRates) {
        const RateAdapterOps& ops = RateAdapterOpsFor(rate);
        RateAdapter setter = MakeOutput(kChannels, rate);
        RateAdapter adder = MakeOutput(kChannels, rate);
        constexpr ULONG kHostFrames = 50;
        std::vector<float> set(kHostFrames * kChannels, -9.0f);
        std::vector<float> added(kHostFrames * kChannels, 1.0f);
        ops.outSet(setter, module.data(), 64, kHostFrames * kChannels, set.data(), nullptr);
        ops.outAdd(adder, module.data(), 64, kHostFrames * kChannels, added.data(), nullptr);
        for (ULONG f = 0; f < kHostFrames; ++f) {
            for (LONG c = 0; c < kChannels; ++c) {
                ASSERT_EQ(set[f * kChannels + c], set[f * kChannels]) << rate << " frame " << f;
                ASSERT_EQ(added[f * kChannels + c], 1.0f + set[f * kChannels]) << rate << " frame " << f;
            }
        }
    }
}

// Output adapters never read past the module samples they are given, whatever the host count asks.
TEST(RateAdapter, OutputStopsWhenTheModuleSamplesRunOut)
{
    for (const ULONG rate : kHostRates) {
        const RateAdapterOps& ops = RateAdapterOpsFor(rate);
        RateAdapter a = MakeOutput(2, rate);
        std::vector<float> module(10, 0.5f);
        std::vector<float> host(400 * 2, -9.0f);
        ULONG written = 0;
        EXPECT_EQ(ops.outSet(a, module.data(), 10, ULONG(host.size()), host.data(), &written), 10u) << rate;
        const ULONG perSample = rate == 44100 ? 0 : rate / 48000;
        if (perSample != 0) {
            EXPECT_EQ(written, 10 * perSample) << rate;
        }
        EXPECT_LT(written, 400u);
        EXPECT_EQ(host[written * 2], -9.0f) << rate;
    }
}

TEST(RateAdapter, MixModes)
{
    const float frame[] = { 0.8f, 0.2f, 5.0f };
    struct Case { LONG mode; float expected; };
    const Case cases[] = { { kMixFirst, 0.8f }, { kMixAverage, 0.5f }, { 0, 0.3f }, { 3, 0.3f }, { -1, 0.3f } };
    for (const Case& c : cases) {
        RateAdapter a = MakeInput(3, c.mode, 48000);
        float out = 0.0f;
        EXPECT_EQ(AdaptIn48Mix(a, frame, 3, &out), 1u);
        EXPECT_FLOAT_EQ(out, c.expected) << c.mode;
    }
}

TEST(RateAdapter, PickingTakesTheFirstWordAndStepsItsOutputByTheModeWord)
{
    std::vector<float> host(40 * 2);
    FillNoise(host, 2);
    RateAdapter a = MakeInput(2, 3, 48000);
    std::vector<float> out(40 * 3, -9.0f);
    EXPECT_EQ(AdaptIn48Pick(a, host.data(), 80, out.data()), 40u);
    for (ULONG i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], i % 3 == 0 ? host[2 * (i / 3)] : -9.0f) << i;
    }
    // 96 kHz: one output per pair of frames, stepped the same way, from the first words only.
    RateAdapter pick96 = MakeInput(2, 2, 96000);
    RateAdapter mix96 = MakeInput(2, kMixFirst, 96000);
    std::vector<float> picked(40, -9.0f);
    std::vector<float> mixed(40, -9.0f);
    EXPECT_EQ(AdaptIn96Pick(pick96, host.data(), 80, picked.data()), 20u);
    EXPECT_EQ(AdaptIn96Mix(mix96, host.data(), 80, mixed.data()), 20u);
    for (ULONG i = 0; i < 20; ++i) {
        EXPECT_EQ(picked[2 * i], mixed[i]) << i;
        EXPECT_EQ(picked[2 * i + 1], -9.0f) << i;
    }
}

// The carry of 96 kHz and the group position of 192 kHz after calls cut inside a pair or a group.
TEST(RateAdapter, CarryAndGroupPositionSurviveACut)
{
    std::vector<float> host(16, 0.25f);
    std::vector<float> out(16);
    RateAdapter in96 = MakeInput(1, kMixFirst, 96000);
    EXPECT_EQ(AdaptIn96Mix(in96, host.data(), 3, out.data()), 2u);
    EXPECT_EQ(in96.phase, 1);
    EXPECT_EQ(AdaptIn96Mix(in96, host.data(), 1, out.data()), 0u);     // the second of the pair
    EXPECT_EQ(in96.phase, 0);

    RateAdapter in192 = MakeInput(1, kMixFirst, 192000);
    EXPECT_EQ(AdaptIn192Mix(in192, host.data(), 5, out.data()), 2u);
    EXPECT_EQ(in192.phase, 1);
    EXPECT_EQ(AdaptIn192Mix(in192, host.data(), 3, out.data()), 0u);   // the rest of the group
    EXPECT_EQ(AdaptIn192Mix(in192, host.data(), 1, out.data()), 1u);

    std::vector<float> frames(16);
    RateAdapter out96 = MakeOutput(1, 96000);
    EXPECT_EQ(AdaptOut96Set(out96, host.data(), 8, 3, frames.data(), nullptr), 2u);
    EXPECT_EQ(out96.phase, 1);
    RateAdapter out192 = MakeOutput(1, 192000);
    EXPECT_EQ(AdaptOut192Set(out192, host.data(), 8, 6, frames.data(), nullptr), 2u);
    EXPECT_EQ(out192.phase, 2);
}

TEST(RateAdapter, InitPhaseAndRowsByHostRate)
{
    struct Case { ULONG in, out; LONG phase; };
    const Case cases[] = {
        { 44100, 48000, 307 }, { 22050, 48000, 307 }, { 48000, 44100, 293 }, { 48000, 32000, 293 },
        { 48000, 48000, 0 }, { 96000, 48000, 0 }, { 48000, 192000, 0 },
    };
    for (const Case& c : cases) {
        RateAdapter a {};
        a.history[5] = 1.0f;
        a.index = 4;
        a.Init(2, 1, c.in, c.out);
        EXPECT_EQ(a.phase, c.phase) << c.in << " -> " << c.out;
        EXPECT_EQ(a.index, 0);
        EXPECT_EQ(a.history[5], 0.0f);
    }
    EXPECT_EQ(RateAdapterOpsFor(22050).inMix, &AdaptIn44Mix);
    EXPECT_EQ(RateAdapterOpsFor(44100).outSet, &AdaptOut44Set);
    EXPECT_EQ(RateAdapterOpsFor(96000).count, &CountIn96);
    EXPECT_EQ(RateAdapterOpsFor(192000).inPick, nullptr);
}

// A stride of 0 produces and consumes nothing and leaves buffers and state alone.
TEST(RateAdapter, ZeroStrideDoesNothing)
{
    std::vector<float> host(64, 0.5f);
    std::vector<float> module(64, 0.25f);
    for (const ULONG rate : kHostRates) {
        const RateAdapterOps& ops = RateAdapterOpsFor(rate);
        RateAdapter a = MakeInput(0, kMixAverage, rate);
        const RateAdapter before = a;
        std::vector<float> out(64, -9.0f);
        if (ops.inPick != nullptr) {
            EXPECT_EQ(ops.inPick(a, host.data(), 64, out.data()), 0u) << rate;
        }
        EXPECT_EQ(ops.inMix(a, host.data(), 64, out.data()), 0u) << rate;
        EXPECT_EQ(ops.count(a, 64), 0u) << rate;
        ULONG written = 99;
        EXPECT_EQ(ops.outSet(a, module.data(), 64, 64, out.data(), &written), 0u) << rate;
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(ops.outAdd(a, module.data(), 64, 64, out.data(), nullptr), 0u) << rate;
        EXPECT_EQ(ops.outSkip(a, 64, 64, nullptr), 0u) << rate;
        EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0) << rate;
        EXPECT_EQ(out, std::vector<float>(64, -9.0f)) << rate;
    }
}

// The fixed filters keep the voice band: tones up to 8 kHz come through at their level in both directions.
TEST(RateAdapter, FixedRateFiltersPassTheVoiceBand)
{
    constexpr double kAmplitude = 0.5;
    for (const ULONG rate : { 96000u, 192000u }) {
        const RateAdapterOps& ops = RateAdapterOpsFor(rate);
        for (const uint32_t hz : { 1000u, 5000u, 8000u }) {
            std::vector<float> host(rate * 2);
            for (ULONG n = 0; n < host.size(); ++n) {
                host[n] = float(kAmplitude * std::sin(2.0 * tone::kPi * double((uint64_t(hz) * n) % rate) / rate));
            }
            RateAdapter in = MakeInput(1, kMixFirst, rate);
            std::vector<float> module(96000);
            ASSERT_EQ(ops.inMix(in, host.data(), ULONG(host.size()), module.data()), 96000u);
            EXPECT_NEAR(tone::Db(tone::Amplitude(module.data(), 1, 48000, hz, 48000) / kAmplitude), 0.0, 0.25)
                << rate << " in " << hz;

            RateAdapter out = MakeOutput(1, rate);
            std::vector<float> back(rate * 2);
            ASSERT_EQ(ops.outSet(out, module.data() + 48000, 48000, rate, back.data(), nullptr), 48000u);
            EXPECT_NEAR(tone::Db(tone::Amplitude(back.data(), 1, 0, hz, rate) / kAmplitude), 0.0, 0.5)
                << rate << " out " << hz;
        }
    }
}

// Above the voice band the decimating filters act as their taps say: a tone's alias comes out at the
// level of the filter's response there, evaluated here in double from the taps.
TEST(RateAdapter, FixedRateDecimatorsRejectAsTheirTapsSay)
{
    struct Case { ULONG rate; std::vector<double> taps; uint32_t hz; };
    const Case cases[] = {
        { 96000, { 0.0082985675, 0, -0.055148333, 0, 0.29690728, 0.5, 0.29690728, 0, -0.055148333, 0, 0.0082985675 }, 40000 },
        { 96000, { 0.0082985675, 0, -0.055148333, 0, 0.29690728, 0.5, 0.29690728, 0, -0.055148333, 0, 0.0082985675 }, 31000 },
        { 192000, { -0.06602625, 0.06705858, 0.19661652, 0.30378112, 0.30378112, 0.19661652, 0.06705858, -0.06602625 }, 41000 },
        { 192000, { -0.06602625, 0.06705858, 0.19661652, 0.30378112, 0.30378112, 0.19661652, 0.06705858, -0.06602625 }, 90000 },
    };
    constexpr double kAmplitude = 0.5;
    for (const Case& c : cases) {
        double re = 0.0;
        double im = 0.0;
        for (size_t k = 0; k < c.taps.size(); ++k) {
            re += c.taps[k] * std::cos(2.0 * tone::kPi * c.hz * double(k) / c.rate);
            im += c.taps[k] * std::sin(2.0 * tone::kPi * c.hz * double(k) / c.rate);
        }
        const double expectedDb = tone::Db(std::sqrt(re * re + im * im));
        std::vector<float> host(c.rate * 2);
        for (ULONG n = 0; n < host.size(); ++n) {
            host[n] = float(kAmplitude * std::sin(2.0 * tone::kPi * double((uint64_t(c.hz) * n) % c.rate) / c.rate));
        }
        RateAdapter in = MakeInput(1, kMixFirst, c.rate);
        std::vector<float> module(96000);
        ASSERT_EQ(RateAdapterOpsFor(c.rate).inMix(in, host.data(), ULONG(host.size()), module.data()), 96000u);
        const uint32_t alias = c.hz % 48000 < 24000 ? c.hz % 48000 : 48000 - c.hz % 48000;
        EXPECT_NEAR(tone::Db(tone::Amplitude(module.data(), 1, 48000, alias, 48000) / kAmplitude), expectedDb, 0.1)
            << c.rate << " tone " << c.hz;
    }
}
