#include "effects/dsp/gain_conversion.h"

#include <cmath>

#include "effects/dsp/saturate.h"

namespace {

constexpr float kOneDbUp = 1.1220185f;      // 10^(1/20)
constexpr float kOneDbDown = 0.8912509f;    // 10^(-1/20)

float PowerBySquaring(float base, ULONG exponent)
{
    float result = 1.0f;
    while (exponent != 0) {
        if (exponent & 1) {
            result *= base;
        }
        base *= base;
        exponent >>= 1;
    }
    return result;
}

}  // namespace

float DbQ16ToGain(DbQ16 value, GainScale scale)
{
    const LONG whole = value.value >> 16;              // arithmetic: floors, so the fraction is >= 0
    const ULONG fraction = ULONG(value.value) & 0xFFFF;
    const ULONG magnitude = whole < 0 ? ULONG(-LONGLONG(whole)) : ULONG(whole);
    const float g = PowerBySquaring(whole >= 0 ? kOneDbUp : kOneDbDown, magnitude);
    const float gain = g + g * kDbFractionTable[fraction >> 10];
    return scale == GainScale::Amplitude ? gain : gain * gain;
}

DbQ16 GainToDbQ16(float x, ULONG shift)
{
    if (!(x > 0.0f)) {
        return kDbQ16MinusInfinity;
    }
    const LONGLONG db = SaturatingTruncate<LONG>(10.0 * std::log10(double(x)) * kDbQ16One + 0.5);
    return { SaturatingTruncate<LONG>(double(db) * double(1ull << (shift & 31))) };
}
