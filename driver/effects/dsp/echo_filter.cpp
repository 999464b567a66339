#include "effects/dsp/echo_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/dsp/saturate.h"
#include "effects/dsp/vector_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kStatStart = 429496.72f;
constexpr float kFloorRate = 1.5625e-05f;
constexpr float kCorrelationRate = 0.0125f;
constexpr float kDirectEnergyRate = 1.5625e-4f;
constexpr float kSlowRate = 0.00020833334f;
constexpr float kRateStart = 0.000625f;
constexpr float kMinMu = 7.8125e-06f;
constexpr ULONG kDivergenceFrames = 7680;

// The integer energy term of one reference sample.
LONGLONG EnergyTerm(float x)
{
    return LONGLONG(SaturatingTruncate<ULONG>(double(x * x) / 256.0));
}

// coef = coef x leak + step x window; the window may lie at any float offset, the row is aligned and n
// a multiple of 4.
void UpdateRow(float* coef, const float* window, float step, float leak, ULONG n)
{
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(step);
    const __m128 l = _mm_set1_ps(leak);
    for (ULONG i = 0; i < n; i += 4) {
        const __m128 c = _mm_load_ps(coef + i);
        _mm_store_ps(coef + i, _mm_add_ps(_mm_mul_ps(c, l), _mm_mul_ps(_mm_loadu_ps(window + i), s)));
    }
#else
    for (ULONG i = 0; i < n; ++i) {
        coef[i] = coef[i] * leak + window[i] * step;
    }
#endif
}

void AddRow(float* coef, const float* window, float step, ULONG n)
{
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(step);
    for (ULONG i = 0; i < n; i += 4) {
        _mm_store_ps(coef + i, _mm_add_ps(_mm_load_ps(coef + i), _mm_mul_ps(_mm_loadu_ps(window + i), s)));
    }
#else
    for (ULONG i = 0; i < n; ++i) {
        coef[i] += window[i] * step;
    }
#endif
}

#if defined(__SSE2__)
// The sum of the four partial sums, as the main-section products below leave them.
float Total(__m128 a0, __m128 a1, __m128 a2, __m128 a3)
{
    const __m128 v = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}
#endif

// The main section's product: row (aligned) . window (anywhere), n a multiple of 16, in four partial
// sums so that the additions do not wait on each other.
float MainDot(const float* row, const float* window, ULONG n)
{
#if defined(__SSE2__)
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (ULONG i = 0; i < n; i += 16) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(row + i), _mm_loadu_ps(window + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(row + i + 4), _mm_loadu_ps(window + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(row + i + 8), _mm_loadu_ps(window + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(row + i + 12), _mm_loadu_ps(window + i + 12)));
    }
    return Total(a0, a1, a2, a3);
#else
    float y = 0.0f;
    VectorDot(&y, row, window, n);
    return y;
#endif
}

// The main section's update fused with the next frame's product: coef = coef x leak + step x window (or
// coef + step x window without leakage), and returns MainDot of the new row with next, the window one
// sample on, in the one pass over the row: the same sums in the same order, bit for bit.
template <bool kLeaky>
float UpdateAndDot(float* coef, const float* window, const float* next, float step, float leak, ULONG n)
{
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(step);
    const __m128 l = _mm_set1_ps(leak);
    __m128 acc[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
    for (ULONG i = 0; i < n; i += 16) {
        for (ULONG q = 0; q < 4; ++q) {
            const ULONG at = i + 4 * q;
            __m128 c = _mm_load_ps(coef + at);
            if constexpr (kLeaky) {
                c = _mm_add_ps(_mm_mul_ps(c, l), _mm_mul_ps(_mm_loadu_ps(window + at), s));
            } else {
                c = _mm_add_ps(c, _mm_mul_ps(_mm_loadu_ps(window + at), s));
            }
            _mm_store_ps(coef + at, c);
            acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(c, _mm_loadu_ps(next + at)));
        }
    }
    return Total(acc[0], acc[1], acc[2], acc[3]);
#else
    if constexpr (kLeaky) {
        UpdateRow(coef, window, step, leak, n);
    } else {
        AddRow(coef, window, step, n);
    }
    return MainDot(coef, next, n);
#endif
}

}  // namespace

const float EchoFilter::kDirectStart[kDirectTaps] = {
    -0.0014481526f, -0.0058394764f, -0.006547492f, -0.0097453706f, -0.010707209f, -0.010247332f, -0.012022597f,
    -0.015798464f, -0.013985681f, -0.006020599f, 0.0015304175f, 0.0074126571f, 0.012128429f, 0.011088855f,
    0.0084860884f, 0.0061736326f, 0.0042495178f, -0.0027025724f, -0.0089780148f, -0.012324129f, -0.018322155f,
    -0.020704113f, -0.018718308f, -0.013963427f, -0.011643751f, -0.0035889861f, 0.00025328749f, 0.0020986605f,
    0.0042644585f, 0.0054525468f, 0.0050926628f, -0.0010736332f,
};

void EchoDetector::Configure(float c, float floor, float echo)
{
    constant = c;
    floorFactor = floor;
    echoFactor = echo;
    maxHangover = EchoFilter::kMaxHangover;
    Reset();
}

void EchoDetector::Reset()
{
    run = 0;
    hangover = 0;
    immediate = 0;
    held = 0;
}

float EchoDetector::Update(float level, float floor, float echoTerm)
{
    const float t = std::max({ constant, floorFactor * floor, echoFactor * echoTerm });
    if (level > t) {
        run = std::min(run + 1, maxHangover);
        immediate = held = 256;
        hangover = std::min(run, maxHangover);
    } else {
        immediate = 0;
        if (hangover > 0) {
            --hangover;
            run = hangover;
            held = 256;
        } else {
            held = 0;
        }
    }
    return t;
}

void EchoFilter::Init()
{
    farDetector.Configure(kFarThreshold, 9.0f, 0.0f);
    nearDetector.Configure(kNearThreshold, 6.0f, 1.7f);
    energyThreshold = ULONGLONG(double(kFarThreshold) * 3.0 * kTaps / 256.0);
    channels = 1;
    statRate = 1.0f / 240.0f;
    Reset();
    SetDelay(128);
}

bool EchoFilter::SetChannels(ULONG n)
{
    if (n < 1 || n > kMaxChannels) {
        return false;
    }
    channels = n;
    nextReady = 0;
    statRate = 1.0f / (240.0f * float(n));
    return true;
}

void EchoFilter::Reset()
{
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    windowEnergy = 0;
    adapt = 0;
    refPower = farPower = farFloor = 0.0f;
    farDetector.Reset();
    farHeld = 0;
    ResetCoefficients();
}

void EchoFilter::ResetCoefficients()
{
    for (auto& row : coefficients) {
        std::fill(row, row + kMainTaps, 0.0f);
        std::memcpy(row + kMainTaps, kDirectStart, sizeof(kDirectStart));
    }
    Pd = Pe = Pf = errorFloor = ed = ey = kStatStart;
    dy = 0.0f;
    updates = 0;
    cEd = cEy = 0.2f;
    cDy = 0.0f;
    divergence = 0;
    rateE = rateC = kRateStart;
    E = C = pathGain = 1.0f;
    directEnergy = 0.1f;
    mu = 0.0f;
    nearDetector.Reset();
    nearHeld = 0;
    nextReady = 0;
}

void EchoFilter::SetDelay(ULONG delay)
{
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    windowEnergy = 0;
    ringWrite = 0;
    windowAt = (kRing - (kTaps - 65 + delay) % kRing) % kRing;
    std::fill(std::begin(powerHistory), std::end(powerHistory), 0.0f);
    powerWrite = 0;
    powerRead = (kPowerRing + 1 - delay) % (kPowerRing + 1);
    // The next frame's main section ends delay - 33 samples before the newest reference sample: beyond
    // the direct section's 32 it is complete when a frame ends, and the update can compute its product.
    fuse = delay > kDirectTaps ? 1 : 0;
    nextReady = 0;
}

void EchoFilter::PushReference(float x)
{
    ring[ringWrite] = x;
    if (ringWrite < kMirror) {
        ring[kRing + ringWrite] = x;
    }
    ringWrite = ringWrite + 1 == kRing ? 0 : ringWrite + 1;

    refPower += (x * x - refPower) / 240.0f;
    powerHistory[powerWrite] = refPower;
    powerWrite = powerWrite == kPowerRing ? 0 : powerWrite + 1;
    farDetector.Update(refPower, farFloor, 0.0f);
    farHeld = farDetector.held;
}

void EchoFilter::Step(float* mic)
{
    static_assert(kMainTaps % 16 == 0);
    const float* x = Window();
    windowEnergy += EnergyTerm(x[kTaps - 1]);

    float e[kMaxChannels];
    float f[kMaxChannels];
    const bool ready = nextReady != 0;
    nextReady = 0;
    for (ULONG c = 0; c < channels; ++c) {
        float y1 = nextMain[c];
        float y2 = 0.0f;
        if (!ready) {
            y1 = MainDot(coefficients[c], x, kMainTaps);
        }
        VectorDot(&y2, coefficients[c] + kMainTaps, x + kMainTaps, kDirectTaps);
        const float d = mic[c];
        e[c] = d - y1;
        f[c] = d - (y1 + y2);
        mic[c] = e[c];
        const float a = statRate;
        Pd += (d * d - Pd) * a;
        Pf += (f[c] * f[c] - Pf) * a;
        Pe += (e[c] * e[c] - Pe) * a;
        ed += (e[c] * d - ed) * a;
        dy += (d * y1 - dy) * a;
        ey += (e[c] * y1 - ey) * a;
    }

    Control();

    if (mu > kMinMu && adapt != 0) {
        const float muN = windowEnergy > LONGLONG(energyThreshold) ? mu / float(windowEnergy) : mu * 4.656612873077393e-10f;
        for (ULONG c = 0; c < channels; ++c) {
            const float stepMain = std::min(muN * e[c], kStepLimit);
            const float stepDirect = std::min(muN * f[c], kStepLimit);
            float* main = coefficients[c];
            float* direct = coefficients[c] + kMainTaps;
            if (updates == 0) {
                if (fuse != 0) {
                    nextMain[c] = UpdateAndDot<true>(main, x, x + 1, stepMain, kLeakage, kMainTaps);
                } else {
                    UpdateRow(main, x, stepMain, kLeakage, kMainTaps);
                }
                UpdateRow(direct, x + kMainTaps, stepDirect, kLeakage, kDirectTaps);
            } else {
                if (fuse != 0) {
                    nextMain[c] = UpdateAndDot<false>(main, x, x + 1, stepMain, 1.0f, kMainTaps);
                } else {
                    AddRow(main, x, stepMain, kMainTaps);
                }
                AddRow(direct, x + kMainTaps, stepDirect, kDirectTaps);
            }
            float energy = 0.0f;
            VectorEnergy(&energy, direct, kDirectTaps);
            directEnergy += (energy - directEnergy) * kDirectEnergyRate;
        }
        updates = updates + 1 == kLeakPeriod ? 0 : updates + 1;
        nextReady = fuse;
    }

    windowEnergy -= EnergyTerm(x[0]);
    windowAt = windowAt + 1 == kRing ? 0 : windowAt + 1;
    CheckDivergence();
}

void EchoFilter::Control()
{
    farPower = powerHistory[powerRead];
    powerRead = powerRead == kPowerRing ? 0 : powerRead + 1;
    const float F = farPower;

    if (std::fabs(cEy) < 0.09f) {
        if (std::fabs(cEd) < 0.09f) {
            errorFloor += (Pe - errorFloor) * kFloorRate;
        }
        if (std::fabs(cDy) < 0.06f) {
            farFloor += (F - farFloor) * kFloorRate;
        }
    }
    farFloor = std::min(farFloor, 1.5f * F);
    errorFloor = std::min(errorFloor, 1.5f * Pe);

    const float wPrime = 1.0f / (Pd + 1e-8f);
    float w = 0.0f;
    if (Pd > 16.0f * errorFloor) {
        w = wPrime;
    } else if (Pd > 4.0f * errorFloor) {
        w = (1.0f - 4.0f * errorFloor * wPrime) * wPrime;
    }
    cEd += (w * ed - cEd) * kCorrelationRate;
    cEy += (w * ey - cEy) * kCorrelationRate;
    cDy += (w * dy - cDy) * kCorrelationRate;

    float s = F * directEnergy / (2.0f * errorFloor + Pf) * 0.005859375f;

    if (cDy > 0.86f && std::fabs(cEd) < 0.16f) {
        s = std::max(s, 3.90625e-05f);
        const float h = 1.0f / (F + errorFloor);
        float cNext = C + (Pe * h - C) * rateC;
        pathGain += (Pd * h - pathGain) * rateC;
        float eNext = E + (Pe * wPrime - E) * rateE;
        if (eNext > E && rateE > kSlowRate) {
            rateE = kSlowRate;
            eNext *= 1.5f;
        }
        if (cNext > C && rateC > kSlowRate) {
            rateC = kSlowRate;
            cNext *= 1.5f;
        }
        E = eNext;
        C = cNext;
    }

    nearThreshold = nearDetector.Update(Pe, errorFloor, F * C);
    nearHeld = nearDetector.held;

    s = std::min(s, nearDetector.immediate == 0 ? 0.00390625f : 0.000390625f);
    if (s > mu) {
        mu += (s - mu) * 0.00625f;
    } else {
        mu = s;
    }
}

void EchoFilter::CheckDivergence()
{
    if (E > 1.1f) {
        ResetCoefficients();
        return;
    }
    if (cEy < -0.2f) {
        if (++divergence > kDivergenceFrames || (cEy < -0.6f && cDy < -0.4f)) {
            ResetCoefficients();
            return;
        }
    }
    if (cEy > 0.015f) {
        divergence = 0;
    }
}
