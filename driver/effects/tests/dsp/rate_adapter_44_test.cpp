#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/dsp/rate_adapter.h"
#include "effects/dsp/rate_adapter_tables.h"
#include "tone_measure.h"

namespace {

RateAdapter Interpolator()
{
    RateAdapter a {};
    a.Init(2, kMixFirst, 44100, kModuleRate);
    return a;
}

RateAdapter Decimator()
{
    RateAdapter a {};
    a.Init(1, 0, kModuleRate, 44100);
    return a;
}

// Response of a kernel table taken as one prototype at the common rate (row r, window sample i sits
// (4.5 - i) - (centre - r) / phases input periods from the kernel's middle), normalised to 1 at DC.
template <ULONG Phases>
double KernelResponse(const float (&rows)[Phases][kAdapt44Taps], double centre, double inputRate, double hz)
{
    double sum = 0.0;
    for (ULONG r = 0; r < Phases; ++r) {
        for (ULONG i = 0; i < kAdapt44Taps; ++i) {
            const double t = (4.5 - i) - (centre - r) / Phases;
            sum += rows[r][i] * std::cos(2.0 * tone::kPi * hz * t / inputRate);
        }
    }
    return sum / Phases;
}

struct KernelCheck {
    double passRippleDb;
    double rejectionDb;
};

// Passband 0-8 kHz, stopbands m x outputRate +- 8 kHz up to half the common rate, on a 25 Hz grid.
template <ULONG Phases>
KernelCheck CheckKernel(const float (&rows)[Phases][kAdapt44Taps], double centre, double inputRate, double outputRate)
{
    KernelCheck check { 0.0, 1000.0 };
    for (double f = 0.0; f <= kAdapt44PassbandHz; f += 25.0) {
        check.passRippleDb = std::max(check.passRippleDb, std::fabs(tone::Db(KernelResponse(rows, centre, inputRate, f))));
    }
    const double nyquist = Phases * inputRate / 2.0;
    for (int m = 1; m * outputRate - 8000.0 < nyquist; ++m) {
        for (double f = m * outputRate - 8000.0; f <= m * outputRate + 8000.0 && f < nyquist; f += 25.0) {
            const double level = -tone::Db(std::fabs(KernelResponse(rows, centre, inputRate, f)));
            check.rejectionDb = std::min(check.rejectionDb, level);
        }
    }
    return check;
}

}  // namespace

TEST(RateAdapter44, InterpolatorCountsAndPhase)
{
    RateAdapter a = Interpolator();
    RateAdapter counter = Interpolator();
    std::vector<float> host(147 * 2, 0.1f);
    std::vector<float> out(200);
    // The first extra sample comes out just before the thirteenth frame is taken.
    EXPECT_EQ(AdaptIn44Mix(a, host.data(), 12 * 2, out.data()), 12u);
    EXPECT_EQ(AdaptIn44Mix(a, host.data(), 1 * 2, out.data()), 2u);
    EXPECT_EQ(AdaptIn44Mix(a, host.data(), 134 * 2, out.data()), 145u);
    EXPECT_EQ(a.phase, 160);
    EXPECT_EQ(a.Frames441(160), 147u);                 // the host frames of one period of module samples
    EXPECT_EQ(Interpolator().Frames441(159), 147u);
    EXPECT_EQ(CountIn44(counter, 147 * 2), 159u);
    EXPECT_EQ(counter.phase, 160);
    for (int period = 0; period < 5; ++period) {
        EXPECT_EQ(AdaptIn44Mix(a, host.data(), 147 * 2, out.data()), 160u) << period;
        EXPECT_EQ(a.phase, 160) << period;
        EXPECT_EQ(CountIn44(counter, 147 * 2), 160u) << period;
    }
    EXPECT_EQ(a.index, counter.index);
}

TEST(RateAdapter44, DecimatorGives147FramesPer160Samples)
{
    RateAdapter a = Decimator();
    std::vector<float> module(160, 0.1f);
    std::vector<float> host(200);
    for (int period = 0; period < 6; ++period) {
        ULONG written = 0;
        EXPECT_EQ(AdaptOut44Add(a, module.data(), 160, ULONG(host.size()), host.data(), &written), 160u);
        EXPECT_EQ(written, 147u) << period;
    }
}

TEST(RateAdapter44, KernelsHaveTheirShapeAndMeetTheDesignNote)
{
    for (const auto* rows : { &kAdaptIn44Rows[0], &kAdaptOut44Rows[0] }) {
        const ULONG phases = rows == &kAdaptIn44Rows[0] ? kAdaptIn44Phases : kAdaptOut44Phases;
        for (ULONG r = 0; r < phases; ++r) {
            EXPECT_EQ(rows[r][0], 0.0f) << r;
            EXPECT_EQ(rows[r][1], 0.0f) << r;
            double sum = 0.0;
            for (ULONG i = 0; i < kAdapt44Taps; ++i) {
                sum += rows[r][i];
            }
            EXPECT_NEAR(sum, 1.0, 0.001) << r;
        }
    }
    for (ULONG i = 2; i < kAdapt44Taps; ++i) {
        EXPECT_NEAR(kAdaptOut44Rows[73][i], kAdaptOut44Rows[73][kAdapt44Taps + 1 - i], 1e-6) << i;
    }

    const KernelCheck up = CheckKernel(kAdaptIn44Rows, 79.5, 44100.0, 48000.0);
    EXPECT_LE(up.passRippleDb, kAdapt44PassbandRippleDb);
    EXPECT_GE(up.rejectionDb, kAdaptIn44RejectionDb);
    const KernelCheck down = CheckKernel(kAdaptOut44Rows, 73.0, 48000.0, 44100.0);
    EXPECT_LE(down.passRippleDb, kAdapt44PassbandRippleDb);
    EXPECT_GE(down.rejectionDb, kAdaptOut44RejectionDb);
}

// Tones through the adapters: the tone keeps its level, and what folds into 0-8 kHz stays below the
// stated rejection. A 44.1 kHz tone at f has images at 44.1 k -+ f, heard at 48 k - (44.1 k -+ f);
// a 48 kHz tone has aliases at 48 k -+ f, heard at (48 k -+ f) - 44.1 k.
TEST(RateAdapter44, TonesPassFlatAndImagesStayBelowTheRejection)
{
    constexpr double kAmplitude = 0.5;
    struct Case { uint32_t hz; uint32_t image1; uint32_t image2; };
    const Case upCases[] = { { 1000, 4900, 2900 }, { 3000, 6900, 900 }, { 6000, 2100, 0 } };
    for (const Case& c : upCases) {
        constexpr ULONG kIn = 44100 * 2;
        std::vector<float> host(kIn * 2);
        for (ULONG n = 0; n < kIn; ++n) {
            host[2 * n] = float(kAmplitude * std::sin(2.0 * tone::kPi * double((uint64_t(c.hz) * n) % 44100) / 44100.0));
            host[2 * n + 1] = -5.0f;                          // mix mode 1 ignores the second channel
        }
        RateAdapter a = Interpolator();
        std::vector<float> out(kIn * 2);
        const ULONG made = AdaptIn44Mix(a, host.data(), kIn * 2, out.data());
        ASSERT_GE(made, 48000u * 2 - 2);
        const float* second = out.data() + 48000;
        EXPECT_NEAR(tone::Db(tone::Amplitude(second, 1, 0, c.hz, 48000) / kAmplitude), 0.0, kAdapt44PassbandRippleDb) << c.hz;
        for (const uint32_t image : { c.image1, c.image2 }) {
            if (image != 0) {
                EXPECT_LE(tone::Db(tone::Amplitude(second, 1, 0, image, 48000) / kAmplitude), -kAdaptIn44RejectionDb)
                    << c.hz << " image at " << image;
            }
        }
    }
    const Case downCases[] = { { 2000, 1900, 5900 }, { 5000, 1100, 0 }, { 7500, 3600, 0 } };
    for (const Case& c : downCases) {
        constexpr ULONG kIn = 48000 * 2;
        std::vector<float> module(kIn);
        for (ULONG n = 0; n < kIn; ++n) {
            module[n] = float(kAmplitude * std::sin(2.0 * tone::kPi * double((uint64_t(c.hz) * n) % 48000) / 48000.0));
        }
        RateAdapter a = Decimator();
        std::vector<float> host(kIn);
        ULONG written = 0;
        AdaptOut44Set(a, module.data(), kIn, kIn, host.data(), &written);
        ASSERT_GE(written, 44100u * 2 - 2);
        const float* second = host.data() + 44100;
        EXPECT_NEAR(tone::Db(tone::Amplitude(second, 1, 0, c.hz, 44100) / kAmplitude), 0.0, kAdapt44PassbandRippleDb) << c.hz;
        for (const uint32_t alias : { c.image1, c.image2 }) {
            if (alias != 0) {
                EXPECT_LE(tone::Db(tone::Amplitude(second, 1, 0, alias, 44100) / kAmplitude), -kAdaptOut44RejectionDb)
                    << c.hz << " alias at " << alias;
            }
        }
    }
}
