#include "effects/dsp/eq_band.h"

#include <algorithm>
#include <cmath>

#include "effects/dsp/gain_conversion.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kMinOctaves = 0.01;
constexpr double kMaxOctaves = 4.0;
constexpr USHORT kMinHz = 20;
constexpr USHORT kMaxHz = 20000;
constexpr LONG kMinGainQ16 = -0x280000;     // -40 dB
constexpr LONG kMaxGainQ16 = 0x140000;      // +20 dB
constexpr USHORT kQOfZeroBandwidth = 0x7777;
constexpr double kBandwidthOfZeroQ = 7.0;

}  // namespace

USHORT BandwidthToQ(float octaves)
{
    if (octaves != octaves) {
        return 0;
    }
    if (octaves == 0.0f) {
        return kQOfZeroBandwidth;
    }
    const double q = 256.0 * 0.5 / std::sinh(double(octaves) * kLn2 / 2.0);
    const double rounded = std::ceil(q - 0.5);                // an exact half rounds down
    if (!(rounded > 0.0)) {
        return 0;
    }
    return rounded >= 65535.0 ? USHORT(65535) : USHORT(rounded);
}

float QToBandwidth(USHORT q)
{
    if (q == 0) {
        return float(kBandwidthOfZeroQ);
    }
    return float(2.0 / kLn2 * std::asinh(128.0 / double(q)));
}

BandDesign DesignBand(EqFilterKind kind, USHORT freq, USHORT q, SHORT gain, ULONG rate)
{
    const double bw = std::clamp(q == 0 ? kBandwidthOfZeroQ : double(QToBandwidth(q)), kMinOctaves, kMaxOctaves);
    const double f = std::clamp(freq, kMinHz, kMaxHz);
    const LONG g = std::clamp(LONG(gain) * 256, kMinGainQ16, kMaxGainQ16);
    const double a = DbQ16ToGain(DbQ16 { g / 2 }, GainScale::Amplitude);   // the halving truncates to zero

    const double w0 = 2.0 * kPi * f / double(rate);
    const double s = std::sin(w0);
    const double k = std::cos(w0);
    const double alpha = s * std::sinh(kLn2 / 2.0 * bw * w0 / s);

    const bool pass = kind == EqFilterKind::LowPass || kind == EqFilterKind::HighPass;
    if (!pass && g == 0) {
        return { .b0 = 1.0, .b1 = 0.0, .b2 = 0.0, .a1 = 0.0, .a2 = 0.0, .active = false };
    }
    double b0, b1, b2, a0, a1, a2;
    const double r = 2.0 * std::sqrt(a) * alpha;
    switch (kind) {
    case EqFilterKind::LowShelf:
        b0 = a * ((a + 1) - (a - 1) * k + r);
        b1 = 2 * a * ((a - 1) - (a + 1) * k);
        b2 = a * ((a + 1) - (a - 1) * k - r);
        a0 = (a + 1) + (a - 1) * k + r;
        a1 = -2 * ((a - 1) + (a + 1) * k);
        a2 = (a + 1) + (a - 1) * k - r;
        break;
    case EqFilterKind::HighShelf:
        b0 = a * ((a + 1) + (a - 1) * k + r);
        b1 = -2 * a * ((a - 1) + (a + 1) * k);
        b2 = a * ((a + 1) + (a - 1) * k - r);
        a0 = (a + 1) - (a - 1) * k + r;
        a1 = 2 * ((a - 1) - (a + 1) * k);
        a2 = (a + 1) - (a - 1) * k - r;
        break;
    case EqFilterKind::LowPass:
        b0 = b2 = a * a * (1 - k) / 2;
        b1 = a * a * (1 - k);
        a0 = 1 + alpha;
        a1 = -2 * k;
        a2 = 1 - alpha;
        break;
    case EqFilterKind::HighPass:
        b0 = b2 = a * a * (1 + k) / 2;
        b1 = -a * a * (1 + k);
        a0 = 1 + alpha;
        a1 = -2 * k;
        a2 = 1 - alpha;
        break;
    case EqFilterKind::Peaking:
    default:
        b0 = 1 + alpha * a;
        b1 = -2 * k;
        b2 = 1 - alpha * a;
        a0 = 1 + alpha / a;
        a1 = -2 * k;
        a2 = 1 - alpha / a;
        break;
    }
    return { .b0 = b0 / a0, .b1 = b1 / a0, .b2 = b2 / a0, .a1 = a1 / a0, .a2 = a2 / a0, .active = true };
}
