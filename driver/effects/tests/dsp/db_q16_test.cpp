#include "effects/dsp/db_q16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/dsp/saturate.h"

TEST(DbQ16, Operators)
{
    EXPECT_EQ(Decibels(-6).value, -6 * 65536);
    EXPECT_EQ(Decibels(3) + Decibels(-1), Decibels(2));
    EXPECT_EQ(Decibels(3) - Decibels(5), Decibels(-2));
    EXPECT_LT(kDbQ16Mute, Decibels(-255));
    EXPECT_LT(kDbQ16MinusInfinity, kDbQ16Mute);
    EXPECT_NE(kDbQ16Unity, Decibels(1));
}

TEST(SaturatingTruncate, TowardsZeroClampedNanIsZero)
{
    struct Case { double x; int32_t i32; int16_t i16; uint32_t u32; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { 2.9, 2, 2, 2 },
        { -2.9, -2, -2, 0 },
        { -0.5, 0, 0, 0 },
        { 40000.0, 40000, 32767, 40000 },
        { -40000.0, -40000, -32768, 0 },
        { 3e9, 2147483647, 32767, 3000000000u },
        { -3e9, -2147483647 - 1, -32768, 0 },
        { 1e300, 2147483647, 32767, 4294967295u },
        { inf, 2147483647, 32767, 4294967295u },
        { -inf, -2147483647 - 1, -32768, 0 },
        { nan, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaturatingTruncate<int32_t>(c.x), c.i32) << c.x;
        EXPECT_EQ(SaturatingTruncate<int16_t>(c.x), c.i16) << c.x;
        EXPECT_EQ(SaturatingTruncate<uint32_t>(c.x), c.u32) << c.x;
    }
}
