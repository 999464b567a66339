// The converter over the rate pairs its callers use: stage choice, exact frame ratios, DC gain, tone
// level and frequency, rejection, split-call invariance and complete consumption of the input.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "../support/resampler_quality.h"
#include "../support/signal.h"
#include "../support/src_converter.h"
#include "effects/dsp/cpu_features.h"

namespace {

using Kind = SrcStageKind;

struct RateCase {
    ULONG in;
    ULONG out;
    Kind kind1;
    SrcSet set1;
    Kind kind2;
    SrcSet set2;
    double passbandHz;
    double rejectionDb;        // strongest product inside the passband
    double tonesUpToHz = 0;    // tones of the rejection check: up to the input Nyquist unless set
};

constexpr SrcSet kNone = SrcSet::Count;
constexpr double kFractionalRejection = 50.0;

const RateCase kRateCases[] = {
    { 48000, 48000, Kind::None, kNone, Kind::None, kNone, 20000, 140 },
    { 44100, 48000, Kind::Up, SrcSet::Up160x32, Kind::None, kNone, 20000, SrcDesign(SrcSet::Up160x32).rejectionDb },
    // Content between 20 and 24 kHz lands at 16-20 kHz with the transition's attenuation only.
    { 48000, 44100, Kind::Down, SrcSet::Up147x32, Kind::None, kNone, 20000, SrcDesign(SrcSet::Up147x32).rejectionDb, 20000 },
    { 48000, 96000, Kind::Up, SrcSet::Up160x32, Kind::None, kNone, 20000, 120 },
    { 48000, 192000, Kind::Up, SrcSet::Up160x32, Kind::Up, SrcSet::Up4x8, 20000, 120 },
    { 44100, 96000, Kind::Up, SrcSet::Up160x32, Kind::Up, SrcSet::Up160x32, 12000, SrcDesign(SrcSet::Up160x32).rejectionDb },
    { 44100, 192000, Kind::Up, SrcSet::Up160x32, Kind::Up, SrcSet::Up160x32, 12000, SrcDesign(SrcSet::Up160x32).rejectionDb },
    { 96000, 48000, Kind::Down, SrcSet::Down2x64, Kind::None, kNone, 20000, SrcDesign(SrcSet::Down2x64).rejectionDb },
    { 192000, 48000, Kind::Down, SrcSet::Down2x16, Kind::Down, SrcSet::Down2x64, 20000, SrcDesign(SrcSet::Down2x16).rejectionDb },
    { 48000, 32000, Kind::Fractional, SrcSet::Fractional4096x16, Kind::Down, SrcSet::Down2x64, 13000, kFractionalRejection },
    { 48000, 16000, Kind::Down, SrcSet::Down3x96, Kind::None, kNone, 6500, SrcDesign(SrcSet::Down3x96).rejectionDb },
    { 192000, 16000, Kind::Down, SrcSet::Down4x32, Kind::Down, SrcSet::Down3x96, 6500, SrcDesign(SrcSet::Down4x32).rejectionDb },
    { 96000, 44100, Kind::Down, SrcSet::Up147x32, Kind::Down, SrcSet::Down2x64, 18000, SrcDesign(SrcSet::Down2x64).rejectionDb },
    { 16000, 48000, Kind::Up, SrcSet::Up147x32, Kind::None, kNone, 6500, SrcDesign(SrcSet::Up147x32).rejectionDb },
    { 8000, 48000, Kind::Up, SrcSet::Up147x32, Kind::Up, SrcSet::Up4x8, 3250, SrcDesign(SrcSet::Up4x8).rejectionDb },
};

SrcFormat Stereo(ULONG in, ULONG out)
{
    return { .inputRate = in, .inputChannels = 2, .inputStride = 2, .outputRate = out, .outputChannels = 2, .outputStride = 2 };
}

std::string Name(const RateCase& c) { return std::to_string(c.in) + " -> " + std::to_string(c.out); }

// Channel 0 a constant, channel 1 a 1 kHz tone, both 0.5.
std::vector<float> DcAndTone(ULONG rate, size_t frames)
{
    std::vector<float> x(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        x[2 * i] = 0.5f;
        x[2 * i + 1] = float(0.5 * std::sin(2.0 * quality::kPi * 1000.0 * double(i) / rate));
    }
    return x;
}

std::vector<float> Channel(const std::vector<float>& x, size_t channel, size_t channels)
{
    std::vector<float> y;
    for (size_t i = channel; i < x.size(); i += channels) {
        y.push_back(x[i]);
    }
    return y;
}

TEST(SrcRatePairs, ChoosesTheStagesOfTheRatio)
{
    for (const RateCase& c : kRateCases) {
        SrcConverter src(Stereo(c.in, c.out));
        ASSERT_TRUE(src.Accepted()) << Name(c);
        const SrcStagesView view = src->Stages();
        EXPECT_EQ(view.resampling, c.in != c.out) << Name(c);
        EXPECT_EQ(view.stage[0].kind, c.kind1) << Name(c);
        EXPECT_EQ(view.stage[1].kind, c.kind2) << Name(c);
        if (c.kind1 != Kind::None) {
            EXPECT_EQ(view.stage[0].set, c.set1) << Name(c);
        }
        if (c.kind2 != Kind::None) {
            EXPECT_EQ(view.stage[1].set, c.set2) << Name(c);
        }
    }
}

// In blocks of the reduced ratio's input frames, every call makes exactly the reduced output frames once
// the FIFOs are primed, takes all of its input, and the output has unity DC gain and the tone's level.
TEST(SrcRatePairs, SteadyStateRatioDcGainAndToneLevel)
{
    for (const RateCase& c : kRateCases) {
        SrcConverter src(Stereo(c.in, c.out));
        const ULONG g = std::gcd(c.in, c.out);
        const ULONG blockIn = c.in / g, blockOut = c.out / g;
        const size_t blocks = std::max<size_t>(size_t(0.25 * c.in / blockIn), 40);
        const std::vector<float> input = DcAndTone(c.in, blocks * blockIn);
        std::vector<float> output;
        for (size_t b = 0; b < blocks; ++b) {
            const ULONG offered = 2 * blockIn;
            std::vector<float> out(2 * (blockOut + 64));
            ULONG in = offered, produced = ULONG(out.size());
            src->Process(input.data() + b * offered, &in, out.data(), &produced);
            ASSERT_EQ(in, offered) << Name(c) << " block " << b;
            if (b >= 20 && b * blockIn > 1024) {
                ASSERT_EQ(produced, 2 * blockOut) << Name(c) << " block " << b;
            }
            output.insert(output.end(), out.begin(), out.begin() + produced);
        }
        const std::vector<float> dc = Channel(output, 0, 2), tone = Channel(output, 1, 2);
        const size_t settle = dc.size() / 4;
        for (size_t i = settle; i < dc.size(); ++i) {
            ASSERT_NEAR(dc[i], 0.5f, 2e-5f) << Name(c) << " frame " << i;
        }
        const double level = quality::ToneAmplitude(tone, settle, tone.size() - settle, 1000.0, c.out);
        EXPECT_NEAR(quality::Db(level / 0.5), 0.0, 0.02) << Name(c);
    }
}

// Both kernel forms the converter can run; the widest is the default.
const DspVectorSet kVectorSets[] = { DspVectorSet::Sse, DspVectorSet::Widest };

const char* SetName(DspVectorSet set) { return set == DspVectorSet::Sse ? "SSE" : "widest"; }

// Any split of the input into calls gives the same output, sample for sample, with either kernel form.
TEST(SrcRatePairs, OutputDoesNotDependOnCallSizes)
{
    for (DspVectorSet set : kVectorSets) {
        SetDspVectorSet(set);
        for (const RateCase& c : kRateCases) {
            std::vector<float> input(2 * size_t(c.in / 10));
            FillNoise(input, 11, 0.5f);
            SrcConverter whole(Stereo(c.in, c.out));
            SrcConverter pieces(Stereo(c.in, c.out));
            bool consumed = false;
            const std::vector<float> a = whole.Stream(input, { ULONG(input.size()) });
            const std::vector<float> b = pieces.Stream(input, { 1, 7, 64, 65, 300, 13, 1000 }, &consumed);
            EXPECT_TRUE(consumed) << Name(c);
            ASSERT_EQ(a.size(), b.size()) << Name(c);
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i], b[i]) << SetName(set) << " " << Name(c) << " word " << i;
            }
        }
    }
    SetDspVectorSet(DspVectorSet::Widest);
}

// The kernel forms differ only in rounding: over every rate pair, with one, two and three channels (a
// pair and a single channel), their outputs agree within a few float steps.
TEST(SrcRatePairs, KernelFormsAgree)
{
    for (const RateCase& c : kRateCases) {
        for (ULONG channels = 1; channels <= 3; ++channels) {
            const SrcFormat format { .inputRate = c.in, .inputChannels = channels, .inputStride = channels,
                                     .outputRate = c.out, .outputChannels = channels, .outputStride = channels };
            std::vector<float> input(channels * size_t(c.in / 20));
            FillNoise(input, 17, 0.5f);
            std::vector<float> out[2];
            for (size_t k = 0; k < 2; ++k) {
                SetDspVectorSet(kVectorSets[k]);
                SrcConverter src(format);
                out[k] = src.Stream(input, { 1, 63, 480, 5 });
            }
            SetDspVectorSet(DspVectorSet::Widest);
            ASSERT_EQ(out[0].size(), out[1].size()) << Name(c);
            ASSERT_GT(out[0].size(), 0u) << Name(c);
            for (size_t i = 0; i < out[0].size(); ++i) {
                ASSERT_NEAR(out[0][i], out[1][i], 2e-6f) << Name(c) << ", " << channels << " channels, word " << i;
            }
        }
    }
}

// What InputFramesFor asks is exactly enough for the outputs, one frame less is not.
TEST(SrcRatePairs, InputFramesForAndOutputFramesFromAgree)
{
    for (const RateCase& c : kRateCases) {
        SrcConverter src(Stereo(c.in, c.out));
        std::vector<float> input(2 * 3000, 0.25f);
        std::vector<float> out(2 * 20000);
        for (ULONG wanted : { 1u, 5u, 64u, 200u }) {
            const ULONG needed = src->InputFramesFor(wanted);
            EXPECT_GE(src->OutputFramesFrom(needed), wanted) << Name(c) << " for " << wanted;
            if (needed > 0) {
                EXPECT_LT(src->OutputFramesFrom(needed - 1), wanted) << Name(c) << " for " << wanted;
            }
            ULONG in = 2 * needed, produced = 2 * wanted;
            src->Process(input.data(), &in, out.data(), &produced);
            EXPECT_EQ(produced, 2 * wanted) << Name(c);
            EXPECT_EQ(in, 2 * needed) << Name(c);
        }
    }
}

quality::Converter MonoConverter(ULONG in, ULONG out)
{
    return [in, out](const std::vector<float>& input) {
        SrcConverter src({ .inputRate = in, .inputChannels = 1, .inputStride = 1, .outputRate = out,
                           .outputChannels = 1, .outputStride = 1 });
        return src.Stream(input, { 480 });
    };
}

// Tones across the input band leave no product inside the passband above the design's figure.
TEST(SrcRatePairs, RejectsProductsInsideThePassband)
{
    for (const RateCase& c : kRateCases) {
        const quality::Job job { .inputRate = double(c.in), .outputRate = double(c.out), .passbandHz = c.passbandHz };
        const quality::Rejection r = quality::AliasRejection(MonoConverter(c.in, c.out), job, 9, c.tonesUpToHz);
        EXPECT_GE(r.passbandDb, c.rejectionDb) << Name(c);
    }
}

}  // namespace
