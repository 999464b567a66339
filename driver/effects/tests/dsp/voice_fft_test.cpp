#include "effects/dsp/voice_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../support/signal.h"
#include "effects/dsp/cos_table.h"
#include "effects/dsp/cpu_features.h"
#include "effects/dsp/mirrored_delay_line.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Fft {
    AlignedFloats twiddles { VoiceFftTwiddleBytes(kVoiceFftMaxPoints) / sizeof(float) + 1 };
    VoiceFft fft {};

    explicit Fft(ULONG order)
    {
        fft.Init(kVoiceFftMaxPoints, twiddles.data());
        EXPECT_TRUE(fft.Setup(VoiceFftPhaseStep(order), order));
    }
};

std::vector<std::complex<double>> Dft(const float* x, ULONG n, double sign)
{
    std::vector<std::complex<double>> out(n);
    for (ULONG k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (ULONG i = 0; i < n; ++i) {
            sum += std::complex<double>(x[2 * i], x[2 * i + 1]) * std::polar(1.0, sign * 2.0 * kPi * double((k * i) % n) / n);
        }
        out[k] = sum;
    }
    return out;
}

// Largest error against the reference, relative to the largest reference magnitude.
double RelativeError(const float* got, const std::vector<std::complex<double>>& want)
{
    double error = 0.0, peak = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        error = std::max(error, std::abs(std::complex<double>(got[2 * k], got[2 * k + 1]) - want[k]));
        peak = std::max(peak, std::abs(want[k]));
    }
    return error / peak;
}

TEST(CosTable, LookupsAtTheQuarterTurns)
{
    struct Case { ULONG phase; float cos; float sin; };
    constexpr Case kCases[] = {
        { 0, 1.0f, 0.0f },
        { kQuarterTurn, 0.0f, 1.0f },
        { 2 * kQuarterTurn, -1.0f, 0.0f },
        { 3 * kQuarterTurn, 0.0f, -1.0f },
        { kQuarterTurn / 2, 0.70710678f, 0.70710678f },
        { (1u << 22) - 1, 1.0f, 0.0f },              // below one step: still entry 0 (not a quarter turn: near)
    };
    for (const Case& c : kCases) {
        // The quarter turns are exact; the eighth within a float's rounding.
        EXPECT_NEAR(CosLookup(c.phase), c.cos, c.phase % kQuarterTurn == 0 ? 0.0f : 1e-7f) << c.phase;
        const CosSin cs = CosSinLookup(c.phase);
        EXPECT_NEAR(cs.cos, c.cos, c.phase % kQuarterTurn == 0 ? 0.0f : 1e-7f) << c.phase;
        EXPECT_NEAR(cs.sin, c.sin, c.phase % kQuarterTurn == 0 ? 0.0f : 1e-7f) << c.phase;
    }
    for (ULONG i = 0; i < kCosTableSize; ++i) {
        ASSERT_NEAR(kCosTable[i], std::cos(2.0 * kPi * i / kCosTableSize), 6e-8) << i;
    }
}

TEST(VoiceFft, BitReversalTablesArePermutationsOfTheirOrder)
{
    for (ULONG order = 1; order <= kVoiceFftMaxOrder; ++order) {
        const ULONG n = 1u << order;
        for (ULONG i = 0; i < n; ++i) {
            const ULONG r = order <= 8 ? static_cast<const UCHAR*>(kBitReverseTables[order])[i]
                                       : static_cast<const USHORT*>(kBitReverseTables[order])[i];
            ULONG expected = 0;
            for (ULONG b = 0; b < order; ++b) {
                expected |= ((i >> b) & 1) << (order - 1 - b);
            }
            ASSERT_EQ(r, expected) << "order " << order << " entry " << i;
        }
    }
}

TEST(VoiceFft, ForwardMatchesADoubleDftAndInverseReturnsTheInput)
{
    for (ULONG order = 1; order <= kVoiceFftMaxOrder; ++order) {
        const ULONG n = 1u << order;
        Fft f(order);
        AlignedFloats data(2 * n);
        FillNoise(data.span(), 100 + order);
        std::vector<float> input(data.data(), data.data() + 2 * n);

        f.fft.Transform(data.data(), ULONG(FftDirection::Forward));
        EXPECT_LT(RelativeError(data.data(), Dft(input.data(), n, -1.0)), 2e-6 * (order + 1)) << "order " << order;

        f.fft.Transform(data.data(), ULONG(FftDirection::Inverse));
        double error = 0.0;
        for (ULONG i = 0; i < 2 * n; ++i) {
            error = std::max(error, double(std::fabs(data[i] - input[i])));
        }
        EXPECT_LT(error, 1e-6 * (order + 1)) << "order " << order;
    }
}

TEST(VoiceFft, AnyDirectionButOneIsTheScaledInverse)
{
    constexpr ULONG kOrder = 4, kN = 16;
    Fft f(kOrder);
    AlignedFloats data(2 * kN);
    FillNoise(data.span(), 7);
    std::vector<float> input(data.data(), data.data() + 2 * kN);
    f.fft.Transform(data.data(), 7);
    std::vector<std::complex<double>> want = Dft(input.data(), kN, +1.0);
    for (auto& w : want) {
        w /= double(kN);
    }
    EXPECT_LT(RelativeError(data.data(), want), 1e-6);
}

TEST(VoiceFft, VectorButterfliesEqualTheScalarTwin)
{
    for (ULONG order = 1; order <= kVoiceFftMaxOrder; ++order) {
        const ULONG n = 1u << order;
        Fft f(order);
        AlignedFloats a(2 * n), b(2 * n);
        FillNoise(a.span(), order);
        FillNoise(b.span(), order);
        FftButterflies(a.data(), f.fft.Twiddles(), order);
        scalar::FftButterflies(b.data(), f.fft.Twiddles(), order);
        for (ULONG i = 0; i < 2 * n; ++i) {
            ASSERT_EQ(a[i], b[i]) << "order " << order << " word " << i;
        }
    }
}

// The transform (whose last stages run fused with the reordering, the inverse's conjugates folded in)
// is, word for word, the scalar butterflies put into natural order, in either vector form; the inverse
// conjugates before and scales the conjugate after.
TEST(VoiceFft, TransformIsTheScalarTwinInNaturalOrder)
{
    for (const DspVectorSet set : { DspVectorSet::Sse, DspVectorSet::Widest }) {
        SetDspVectorSet(set);
        for (ULONG order = 1; order <= kVoiceFftMaxOrder; ++order) {
            const ULONG n = 1u << order;
            Fft f(order);
            for (const bool inverse : { false, true }) {
                AlignedFloats got(2 * n), twin(2 * n);
                FillNoise(got.span(), 40 + order);
                FillNoise(twin.span(), 40 + order);
                f.fft.Transform(got.data(), ULONG(inverse ? FftDirection::Inverse : FftDirection::Forward));
                for (ULONG i = 0; inverse && i < n; ++i) {
                    twin[2 * i + 1] = -twin[2 * i + 1];
                }
                scalar::FftButterflies(twin.data(), f.fft.Twiddles(), order);
                const float scale = 1.0f / float(n);
                for (ULONG i = 0; i < n; ++i) {
                    ULONG r = 0;
                    for (ULONG b = 0; b < order; ++b) {
                        r |= ((i >> b) & 1) << (order - 1 - b);
                    }
                    const float re = inverse ? twin[2 * r] * scale : twin[2 * r];
                    const float im = inverse ? twin[2 * r + 1] * -scale : twin[2 * r + 1];
                    const char* form = set == DspVectorSet::Sse ? "SSE" : "widest";
                    ASSERT_EQ(got[2 * i], re) << form << " order " << order << (inverse ? " inverse" : " forward") << " value " << i;
                    ASSERT_EQ(got[2 * i + 1], im) << form << " order " << order << (inverse ? " inverse" : " forward") << " value " << i;
                }
            }
        }
    }
    SetDspVectorSet(DspVectorSet::Widest);
}

TEST(VoiceFft, SetupRefillsTwiddlesOnlyOnAnOrderChangeAndRefusesBadOrders)
{
    AlignedFloats memory(VoiceFftTwiddleBytes(256) / sizeof(float) + 1);
    VoiceFft fft {};
    fft.Init(256, memory.data());
    EXPECT_FALSE(fft.Setup(VoiceFftPhaseStep(9), 9));          // beyond Init's 256 points
    EXPECT_FALSE(fft.Setup(VoiceFftPhaseStep(1), 0));
    EXPECT_EQ(fft.Order(), 0u);
    ASSERT_TRUE(fft.Setup(VoiceFftPhaseStep(8), 8));
    EXPECT_EQ(fft.Size(), 256u);
    const_cast<float*>(fft.Twiddles())[2] = 42.0f;
    EXPECT_TRUE(fft.Setup(VoiceFftPhaseStep(8), 8));
    EXPECT_EQ(fft.Twiddles()[2], 42.0f) << "same order: twiddles kept";
    EXPECT_TRUE(fft.Setup(VoiceFftPhaseStep(7), 7));
    EXPECT_TRUE(fft.Setup(VoiceFftPhaseStep(8), 8));
    EXPECT_NE(fft.Twiddles()[2], 42.0f);
}

TEST(VoiceFft, TransformTwoRealSeparatesTheSpectraIntoTheirSlots)
{
    for (ULONG order : { 1u, 3u, 10u }) {
        const ULONG n = 1u << order;
        Fft f(order);
        AlignedFloats data(2 * (n + n / 2 + 1));
        std::vector<float> x1(n), x2(n);
        FillNoise(x1, 11);
        FillNoise(x2, 12);
        std::vector<float> one(2 * n), two(2 * n);
        for (ULONG i = 0; i < n; ++i) {
            data[2 * i] = one[2 * i] = x1[i];
            data[2 * i + 1] = two[2 * i] = x2[i];
        }
        f.fft.TransformTwoReal(data.data(), ULONG(FftDirection::Forward));
        const auto want1 = Dft(one.data(), n, -1.0);
        const auto want2 = Dft(two.data(), n, -1.0);
        for (ULONG k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(data[2 * k], want1[k].real(), 1e-4) << order << " X1 re " << k;
            EXPECT_NEAR(data[2 * k + 1], want1[k].imag(), 1e-4) << order << " X1 im " << k;
            EXPECT_NEAR(data[2 * (n + k)], want2[k].real(), 1e-4) << order << " X2 re " << k;
            EXPECT_NEAR(data[2 * (n + k) + 1], want2[k].imag(), 1e-4) << order << " X2 im " << k;
        }
    }
}

TEST(VoiceFft, TwoRealOfAConstantIsAllInBinZero)
{
    constexpr ULONG kOrder = 6, kN = 64;
    Fft f(kOrder);
    AlignedFloats data(2 * (kN + kN / 2 + 1), 9.0f);
    for (ULONG i = 0; i < kN; ++i) {
        data[2 * i] = 1.0f;
        data[2 * i + 1] = 0.0f;
    }
    f.fft.TransformTwoReal(data.data(), ULONG(FftDirection::Forward));
    for (ULONG k = 0; k <= kN / 2; ++k) {
        EXPECT_EQ(data[2 * k], k == 0 ? float(kN) : 0.0f) << k;
        EXPECT_EQ(data[2 * k + 1], 0.0f) << k;
        EXPECT_EQ(data[2 * (kN + k)], 0.0f) << k;
        EXPECT_EQ(data[2 * (kN + k) + 1], 0.0f) << k;
    }
}

TEST(MirroredDelayLine, WindowIsTheLastSamplesOldestFirst)
{
    AlignedFloats memory(6, 5.0f);
    MirroredDelayLine line {};
    line.Init(3, memory.data());
    for (ULONG i = 0; i < 6; ++i) {
        EXPECT_EQ(memory[i], 0.0f) << "cleared at Init";
    }
    for (const float x : { 1.0f, 2.0f, 3.0f, 4.0f }) {
        line.Push(x);
    }
    EXPECT_EQ(std::vector<float>(line.Window(), line.Window() + 3), (std::vector<float> { 2.0f, 3.0f, 4.0f }));
    line.Push(5.0f);
    line.Push(6.0f);
    EXPECT_EQ(std::vector<float>(line.Window(), line.Window() + 3), (std::vector<float> { 4.0f, 5.0f, 6.0f }));
    line.Clear();
    EXPECT_EQ(line.Window(), memory.data());
    EXPECT_EQ(std::vector<float>(line.Window(), line.Window() + 3), (std::vector<float> { 0.0f, 0.0f, 0.0f }));
}

TEST(MirroredDelayLine, PushPairKeepsTwoLinesTwoLengthsApart)
{
    constexpr ULONG kN = 4;
    AlignedFloats memory(4 * kN, 5.0f);
    MirroredDelayLine line {};
    line.Init(kN, memory.data(), 2);
    for (int i = 1; i <= 6; ++i) {
        line.PushPair(float(i), float(-i));
    }
    const float* first = line.Window();
    const float* second = first + 2 * kN;
    EXPECT_EQ(std::vector<float>(first, first + kN), (std::vector<float> { 3, 4, 5, 6 }));
    EXPECT_EQ(std::vector<float>(second, second + kN), (std::vector<float> { -3, -4, -5, -6 }));
}

}  // namespace
