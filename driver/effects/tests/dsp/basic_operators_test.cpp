/*
 * Checks the saturating 16- and 32-bit fixed-point operators of BasicOperators, both their results
 * and their effect on its overflow flag. A table drives the first test: a row holds a callable,
 * the expected result and how the flag should behave, and one loop runs it with the flag clear and
 * then set. The remaining tests cover what needs more than one return value or a tolerance, namely
 * splitting a 32-bit value into a hi and lo pair, dividing by such a pair, and the base 2
 * logarithm.
 */
#include "effects/dsp/basic_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr LONG kMax32 = BasicOperators::kMax32;
// Its magnitude is one more than kMax32, so L_negate and L_abs of it give kMax32. L_msu from 0
// with a clipped product ends at -2147483647, one above this limit.
constexpr LONG kMin32 = BasicOperators::kMin32;

// How an operator treats the flag: it writes it (1 on saturation, else 0), only sets it, or leaves it.
enum class Flag { Writes, Sets, Untouched };

struct OperatorCase {
    const char* name;
    // Returns LONG for the 16-bit operators too, so their results are compared after sign
    // extension: extract_l of 0x12348765 takes 0x8765, which is 34661 - 65536 = -30875.
    std::function<LONG(BasicOperators&)> run;
    LONG result;
    // Belongs to the row and not to the operator, since one operator can take different paths:
    // div_s 1 / 3 writes the flag, while 0 / 5 and 5 / 5 leave it alone.
    Flag flag;
    // Says what the flag should show, not whether the result was limited. Negating -32768 gives
    // 32767 with no flag raised, and round 2147450879 reaches 32767 exactly: adding 32768 gives
    // 2147483647, whose upper half is 32767. One more in the input would overflow. Untouched rows
    // ignore this field.
    bool saturates;
};

// Each case runs twice, with the flag clear and set beforehand.
const OperatorCase kCases[] = {
    { "add 32767 + 1", [](BasicOperators& o) { return o.Add(32767, 1); }, 32767, Flag::Writes, true },
    { "add -32768 + -1", [](BasicOperators& o) { return o.Add(-32768, -1); }, -32768, Flag::Writes, true },
    { "add 100 + 200", [](BasicOperators& o) { return o.Add(100, 200); }, 300, Flag::Writes, false },
    { "sub -32768 - 1", [](BasicOperators& o) { return o.Sub(-32768, 1); }, -32768, Flag::Writes, true },
    { "sub 5 - 7", [](BasicOperators& o) { return o.Sub(5, 7); }, -2, Flag::Writes, false },
    { "mult -32768 x -32768", [](BasicOperators& o) { return o.Mult(-32768, -32768); }, 32767, Flag::Writes, true },
    { "mult 16384 x 16384", [](BasicOperators& o) { return o.Mult(16384, 16384); }, 8192, Flag::Writes, false },
    { "mult floors: 3 x -5", [](BasicOperators& o) { return o.Mult(3, -5); }, -1, Flag::Writes, false },
    { "mult_r 16384 x 16385", [](BasicOperators& o) { return o.MultR(16384, 16385); }, 8193, Flag::Writes, false },
    { "mult_r -1 x 16384", [](BasicOperators& o) { return o.MultR(-1, 16384); }, 0, Flag::Writes, false },
    { "mult_r -32768 x -32768", [](BasicOperators& o) { return o.MultR(-32768, -32768); }, 32767, Flag::Writes, true },
    { "negate -32768", [](BasicOperators&) { return BasicOperators::Negate(-32768); }, 32767, Flag::Untouched, false },
    { "abs_s -32768", [](BasicOperators&) { return BasicOperators::AbsS(-32768); }, 32767, Flag::Untouched, false },
    { "abs_s -5", [](BasicOperators&) { return BasicOperators::AbsS(-5); }, 5, Flag::Untouched, false },
    { "L_mult -32768 x -32768", [](BasicOperators& o) { return o.LMult(-32768, -32768); }, kMax32, Flag::Sets, true },
    { "L_mult 3 x -4", [](BasicOperators& o) { return o.LMult(3, -4); }, -24, Flag::Sets, false },
    { "L_add max + 1", [](BasicOperators& o) { return o.LAdd(kMax32, 1); }, kMax32, Flag::Sets, true },
    { "L_add min + -1", [](BasicOperators& o) { return o.LAdd(kMin32, -1); }, kMin32, Flag::Sets, true },
    { "L_sub min - 1", [](BasicOperators& o) { return o.LSub(kMin32, 1); }, kMin32, Flag::Sets, true },
    { "L_sub 5 - 6", [](BasicOperators& o) { return o.LSub(5, 6); }, -1, Flag::Sets, false },
    // Two saturation points, not one: the product limits first, then the sum is exact.
    { "L_mac -10 + sat product", [](BasicOperators& o) { return o.LMac(-10, -32768, -32768); }, kMax32 - 10, Flag::Sets, true },
    { "L_msu 0 - sat product", [](BasicOperators& o) { return o.LMsu(0, -32768, -32768); }, -kMax32, Flag::Sets, true },
    { "L_mac max - 1 + 2", [](BasicOperators& o) { return o.LMac(kMax32 - 1, 1, 1); }, kMax32, Flag::Sets, true },
    { "L_negate min", [](BasicOperators&) { return BasicOperators::LNegate(kMin32); }, kMax32, Flag::Untouched, false },
    { "L_abs min", [](BasicOperators&) { return BasicOperators::LAbs(kMin32); }, kMax32, Flag::Untouched, false },
    { "extract_h -1", [](BasicOperators&) { return BasicOperators::ExtractH(-1); }, -1, Flag::Untouched, false },
    { "extract_h 0x12345678", [](BasicOperators&) { return BasicOperators::ExtractH(0x12345678); }, 0x1234, Flag::Untouched, false },
    { "extract_l wraps", [](BasicOperators&) { return BasicOperators::ExtractL(0x12348765); }, -30875, Flag::Untouched, false },
    { "L_deposit_h -2", [](BasicOperators&) { return BasicOperators::DepositH(-2); }, -131072, Flag::Untouched, false },
    { "round 2147450880", [](BasicOperators& o) { return o.Round(2147450880); }, 32767, Flag::Sets, true },
    { "round 2147450879", [](BasicOperators& o) { return o.Round(2147450879); }, 32767, Flag::Sets, false },
    { "round 0x18000", [](BasicOperators& o) { return o.Round(0x18000); }, 2, Flag::Sets, false },
    { "shl 1 by 14", [](BasicOperators& o) { return o.Shl(1, 14); }, 16384, Flag::Sets, false },
    { "shl 1 by 15", [](BasicOperators& o) { return o.Shl(1, 15); }, 32767, Flag::Sets, true },
    { "shl -1 by 15 fits", [](BasicOperators& o) { return o.Shl(-1, 15); }, -32768, Flag::Sets, false },
    { "shl -2 by 15", [](BasicOperators& o) { return o.Shl(-2, 15); }, -32768, Flag::Sets, true },
    { "shl 1 by 16", [](BasicOperators& o) { return o.Shl(1, 16); }, 32767, Flag::Sets, true },
    { "shl 0 by 20", [](BasicOperators& o) { return o.Shl(0, 20); }, 0, Flag::Sets, false },
    { "shl -5 by -1 is shr", [](BasicOperators& o) { return o.Shl(-5, -1); }, -3, Flag::Sets, false },
    { "shr -1 by 15", [](BasicOperators& o) { return o.Shr(-1, 15); }, -1, Flag::Sets, false },
    { "shr 1 by 20", [](BasicOperators& o) { return o.Shr(1, 20); }, 0, Flag::Sets, false },
    { "shr -7 by 1 floors", [](BasicOperators& o) { return o.Shr(-7, 1); }, -4, Flag::Sets, false },
    { "shr 16384 by -2 is shl", [](BasicOperators& o) { return o.Shr(16384, -2); }, 32767, Flag::Sets, true },
    { "L_shl 2^30 by 1", [](BasicOperators& o) { return o.LShl(0x40000000, 1); }, kMax32, Flag::Sets, true },
    { "L_shl 2^30-1 by 1", [](BasicOperators& o) { return o.LShl(0x3FFFFFFF, 1); }, 0x7FFFFFFE, Flag::Sets, false },
    { "L_shl -2^30 by 1", [](BasicOperators& o) { return o.LShl(-0x40000000, 1); }, kMin32, Flag::Sets, false },
    { "L_shl -2^30-1 by 1", [](BasicOperators& o) { return o.LShl(-0x40000001, 1); }, kMin32, Flag::Sets, true },
    { "L_shl 8 by -2", [](BasicOperators& o) { return o.LShl(8, -2); }, 2, Flag::Sets, false },
    // The ends of every shift count, and counts past the word.
    { "L_shl 1 by 30", [](BasicOperators& o) { return o.LShl(1, 30); }, 0x40000000, Flag::Sets, false },
    { "L_shl 2 by 30", [](BasicOperators& o) { return o.LShl(2, 30); }, kMax32, Flag::Sets, true },
    { "L_shl -2 by 30", [](BasicOperators& o) { return o.LShl(-2, 30); }, kMin32, Flag::Sets, false },
    { "L_shl -3 by 30", [](BasicOperators& o) { return o.LShl(-3, 30); }, kMin32, Flag::Sets, true },
    { "L_shl 0x7FFF by 16", [](BasicOperators& o) { return o.LShl(0x7FFF, 16); }, 0x7FFF0000, Flag::Sets, false },
    { "L_shl 0x8000 by 16", [](BasicOperators& o) { return o.LShl(0x8000, 16); }, kMax32, Flag::Sets, true },
    { "L_shl -0x8000 by 16", [](BasicOperators& o) { return o.LShl(-0x8000, 16); }, kMin32, Flag::Sets, false },
    { "L_shl -0x8001 by 16", [](BasicOperators& o) { return o.LShl(-0x8001, 16); }, kMin32, Flag::Sets, true },
    { "L_shl -1 by 31", [](BasicOperators& o) { return o.LShl(-1, 31); }, kMin32, Flag::Sets, false },
    { "L_shl 1 by 31", [](BasicOperators& o) { return o.LShl(1, 31); }, kMax32, Flag::Sets, true },
    { "L_shl -1 by 40", [](BasicOperators& o) { return o.LShl(-1, 40); }, kMin32, Flag::Sets, true },
    { "L_shl 0 by 40", [](BasicOperators& o) { return o.LShl(0, 40); }, 0, Flag::Sets, false },
    { "L_shr -1 by 31", [](BasicOperators& o) { return o.LShr(-1, 31); }, -1, Flag::Sets, false },
    { "L_shr 5 by 40", [](BasicOperators& o) { return o.LShr(5, 40); }, 0, Flag::Sets, false },
    { "L_shr -9 by 2 floors", [](BasicOperators& o) { return o.LShr(-9, 2); }, -3, Flag::Sets, false },
    { "L_shr 2^29 by -2", [](BasicOperators& o) { return o.LShr(0x20000000, -2); }, kMax32, Flag::Sets, true },
    { "norm_s 0", [](BasicOperators&) { return BasicOperators::NormS(0); }, 0, Flag::Untouched, false },
    { "norm_s -1", [](BasicOperators&) { return BasicOperators::NormS(-1); }, 15, Flag::Untouched, false },
    { "norm_s 1", [](BasicOperators&) { return BasicOperators::NormS(1); }, 14, Flag::Untouched, false },
    { "norm_s -16384", [](BasicOperators&) { return BasicOperators::NormS(-16384); }, 1, Flag::Untouched, false },
    { "norm_s -16385", [](BasicOperators&) { return BasicOperators::NormS(-16385); }, 0, Flag::Untouched, false },
    { "norm_l 1", [](BasicOperators&) { return BasicOperators::NormL(1); }, 30, Flag::Untouched, false },
    { "norm_l -1", [](BasicOperators&) { return BasicOperators::NormL(-1); }, 31, Flag::Untouched, false },
    { "norm_l min", [](BasicOperators&) { return BasicOperators::NormL(kMin32); }, 0, Flag::Untouched, false },
    { "norm_l -2^30-1", [](BasicOperators&) { return BasicOperators::NormL(-0x40000001); }, 0, Flag::Untouched, false },
    { "norm_l 2^30-1", [](BasicOperators&) { return BasicOperators::NormL(0x3FFFFFFF); }, 1, Flag::Untouched, false },
    { "norm_l max", [](BasicOperators&) { return BasicOperators::NormL(kMax32); }, 0, Flag::Untouched, false },
    { "norm_s min", [](BasicOperators&) { return BasicOperators::NormS(-32768); }, 0, Flag::Untouched, false },
    { "norm_s -2", [](BasicOperators&) { return BasicOperators::NormS(-2); }, 14, Flag::Untouched, false },
    { "div_s 1 / 3", [](BasicOperators& o) { return o.DivS(1, 3); }, 10922, Flag::Writes, false },
    { "div_s 16383 / 16384", [](BasicOperators& o) { return o.DivS(16383, 16384); }, 32766, Flag::Writes, false },
    { "div_s 0 / 5", [](BasicOperators& o) { return o.DivS(0, 5); }, 0, Flag::Untouched, false },
    { "div_s 5 / 5", [](BasicOperators& o) { return o.DivS(5, 5); }, 32767, Flag::Untouched, false },
    { "div_s 1 / 32767", [](BasicOperators& o) { return o.DivS(1, 32767); }, 1, Flag::Writes, false },
    { "div_s 32766 / 32767", [](BasicOperators& o) { return o.DivS(32766, 32767); }, 32766, Flag::Writes, false },
    { "L_Comp 32767, 32767", [](BasicOperators& o) { return o.Compose(32767, 32767); }, 2147483646, Flag::Sets, false },
    { "Mpy_32 0.5 x 0.5", [](BasicOperators& o) { return o.Mpy32(16384, 0, 16384, 0); }, 0x20000000, Flag::Writes, false },
    { "Mpy_32_16 0.5 x 0.5", [](BasicOperators& o) { return o.Mpy32By16(16384, 0, 16384); }, 0x20000000, Flag::Writes, false },
};

// Many rows sit in pairs around a limit. norm_s gives the left shift that fills the word without
// overflow: -16384 allows 1, giving -32768, but -16385 allows 0 because doubling it gives -32770.
// mult rounds down, so 3 x -5 = -15 becomes -1 after the shift by 15, and div_s drops the
// remainder: 32768 / 3 = 10922.67 gives 10922. L_mac clips its product to 2147483647 before adding
// -10, hence 2147483637, where one wide sum would give 2147483638.
TEST(BasicOperators, ResultsAndOverflowFlag)
{
    for (const OperatorCase& c : kCases) {
        // Both starts are needed to tell the three kinds apart. With no saturation and the flag
        // set beforehand, a writing operator clears it and a setting one keeps it; with the flag
        // clear those two look the same.
        for (const bool before : { false, true }) {
            // A fresh object per run, so the flag left by one row cannot reach the next.
            BasicOperators o { .overflow = before };
            EXPECT_EQ(c.run(o), c.result) << c.name;
            // Without saturation, add 100 + 200 expects false from either start, while L_mult 3 x
            // -4 expects whatever the flag was before.
            const bool expected = c.flag == Flag::Untouched ? before
                                  : c.flag == Flag::Sets    ? before || c.saturates
                                                            : c.saturates;
            EXPECT_EQ(o.overflow, expected) << c.name << ", flag " << before << " before";
        }
    }
}

// The pair stands for hi x 65536 + lo x 2, which is how a 32-bit value travels as two 16-bit
// halves.
TEST(BasicOperators, DoublePrecisionPairs)
{
    BasicOperators o { .overflow = false };
    // L_Extract keeps lo in 0..32767 and loses the lowest bit.
    struct Split { LONG value; SHORT hi; SHORT lo; };
    // For -1 the upper half is -1 and the rest is 65535, halved to 32767. A negative value
    // therefore still has a lo of 0 or more; the sign sits in hi alone.
    for (const Split s : { Split { -1, -1, 32767 }, Split { 0x12345679, 0x1234, 0x5679 / 2 }, Split { kMin32, -32768, 0 },
                           Split { 3, 0, 1 } }) {
        SHORT hi, lo;
        o.Extract(s.value, &hi, &lo);
        EXPECT_EQ(hi, s.hi) << s.value;
        EXPECT_EQ(lo, s.lo) << s.value;
        // Clearing bit 0 gives what can be rebuilt: 3 becomes 2, and -1 becomes -2, from -65536 +
        // 65534.
        EXPECT_EQ(o.Compose(hi, lo), s.value & ~1) << s.value;
    }
    // Div_32: a Q31 quotient good to about 24 bits.
    struct Quotient { LONG num; SHORT denHi; SHORT denLo; };
    // In these cases the numerator is positive and below the denominator, so the quotient stays
    // under 1 and fits Q31. Each denHi is at least 16384, a denominator already shifted up as far
    // as it goes.
    for (const Quotient q : { Quotient { 0x20000000, 16384, 0 }, Quotient { 123456789, 30000, 12345 },
                              Quotient { 1000, 16384, 1 }, Quotient { 0x7FFF0000, 32767, 32767 } }) {
        const double den = (double(q.denHi) * 65536 + 2.0 * q.denLo);
        // Scaled by 2^31: 0x20000000 over 16384 x 65536 is 0.5, which becomes 1073741824.
        const double want = double(q.num) / den * 2147483648.0;
        // The relative part allows for large quotients and the 256 for small ones: the 1000 case
        // expects about 2000, where 1e-6 of it would allow almost nothing.
        EXPECT_NEAR(double(o.Div32(q.num, q.denHi, q.denLo)), want, std::fabs(want) * 1e-6 + 256) << q.num;
    }
}

// Log2 splits its answer into a whole exponent and a fraction in units of 1/32768. Zero and
// negative inputs give 0 and 0, the same as an input of 1, so a caller cannot tell them apart by
// the result.
TEST(BasicOperators, Log2ByTable)
{
    BasicOperators o { .overflow = false };
    struct Case { LONG x; SHORT exponent; SHORT fraction; };
    // The 3 << 28 row is 1.5 x 2^29, so the exponent is 29 and the fraction 0.58496 x 32768, about
    // 19168, which lies within the tolerance of 1.
    constexpr Case kLogs[] = {
        { 0, 0, 0 }, { -5, 0, 0 }, { 1, 0, 0 }, { 0x40000000, 30, 0 }, { kMax32, 30, 32767 - 1 },
        { 3 << 28, 29, 19167 },          // 1.5: log2 = 0.585 (tablog[16])
    };
    for (const Case& c : kLogs) {
        // Started at -1, an exponent that no row expects, so an early return on 0 or -5 without
        // writing would show.
        SHORT exponent = -1, fraction = -1;
        o.Log2(c.x, &exponent, &fraction);
        EXPECT_EQ(exponent, c.exponent) << c.x;
        EXPECT_NEAR(fraction, c.fraction, 1) << c.x;
    }
    // Against the logarithm itself: within the table's interpolation.
    for (LONG x = 7; x < 0x7FFFFFFF / 3; x = x * 3 + 1) {
        // x runs through 7, 22, 67 and so on. The loop bound of a third of the largest LONG lets x
        // * 3 + 1 be computed without overflow.
        SHORT exponent, fraction;
        o.Log2(x, &exponent, &fraction);
        // For 7 the exponent is 2 and the fraction about 26455, together 2.80735. The tolerance is
        // about 6.5 units of the fraction.
        EXPECT_NEAR(exponent + fraction / 32768.0, std::log2(double(x)), 2e-4) << x;
    }
}

}  // namespace
