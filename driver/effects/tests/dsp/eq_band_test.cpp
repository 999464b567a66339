#include "effects/dsp/eq_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tone_measure.h"

namespace {

// Bandwidth in octaves of a Q8.8 quality factor, from its definition.
double Octaves(USHORT q) { return 2.0 / std::log(2.0) * std::asinh(128.0 / q); }

}  // namespace

TEST(EqBand, BandwidthAndQualityConvert)
{
    struct Case { float octaves; USHORT q; };
    const Case toQ[] = {
        { 1.0f, 362 },                      // 361.99...
        { 0.0f, 30583 },                    // zero bandwidth: 0x7777
        { 2.0f, 171 },                      // 170.67
        { 0.001f, 65535 },                  // saturates
        { -1.0f, 0 },                       // negative: band off
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 0 },
    };
    for (const Case& c : toQ) {
        EXPECT_EQ(BandwidthToQ(c.octaves), c.q) << c.octaves;
    }
    EXPECT_NEAR(QToBandwidth(362), 1.0001, 2e-4);
    EXPECT_EQ(QToBandwidth(0), 7.0f);
    for (const USHORT q : { USHORT(1), USHORT(181), USHORT(362), USHORT(4000), USHORT(65535) }) {
        EXPECT_NEAR(QToBandwidth(q), Octaves(q), 1e-5 * Octaves(q)) << q;
        EXPECT_EQ(BandwidthToQ(QToBandwidth(q)), q) << q;     // a round trip keeps the quality factor
    }
}

// Coefficients against the cookbook formulas evaluated here, with the clamps applied by hand. Gains are
// multiples of 1/32 dB, which the gain conversion resolves exactly (it halves the gain, in 1/64 dB steps).
TEST(EqBand, DesignsTheCookbookShapesWithTheirClamps)
{
    struct Case {
        EqFilterKind kind; USHORT freq; USHORT q; SHORT gain; ULONG rate;
        tone::Shape shape; double hz; double octaves; double db;
    };
    const Case cases[] = {
        { EqFilterKind::Peaking, 1000, 362, 6 * 256, 48000, tone::Shape::Peaking, 1000, Octaves(362), 6 },
        { EqFilterKind::LowShelf, 120, 181, -9 * 256, 44100, tone::Shape::LowShelf, 120, Octaves(181), -9 },
        { EqFilterKind::HighShelf, 8000, 256, 4 * 256 + 8, 96000, tone::Shape::HighShelf, 8000, Octaves(256), 4.03125 },
        { EqFilterKind::LowPass, 1000, 181, 0, 48000, tone::Shape::LowPass, 1000, Octaves(181), 0 },
        { EqFilterKind::HighPass, 200, 300, -3 * 256, 192000, tone::Shape::HighPass, 200, Octaves(300), -3 },
        { EqFilterKind(9), 3000, 500, 2 * 256, 48000, tone::Shape::Peaking, 3000, Octaves(500), 2 },  // kinds 5-15
        { EqFilterKind::Peaking, 10, 362, 256, 48000, tone::Shape::Peaking, 20, Octaves(362), 1 },      // 20 Hz floor
        { EqFilterKind::Peaking, 30000, 362, 256, 96000, tone::Shape::Peaking, 20000, Octaves(362), 1 },
        { EqFilterKind::Peaking, 1000, 362, 30 * 256, 48000, tone::Shape::Peaking, 1000, Octaves(362), 20 },
        { EqFilterKind::LowShelf, 1000, 362, -50 * 256, 48000, tone::Shape::LowShelf, 1000, Octaves(362), -40 },
        { EqFilterKind::Peaking, 1000, 1, 256, 48000, tone::Shape::Peaking, 1000, 4.0, 1 },             // 16 octaves
        { EqFilterKind::Peaking, 1000, 60000, 256, 48000, tone::Shape::Peaking, 1000, 0.01, 1 },        // 0.0062 octave
    };
    for (const Case& c : cases) {
        const BandDesign d = DesignBand(c.kind, c.freq, c.q, c.gain, c.rate);
        const tone::Section ref = tone::Cookbook(c.shape, c.hz, c.octaves, c.db, c.rate);
        EXPECT_TRUE(d.active);
        const double expected[] = { ref.b0 / ref.a0, ref.b1 / ref.a0, ref.b2 / ref.a0, ref.a1 / ref.a0, ref.a2 / ref.a0 };
        const double got[] = { d.b0, d.b1, d.b2, d.a1, d.a2 };
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(got[i], expected[i], 2e-6 * (1.0 + std::fabs(expected[i])))
                << "kind " << USHORT(c.kind) << " freq " << c.freq << " q " << c.q << " gain " << c.gain << " coef " << i;
        }
    }
}

TEST(EqBand, ZeroGainShelvesAndPeaksAreUnityPassFiltersAreNot)
{
    for (const EqFilterKind kind : { EqFilterKind::Peaking, EqFilterKind::LowShelf, EqFilterKind::HighShelf }) {
        const BandDesign d = DesignBand(kind, 1000, 362, 0, 48000);
        EXPECT_FALSE(d.active) << USHORT(kind);
        EXPECT_EQ(d.b0, 1.0);
        EXPECT_EQ(d.b1, 0.0);
        EXPECT_EQ(d.b2, 0.0);
        EXPECT_EQ(d.a1, 0.0);
        EXPECT_EQ(d.a2, 0.0);
    }
    // 1/256 dB: the halved gain is below the conversion's 1/64 dB step but the band still runs.
    EXPECT_TRUE(DesignBand(EqFilterKind::Peaking, 1000, 362, 1, 48000).active);
    EXPECT_TRUE(DesignBand(EqFilterKind::LowPass, 1000, 181, 0, 48000).active);
    EXPECT_TRUE(DesignBand(EqFilterKind::HighPass, 1000, 181, 0, 48000).active);
}
