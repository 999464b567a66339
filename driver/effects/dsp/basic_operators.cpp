#include "effects/dsp/basic_operators.h"

#include "speech_detector_tables.h"

SHORT BasicOperators::Shl(SHORT a, SHORT n)
{
    if (n < 0) {
        return Shr(a, SHORT(n == -32768 ? 32767 : -n));
    }
    if (a == 0) {
        return 0;
    }
    const int64_t shifted = n > 15 ? 0 : int64_t(a) * (int64_t(1) << n);
    if (n > 15 || shifted > 32767 || shifted < -32768) {
        overflow = true;
        return a > 0 ? SHORT(32767) : SHORT(-32768);
    }
    return SHORT(shifted);
}

LONG BasicOperators::LShlSlow(LONG x, SHORT n)
{
    for (; n > 0; --n) {
        if (x > 0x3FFFFFFF) {
            overflow = true;
            return kMax32;
        }
        if (x < -0x40000000) {
            overflow = true;
            return kMin32;
        }
        x *= 2;
    }
    return x;
}

SHORT BasicOperators::DivS(SHORT num, SHORT den)
{
    if (num <= 0 || den <= 0) {
        return 0;
    }
    if (num >= den) {
        return 32767;
    }
    // Fifteen steps of restoring division give the floor of num 2^15 / den; their last word on the flag
    // is the add of a quotient bit, which never saturates (there is at least one, as den < 2^15).
    overflow = false;
    return SHORT((LONG(num) << 15) / den);
}

LONG BasicOperators::Div32(LONG num, SHORT denHi, SHORT denLo)
{
    // A first reciprocal in Q14, refined once (Q29), then multiplied by the numerator.
    const SHORT approx = DivS(0x3FFF, denHi);
    SHORT hi, lo;
    Extract(LSub(kMax32, Mpy32By16(denHi, denLo, approx)), &hi, &lo);
    Extract(Mpy32By16(hi, lo, approx), &hi, &lo);
    SHORT numHi, numLo;
    Extract(num, &numHi, &numLo);
    return LShl(Mpy32(numHi, numLo, hi, lo), 2);
}

void BasicOperators::Log2(LONG x, SHORT* exponent, SHORT* fraction)
{
    if (x <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    const SHORT n = NormL(x);
    x = LShl(x, n);
    *exponent = Sub(30, n);
    x = LShr(x, 9);
    const SHORT index = Sub(ExtractH(x), 32);          // bits 25..31, less the leading one
    const SHORT weight = SHORT(ExtractL(LShr(x, 1)) & 0x7FFF);    // bits 10..24
    const SHORT* table = speech_tables::tablog;
    LONG y = DepositH(table[index]);
    y = LMsu(y, Sub(table[index], table[index + 1]), weight);
    *fraction = ExtractH(y);
}
