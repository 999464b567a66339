#include "effects/dsp/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../support/signal.h"
#include "effects/dsp/biquad_cascade.h"
#include "effects/dsp/eq_band.h"

namespace {

struct Coefficients {
    double b0, b1, b2, a1, a2;
};

// Stable sections of the shapes the equalizer designs, at 48 kHz.
std::vector<Coefficients> SampleDesigns(size_t count)
{
    std::vector<Coefficients> designs;
    for (size_t i = 0; i < count; ++i) {
        const EqFilterKind kind = EqFilterKind(i % 5);
        const BandDesign d = DesignBand(kind, USHORT(40 + 997 * i % 15000), USHORT(100 + 53 * i), SHORT(256 * (3 + i % 9)), 48000);
        designs.push_back({ d.b0, d.b1, d.b2, d.a1, d.a2 });
    }
    return designs;
}

}  // namespace

TEST(Biquad, RunIsTheDirectFormInPlaceOrNot)
{
    const BandDesign d = DesignBand(EqFilterKind::Peaking, 1000, 362, 6 * 256, 48000);
    const Coefficients c { d.b0, d.b1, d.b2, d.a1, d.a2 };
    AlignedFloats input(512);
    FillNoise(input.span(), 11);

    Biquad copy {};
    copy.Reset(1);
    copy.SetCoefficients(c.b0, c.b1, c.b2, c.a1, c.a2);
    Biquad inPlace {};
    inPlace.Reset(1);
    inPlace.SetCoefficients(c.b0, c.b1, c.b2, c.a1, c.a2);

    AlignedFloats out(512, 99.0f);
    AlignedFloats same(512);
    for (size_t i = 0; i < 512; ++i) {
        same[i] = input[i];
    }
    // Two calls: the state carries over.
    copy.Run(input.data(), out.data(), 200);
    copy.Run(input.data() + 200, out.data() + 200, 312);
    inPlace.Run(same.data(), same.data(), 512);

    // The reference runs the stored (float) coefficients in double: what is checked is the recursion.
    const double b0 = float(c.b0), b1 = float(c.b1), b2 = float(c.b2), a1 = float(c.a1), a2 = float(c.a2);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < 512; ++i) {
        const double x = input[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        EXPECT_NEAR(out[i], y, 1e-5 * (1.0 + std::fabs(y))) << i;
        EXPECT_EQ(out[i], same[i]) << i;
    }
}

TEST(Biquad, StrideTwoTouchesOnlyEvenWords)
{
    const Coefficients c = SampleDesigns(2)[1];
    constexpr size_t kWords = 300;
    AlignedFloats buffer(kWords);
    FillNoise(buffer.span(), 5);
    std::vector<float> even;
    std::vector<float> odd;
    for (size_t i = 0; i < kWords; ++i) {
        (i % 2 == 0 ? even : odd).push_back(buffer[i]);
    }

    Biquad strided {};
    strided.Reset(2);
    strided.SetCoefficients(c.b0, c.b1, c.b2, c.a1, c.a2);
    strided.Run(buffer.data(), buffer.data(), kWords);
    Biquad plain {};
    plain.Reset(1);
    plain.SetCoefficients(c.b0, c.b1, c.b2, c.a1, c.a2);
    plain.Run(even.data(), even.data(), ULONG(even.size()));

    for (size_t i = 0; i < kWords; ++i) {
        EXPECT_EQ(buffer[i], i % 2 == 0 ? even[i / 2] : odd[i / 2]) << i;
    }
}

// The skewed four-lane cascade against one section after another, for every group shape (1-4 sections in
// the last group), strides of 1, 2 and 6, and calls from 1 frame (shorter than the skew) to several chunks.
TEST(BiquadCascade, VectorMatchesScalarSections)
{
    constexpr double kTolerance = 1e-6;
    const std::vector<Coefficients> designs = SampleDesigns(10);
    std::mt19937 random(1234);
    for (const ULONG stride : { 1u, 2u, 6u }) {
        for (ULONG sectionCount = 1; sectionCount <= 10; ++sectionCount) {
            Biquad vector[10] {};
            Biquad reference[10] {};
            Biquad* vectorList[10];
            Biquad* referenceList[10];
            for (ULONG k = 0; k < sectionCount; ++k) {
                const Coefficients& c = designs[k];
                for (Biquad* b : { &vector[k], &reference[k] }) {
                    b->Reset(stride);
                    b->SetCoefficients(c.b0, c.b1, c.b2, c.a1, c.a2);
                }
                vectorList[k] = &vector[k];
                referenceList[k] = &reference[k];
            }
            constexpr ULONG kFrames = 700;
            AlignedFloats a(kFrames * stride);
            FillNoise(a.span(), 77 + stride * 16 + sectionCount);
            AlignedFloats b(kFrames * stride);
            for (size_t i = 0; i < a.size(); ++i) {
                b[i] = a[i];
            }
            for (ULONG at = 0; at < kFrames;) {
                const ULONG frames = std::min<ULONG>(kFrames - at, std::uniform_int_distribution<ULONG>(1, 140)(random));
                RunBiquadCascade(vectorList, sectionCount, a.data() + at * stride, frames * stride);
                scalar::RunBiquadCascade(referenceList, sectionCount, b.data() + at * stride, frames * stride);
                at += frames;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_NEAR(a[i], b[i], kTolerance * (1.0 + std::fabs(b[i])))
                    << "stride " << stride << " sections " << sectionCount << " word " << i;
            }
        }
    }
}

// Two channels' cascades in one loop, every mix of group shapes, against the sections one after another.
TEST(BiquadCascade, PairMatchesScalarSections)
{
    constexpr double kTolerance = 1e-6;
    const std::vector<Coefficients> designs = SampleDesigns(20);
    std::mt19937 random(4321);
    for (const ULONG countA : { 0u, 1u, 3u, 4u, 5u, 8u, 10u }) {
        for (const ULONG countB : { 0u, 2u, 4u, 6u, 9u, 10u }) {
            Biquad vector[2][10] {};
            Biquad reference[2][10] {};
            Biquad* vectorList[2][10];
            Biquad* referenceList[2][10];
            for (ULONG c = 0; c < 2; ++c) {
                for (ULONG k = 0; k < 10; ++k) {
                    const Coefficients& d = designs[c * 10 + k];
                    for (Biquad* b : { &vector[c][k], &reference[c][k] }) {
                        b->Reset(2);
                        b->SetCoefficients(d.b0, d.b1, d.b2, d.a1, d.a2);
                    }
                    vectorList[c][k] = &vector[c][k];
                    referenceList[c][k] = &reference[c][k];
                }
            }
            constexpr ULONG kFrames = 300;
            AlignedFloats a(kFrames * 2);
            FillNoise(a.span(), 500 + countA * 16 + countB);
            AlignedFloats b(kFrames * 2);
            for (size_t i = 0; i < a.size(); ++i) {
                b[i] = a[i];
            }
            for (ULONG at = 0; at < kFrames;) {
                const ULONG frames = std::min<ULONG>(kFrames - at, std::uniform_int_distribution<ULONG>(1, 70)(random));
                float* va = a.data() + at * 2;
                float* vb = b.data() + at * 2;
                RunBiquadCascadePair(vectorList[0], countA, va, frames * 2, vectorList[1], countB, va + 1, frames * 2 - 1);
                scalar::RunBiquadCascadePair(referenceList[0], countA, vb, frames * 2, referenceList[1], countB, vb + 1,
                                             frames * 2 - 1);
                at += frames;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_NEAR(a[i], b[i], kTolerance * (1.0 + std::fabs(b[i]))) << countA << "/" << countB << " word " << i;
            }
        }
    }
}
