// The generated coefficient sets against their design note: unity DC per row, aligned rows, and the
// ripple and rejection each set claims, measured on the stored floats.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../support/resampler_quality.h"
#include "effects/dsp/src_coefficient_rows.h"
#include "effects/dsp/src_filter_designs.h"

namespace {

// The response of the stored rows at f (tap-rate units), in dB.
double ResponseDb(const SrcFilterDesign& d, double f)
{
    const float* const* rows = SrcCoefficientRows(d.id);
    std::complex<double> sum = 0.0;
    for (ULONG r = 0; r < d.phases; ++r) {
        for (ULONG k = 0; k < d.taps; ++k) {
            const double n = double((d.taps - 1 - k) * d.phases + r);
            sum += double(rows[r][k]) * std::polar(1.0, -2.0 * quality::kPi * f * n / d.phases);
        }
    }
    return quality::Db(std::abs(sum) / d.phases);
}

TEST(SrcFilterDesigns, RowsHaveUnityDcAndAreAligned)
{
    for (const SrcFilterDesign& d : kSrcFilterDesigns) {
        ASSERT_EQ(kSrcCoefficientData[size_t(d.id)].count, d.phases * d.taps) << d.name;
        const float* const* rows = SrcCoefficientRows(d.id);
        for (ULONG r = 0; r < d.phases; ++r) {
            ASSERT_EQ(reinterpret_cast<ULONG_PTR>(rows[r]) % 16, 0u) << d.name << " row " << r;
            double sum = 0;
            for (ULONG k = 0; k < d.taps; ++k) {
                sum += rows[r][k];
            }
            ASSERT_NEAR(sum, 1.0, 1e-6) << d.name << " row " << r;
        }
    }
}

TEST(SrcFilterDesigns, MeetTheirRippleAndRejection)
{
    for (const SrcFilterDesign& d : kSrcFilterDesigns) {
        const size_t length = size_t(d.phases) * d.taps;
        size_t points = 8192;
        while (points < 16 * length) {
            points <<= 1;
        }
        const float* const* rows = SrcCoefficientRows(d.id);
        std::vector<std::complex<double>> spectrum(points);
        for (ULONG r = 0; r < d.phases; ++r) {
            for (ULONG k = 0; k < d.taps; ++k) {
                spectrum[size_t(d.taps - 1 - k) * d.phases + r] = rows[r][k];     // back to one prototype
            }
        }
        quality::Fft(spectrum);
        double high = -1e9, low = 1e9, stop = -1e9;
        for (size_t b = 0; b <= points / 2; ++b) {
            const double f = double(b) * d.phases / double(points);
            const double db = quality::Db(std::abs(spectrum[b]) / d.phases);
            if (f <= d.passband) {
                high = std::max(high, db);
                low = std::min(low, db);
            } else if (f >= d.stopband) {
                stop = std::max(stop, db);
            }
        }
        // Near the edges the response moves faster than the transform's grid follows.
        for (int i = 0; i <= 100; ++i) {
            const double f = d.passband - 2.0 / d.taps * i / 100.0;
            const double db = ResponseDb(d, f);
            high = std::max(high, db);
            low = std::min(low, db);
            stop = std::max(stop, ResponseDb(d, d.stopband + 2.0 / d.taps * i / 100.0));
        }
        EXPECT_LE(high - low, d.rippleDb) << d.name;
        EXPECT_GE(-stop, d.rejectionDb) << d.name;
        EXPECT_LT(d.passband, d.cutoff) << d.name;
        EXPECT_LT(d.cutoff, d.stopband) << d.name;
    }
}

}  // namespace
