#pragma once
// The 16/32-bit fixed-point operators of the speech detector, with the overflow flag of one instance.
//
// Words are 16-bit two's complement, long words 32-bit. Saturating operators limit an exact result
// outside the range to the nearest end. The flag: the 16-bit add, subtract, multiply and rounded
// multiply pass through one 16-bit limiter that writes the flag every time (1 when it limited, 0 when
// not), and so do the operators built on them (15-bit division, the double-precision multiplies, Log2).
// The 32-bit add, subtract, doubling multiply, multiply-accumulate and -subtract, the shifts left and
// Round only ever set the flag. Negation and absolute value never touch it.
//
// A long word L in double precision is the pair (hi, lo) for hi x 65536 + lo x 2, lo in 0..32767.
#include <bit>
#include <cstdint>

#include "base/types.h"

class BasicOperators {
public:
    static constexpr LONG kMax32 = 0x7FFFFFFF;
    static constexpr LONG kMin32 = -0x7FFFFFFF - 1;

    bool overflow;

    SHORT Add(SHORT a, SHORT b) { return Limit16(LONG(a) + b); }
    SHORT Sub(SHORT a, SHORT b) { return Limit16(LONG(a) - b); }
    // Floor of a x b / 32768; only -32768 x -32768 saturates.
    SHORT Mult(SHORT a, SHORT b) { return Limit16((LONG(a) * b) >> 15); }
    SHORT MultR(SHORT a, SHORT b) { return Limit16((LONG(a) * b + 0x4000) >> 15); }
    static SHORT Negate(SHORT a) { return a == -32768 ? SHORT(32767) : SHORT(-a); }
    static SHORT AbsS(SHORT a) { return a == -32768 ? SHORT(32767) : SHORT(a < 0 ? -a : a); }

    LONG LMult(SHORT a, SHORT b)
    {
        const LONG product = LONG(a) * b;
        if (product == 0x40000000) {
            overflow = true;
            return kMax32;
        }
        return product * 2;
    }
    LONG LAdd(LONG a, LONG b) { return Limit32(int64_t(a) + b); }
    LONG LSub(LONG a, LONG b) { return Limit32(int64_t(a) - b); }
    // Two saturation points: the product, then the sum.
    LONG LMac(LONG acc, SHORT a, SHORT b) { return LAdd(acc, LMult(a, b)); }
    LONG LMsu(LONG acc, SHORT a, SHORT b) { return LSub(acc, LMult(a, b)); }
    static LONG LNegate(LONG x) { return x == kMin32 ? kMax32 : -x; }
    static LONG LAbs(LONG x) { return x == kMin32 ? kMax32 : (x < 0 ? -x : x); }

    static SHORT ExtractH(LONG x) { return SHORT(x >> 16); }
    static SHORT ExtractL(LONG x) { return SHORT(uint16_t(uint32_t(x))); }
    static LONG DepositH(SHORT a) { return LONG(uint32_t(LONG(a)) << 16); }
    static LONG DepositL(SHORT a) { return a; }
    SHORT Round(LONG x) { return ExtractH(LAdd(x, 0x8000)); }

    SHORT Shl(SHORT a, SHORT n);
    SHORT Shr(SHORT a, SHORT n)
    {
        if (n < 0) {
            return Shl(a, SHORT(n == -32768 ? 32767 : -n));
        }
        return n >= 15 ? SHORT(a < 0 ? -1 : 0) : SHORT(a >> n);
    }
    LONG LShl(LONG x, SHORT n)
    {
        if (n <= 0) {
            return LShr(x, SHORT(n == -32768 ? 32767 : -n));
        }
        if (n > 30) {
            return LShlSlow(x, n);
        }
        // Doubling n times saturates exactly when the result leaves the range.
        if (x > (kMax32 >> n)) {
            overflow = true;
            return kMax32;
        }
        if (x < (kMin32 >> n)) {
            overflow = true;
            return kMin32;
        }
        return LONG(uint32_t(x) << n);
    }
    LONG LShr(LONG x, SHORT n)
    {
        if (n < 0) {
            return LShl(x, SHORT(n == -32768 ? 32767 : -n));
        }
        return n >= 31 ? (x < 0 ? -1 : 0) : x >> n;
    }
    // Left shifts that bring a non-zero value to the top of its range (one sign bit); 0 for 0.
    static SHORT NormS(SHORT a) { return a == 0 ? SHORT(0) : SHORT(std::countl_zero(uint16_t(a < 0 ? ~a : a)) - 1); }
    static SHORT NormL(LONG x) { return x == 0 ? SHORT(0) : SHORT(std::countl_zero(uint32_t(x < 0 ? ~x : x)) - 1); }
    // Q15 quotient of 0 <= num <= den, den > 0, by 15 steps of restoring division. Outside that domain
    // the result is limited: 0 for a negative numerator or a denominator of 0 or less, 32767 for num > den.
    SHORT DivS(SHORT num, SHORT den);

    void Extract(LONG x, SHORT* hi, SHORT* lo)
    {
        *hi = ExtractH(x);
        *lo = ExtractL(LMsu(LShr(x, 1), *hi, 16384));
    }
    LONG Compose(SHORT hi, SHORT lo) { return LMac(DepositH(hi), lo, 1); }
    LONG Mpy32(SHORT hi1, SHORT lo1, SHORT hi2, SHORT lo2)
    {
        LONG product = LMult(hi1, hi2);
        product = LMac(product, Mult(hi1, lo2), 1);
        return LMac(product, Mult(lo1, hi2), 1);
    }
    LONG Mpy32By16(SHORT hi, SHORT lo, SHORT n) { return LMac(LMult(hi, n), Mult(lo, n), 1); }
    // num / (denHi, denLo) in Q31, for 0 < num < denominator and denHi >= 16384 (about 24 good bits).
    LONG Div32(LONG num, SHORT denHi, SHORT denLo);
    // Base-2 logarithm by table: exponent and Q15 fraction; 0 and 0 for x <= 0.
    void Log2(LONG x, SHORT* exponent, SHORT* fraction);

private:
    LONG LShlSlow(LONG x, SHORT n);
    SHORT Limit16(LONG x)
    {
        overflow = x > 32767 || x < -32768;
        return x > 32767 ? SHORT(32767) : x < -32768 ? SHORT(-32768) : SHORT(x);
    }
    LONG Limit32(int64_t x)
    {
        if (x > kMax32 || x < kMin32) {
            overflow = true;
            return x > kMax32 ? kMax32 : kMin32;
        }
        return LONG(x);
    }
};
