#include "effects/dsp/gain_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The exact gain of the value the conversion resolves: the integer dB plus the fraction in 1/64 dB steps.
double QuantisedReference(LONG value, GainScale scale)
{
    const double db = double(value >> 16) + double((ULONG(value) & 0xFFFF) >> 10) / 64.0;
    return std::pow(10.0, db / (scale == GainScale::Amplitude ? 20.0 : 10.0));
}

}  // namespace

TEST(DbFractionTable, MatchesItsFormula)
{
    for (ULONG i = 0; i < kDbFractionSteps; ++i) {
        EXPECT_NEAR(kDbFractionTable[i], std::pow(10.0, i / 1280.0) - 1.0, 1e-8) << i;
    }
}

TEST(DbQ16ToGain, AgreesWithDoublePrecision)
{
    const LONG values[] = {
        0, 1, 0x400, 0xFFFF, 0x10000, 0x18000, 0x60000, 0x140000, 20 * 65536 + 0x7C00, 60 * 65536,
        -1, -0x400, -0x8000, -0xC000, -0x10000, -0x18000, -0x60000, -0x60000 - 0x2000, -40 * 65536 - 1, -96 * 65536,
        LONG(0xFF000000u),
    };
    for (const LONG v : values) {
        for (const GainScale scale : { GainScale::Amplitude, GainScale::Power }) {
            // Each power of the float constant 10^(+-1/20) adds about 1e-7 of relative error.
            const double powers = std::abs(double(v >> 16)) * (scale == GainScale::Power ? 2 : 1);
            const double expected = QuantisedReference(v, scale);
            EXPECT_NEAR(DbQ16ToGain({ v }, scale), expected, expected * (1e-6 + 1e-7 * powers))
                << "value 0x" << std::hex << v;
        }
    }
}

TEST(DbQ16ToGain, NamedValues)
{
    EXPECT_EQ(DbQ16ToGain({ 0 }, GainScale::Amplitude), 1.0f);
    EXPECT_NEAR(DbQ16ToGain({ -0x8000 }, GainScale::Amplitude), std::pow(10.0, -0.5 / 20), 1e-6);
    EXPECT_NEAR(DbQ16ToGain({ 0x60000 }, GainScale::Amplitude), 1.9953, 1e-4);
    EXPECT_NEAR(DbQ16ToGain({ 0x10000 }, GainScale::Power), std::pow(10.0, 0.1), 1e-6);
    // Muted is -256 dB: silent for audio, but not zero and not a denormal.
    const float mute = DbQ16ToGain(kDbQ16Mute, GainScale::Amplitude);
    EXPECT_GT(mute, 0.0f);
    EXPECT_LT(mute, 1e-12f);
    EXPECT_EQ(DbQ16ToGain(kDbQ16MinusInfinity, GainScale::Amplitude), 0.0f);
}

TEST(GainToDbQ16, RoundsThenShifts)
{
    struct Case { float x; ULONG shift; LONG expected; };
    const Case cases[] = {
        { 1.0f, 0, 0 },
        { 1.0f, 1, 0 },
        { 1.0f, 7, 0 },
        { 10.0f, 0, 10 * 65536 },
        { 10.0f, 1, 20 * 65536 },
        { 2.0f, 0, 197283 },             // 3.0103 dB x 65536 = 197283.1
        { 0.5f, 0, -197282 },            // -197283.1 + 0.5 truncated towards zero
        { 0.5f, 1, -394564 },
        { 100.0f, 0, 20 * 65536 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GainToDbQ16(c.x, c.shift).value, c.expected) << c.x << " shift " << c.shift;
    }
}

TEST(GainToDbQ16, NoGainIsMinusInfinityWhateverTheShift)
{
    const float none[] = { 0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN() };
    for (const float x : none) {
        for (ULONG shift = 0; shift < 4; ++shift) {
            EXPECT_EQ(GainToDbQ16(x, shift), kDbQ16MinusInfinity) << x << " shift " << shift;
        }
    }
    EXPECT_EQ(GainToDbQ16(std::numeric_limits<float>::infinity(), 1).value, std::numeric_limits<LONG>::max());
}

TEST(GainToDbQ16, InvertsDbQ16ToGainWithinItsResolution)
{
    for (LONG db = -90 * 65536; db <= 30 * 65536; db += 12345) {
        const LONG back = GainToDbQ16(DbQ16ToGain({ db }, GainScale::Power), 0).value;
        EXPECT_NEAR(back, db & ~0x3FF, 16) << db;     // the fraction resolves in 1/64 dB
    }
}
