#include "effects/dsp/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../support/signal.h"

namespace {

// Sums in a different order agree within this many float steps of the sum of the magnitudes.
constexpr double kSumTolerance = 8 * 1.2e-7;

double DotReference(const float* a, const float* b, ULONG n, double* magnitude)
{
    double sum = 0.0;
    *magnitude = 0.0;
    for (ULONG i = 0; i < n; ++i) {
        sum += double(a[i]) * double(b[i]);
        *magnitude += std::fabs(double(a[i]) * double(b[i]));
    }
    return sum;
}

struct Operands {
    explicit Operands(ULONG n, uint32_t seed) : a(4 * n + 64), b(4 * n + 64), c(4 * n + 64)
    {
        FillNoise(a.span(), seed);
        FillNoise(b.span(), seed + 1);
        FillNoise(c.span(), seed + 2);
    }
    AlignedFloats a, b, c;
};

constexpr ULONG kLengths[] = { 0, 4, 8, 12, 16, 20 };

}  // namespace

TEST(VectorKernels, DotProductsMatchScalarAndDouble)
{
    for (const ULONG n : kLengths) {
        Operands ops(n, 100 + n);
        double magnitude = 0.0;
        const double reference = DotReference(ops.a.data(), ops.b.data(), n, &magnitude);
        float vec = -1.0f;
        float ref = -1.0f;
        VectorDot(&vec, ops.a.data(), ops.b.data(), n);
        scalar::VectorDot(&ref, ops.a.data(), ops.b.data(), n);
        EXPECT_NEAR(vec, reference, magnitude * kSumTolerance + 1e-30) << "dot n=" << n;
        EXPECT_NEAR(ref, reference, magnitude * kSumTolerance + 1e-30) << "scalar dot n=" << n;

        // A delay-line window one float off the alignment, as the resampler reads it.
        VectorDot(&vec, ops.a.data(), ops.b.data() + 1, n);
        EXPECT_NEAR(vec, DotReference(ops.a.data(), ops.b.data() + 1, n, &magnitude), magnitude * kSumTolerance + 1e-30);

        float pair[2] = { -1.0f, -1.0f };
        float pairRef[2];
        VectorDot2(pair, ops.a.data(), ops.b.data(), n);
        scalar::VectorDot2(pairRef, ops.a.data(), ops.b.data(), n);
        const double second = DotReference(ops.a.data(), ops.b.data() + 2 * n, n, &magnitude);
        EXPECT_NEAR(pair[1], second, magnitude * kSumTolerance + 1e-30) << "dot2 n=" << n;
        EXPECT_NEAR(pairRef[1], second, magnitude * kSumTolerance + 1e-30) << "scalar dot2 n=" << n;

        float energy = -1.0f;
        VectorEnergy(&energy, ops.c.data(), n);
        const double energyRef = DotReference(ops.c.data(), ops.c.data(), n, &magnitude);
        EXPECT_NEAR(energy, energyRef, magnitude * kSumTolerance + 1e-30) << "energy n=" << n;
    }
}

TEST(VectorKernels, FirBlockMatchesScalarAtEveryOffset)
{
    for (const ULONG n : kLengths) {
        for (const ULONG count : { 4u, 8u, 12u }) {
            Operands ops(n + count, 7 * n + count);
            AlignedFloats out(count, -1.0f);
            AlignedFloats ref(count, -1.0f);
            VectorFirBlock(out.data(), ops.b.data(), count, ops.a.data(), n);
            scalar::VectorFirBlock(ref.data(), ops.b.data(), count, ops.a.data(), n);
            for (ULONG j = 0; j < count; ++j) {
                double magnitude = 0.0;
                const double expected = DotReference(ops.a.data(), ops.b.data() + j, n, &magnitude);
                EXPECT_NEAR(out[j], expected, magnitude * kSumTolerance + 1e-30) << "n=" << n << " j=" << j;
                EXPECT_NEAR(ref[j], expected, magnitude * kSumTolerance + 1e-30) << "n=" << n << " j=" << j;
            }
        }
    }
}

TEST(VectorKernels, ElementwiseKernelsEqualScalarExactly)
{
    // One product or one product-sum per element: the same float operations in either form.
    for (const ULONG n : kLengths) {
        Operands ops(n, 300 + n);
        AlignedFloats vec(n + 4, 9.0f);
        AlignedFloats ref(n + 4, 9.0f);
        auto expectSame = [&](const char* kernel) {
            for (ULONG i = 0; i < n + 4; ++i) {
                ASSERT_EQ(vec[i], ref[i]) << kernel << " n=" << n << " i=" << i;   // the tail stays untouched
            }
        };
        VectorScale(vec.data(), ops.a.data(), 0.7f, n);
        scalar::VectorScale(ref.data(), ops.a.data(), 0.7f, n);
        expectSame("scale");
        VectorMulAdd(vec.data(), -1.3f, ops.b.data(), n);
        scalar::VectorMulAdd(ref.data(), -1.3f, ops.b.data(), n);
        expectSame("muladd");
        VectorMix(vec.data(), ops.c.data(), 0.25f, ops.a.data(), 0.5f, n);
        scalar::VectorMix(ref.data(), ops.c.data(), 0.25f, ops.a.data(), 0.5f, n);
        expectSame("mix");
        for (ULONG i = 0; i < n; ++i) {
            ASSERT_EQ(ref[i], ops.a[i] * 0.5f + ops.c[i] * 0.25f);
        }
    }
}

TEST(VectorKernels, MinMaxBracketsZero)
{
    struct Case { const char* name; float bias; };
    const Case cases[] = { { "mixed signs", 0.0f }, { "all positive", 2.0f }, { "all negative", -2.0f } };
    for (const Case& c : cases) {
        for (const ULONG n : kLengths) {
            AlignedFloats x(n + 4);
            FillNoise(x.span(), 50 + n, 1.0f);
            double lo = 0.0;
            double hi = 0.0;
            for (ULONG i = 0; i < n; ++i) {
                x[i] += c.bias;
                lo = std::fmin(lo, x[i]);
                hi = std::fmax(hi, x[i]);
            }
            x[n] = 100.0f;      // beyond n: never read
            float vmin = 1.0f, vmax = -1.0f, smin = 1.0f, smax = -1.0f;
            VectorMinMax(&vmin, &vmax, x.data(), n);
            scalar::VectorMinMax(&smin, &smax, x.data(), n);
            EXPECT_EQ(vmin, lo) << c.name << " n=" << n;
            EXPECT_EQ(vmax, hi) << c.name << " n=" << n;
            EXPECT_EQ(smin, lo) << c.name << " n=" << n;
            EXPECT_EQ(smax, hi) << c.name << " n=" << n;
        }
    }
}
