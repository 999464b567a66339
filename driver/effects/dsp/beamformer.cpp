/*
 * Blends two microphone spectra bin by bin into one beam and crossfades between it and the plain
 * first microphone. Process takes 64 stereo frames as two hops. For each hop, ProcessHop windows
 * and transforms the history, ProcessBins overwrites the first spectrum in work, and StoreSpectrum
 * packs it into synthesis, from which one inverse transform and two OverlapAdd calls, hop 0 first,
 * make the output. The hops leave power and phase sums, from which Process updates beta and gain
 * at the end of the block, so a new beta first acts on the next block. Init must come before the
 * rest, and Design may run again between blocks.
 */
#include "effects/dsp/beamformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/saturate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kSoundSpeed = 344424.0;                 // mm/s
constexpr double kBinHz = 31.25;
constexpr double kWaveNumber = 0.000570080891138138;     // 2 pi 31.25 / c, per mm
constexpr double kPiD = 3.14159265358979323846;
constexpr float kInputScale = 6.1035157e-06f;            // 0.2 / 32768
constexpr float kOutputScale = 18204.445f;               // 1 / (9 x 0.2 / 32768)
constexpr float kFloorStart = 1.2656251e-06f;
constexpr float kBlend = 0.012121212f;
constexpr float kMinDirectivity = 1.001f;

}  // namespace

void Beamformer::Init()
{
    fft.Init(kN, twiddles);
    angle = kDefaultAngle;
    spacing = kDefaultSpacing;
    pipeFactor = 240;
    word = 0;
    // The rise takes 224 samples, the top is flat, and the fall from sample 288 complements the
    // rise: window[i] + window[i + 288] = 1. Copies 32 samples apart therefore add up to 288 / 32
    // = 9, the 9 in kOutputScale. No window is applied after the inverse transform, so a change of
    // shape or hop changes that factor.
    for (ULONG i = 0; i < kN; ++i) {
        const ULONG j = i < kN / 2 + 32 ? i : kN - i;
        window[i] = j <= 224 ? float(0.5 - 0.5 * std::cos(kPiD * double(j) / 224.0)) : 1.0f;
    }
    Design(angle, spacing);
    Reset();
}

void Beamformer::Design(ULONG a, ULONG d)
{
    const double sa = std::sin(double(a) / 2.0 * kPiD / 180.0);
    for (ULONG k = 0; k < kBins; ++k) {
        // The phase difference between the microphones, at bin k, of a plane wave arriving at half
        // the set angle from the front. Its cosine is the edge of the beam against which
        // ProcessBins compares the measured phase.
        const double theta = double(k) * double(d) * kWaveNumber * sa;
        const double half = std::sqrt(2.0) * std::fabs(std::cos(theta / 2.0));
        // At bin 0 both differences are equal and the quotient is 1. It grows with theta and has a
        // pole at pi / 2, beyond which it turns negative.
        double o = (half - std::cos(theta)) / (half - 1.0);
        if (d > kCloseSpacing) {
            // Written as a negated range so that NaN also ends up at 4. With the defaults (20
            // degrees, 127 mm) the quotient passes 4 at theta of about 1.135, so bins from about
            // 91 up use 4.
            if (!(o >= 1.0 && o <= 4.0)) {
                o = 4.0;
            } else if (o < kMinDirectivity) {
                o = kMinDirectivity;
            }
        } else if (!std::isfinite(o)) {
            o = 4.0;
        }
        cosTheta[k] = float(std::cos(theta));
        directivity[k] = float(o);
    }
    // Spacing 0 makes both quotients infinite: the top in-beam bin saturates to 128 and the phase
    // statistic starts above the last bin.
    inBeamTopBin = std::min<ULONG>(SaturatingTruncate<ULONG>(kSoundSpeed / kBinHz / double(d) / (sa + 1.0)), 128);
    const LONG m = SaturatingTruncate<LONG>(kSoundSpeed / (2.0 * kPiD) / double(d) / 1.3288 / 16000.0 * 512.0 + 0.5);
    // Used for close pairs. At 74 mm m is 18 and the phase statistic takes the bins above 8; a
    // narrower pair starts higher, as its phase differences are smaller.
    phaseLowBin = m > 10 ? ULONG(m - 10) : 1;
}

// Clears the signal history and the adaptive state but keeps angle, spacing and the tables of
// Design. The corrections start as a rotation by zero (sine 0, cosine 1).
void Beamformer::Reset()
{
    fft.Setup(VoiceFftPhaseStep(kOrder), kOrder);
    historyWrite = accumulatorRead = hops = 0;
    std::fill(std::begin(history), std::end(history), 0.0f);
    std::fill(std::begin(accumulator), std::end(accumulator), 0.0f);
    ratio = 0.0f;
    inBeamPower = totalPower = 1.0f;
    phaseIndicator = 0.01f;
    level = LevelDetector {};
    level.Init(32768.0f, 2.5f);
    active = false;
    std::fill(std::begin(floor), std::end(floor), kFloorStart);
    std::fill(std::begin(sinCorrection), std::end(sinCorrection), 0.0f);
    std::fill(std::begin(cosCorrection), std::end(cosCorrection), 1.0f);
    target = 0;
    targetFlag = false;
    targetUp = 500;
    targetDown = 13;
    beta = 0.0f;
    calibrating = calibrated = false;
    s10Change = 0.01f;
}

int Beamformer::SetParam(ULONG id, const void* data, ULONG bytes)
{
    USHORT values[2];
    if (id != 3 || !ReadParamValue(data, bytes, &values)) {
        return 0;
    }
    angle = values[0];
    spacing = values[1];
    // Only the tables change here: history, noise floor, phase corrections and the calibrated flag
    // carry on from the previous geometry until Reset.
    Design(angle, spacing);
    return 1;
}

void Beamformer::Process(const float* stereo, float* out)
{
    FpModeGuard fp;
    // The level detector gets the first microphone at its original scale. The 64 floats at the
    // write index serve as scratch space because the first hop overwrites exactly these below.
    float* scratch = history + historyWrite;
    for (ULONG i = 0; i < kBlockFrames; ++i) {
        scratch[i] = stereo[2 * i];
    }
    level.Update(scratch);
    // Must be settled before the hops run: ProcessBins learns the noise floor while this is false
    // and forms the beam while it is true.
    active = level.activeHeld != 0;

    float inBeam = 0.0f;
    float total = 0.0f;
    float sum = 0.0f;
    ULONG count = 0;
    for (ULONG h = 0; h < 2; ++h) {
        float* dst = history + historyWrite;
        for (ULONG i = 0; i < 2 * kHop; ++i) {
            dst[i] = stereo[2 * kHop * h + i] * kInputScale;
        }
        // Advanced before the hop is processed, so that the index points at the oldest frame,
        // where the window starts.
        historyWrite = (historyWrite + 2 * kHop) % (2 * kN);
        ProcessHop(h);
        inBeam += frameInBeam;
        total += frameTotal;
        sum += phaseSum;
        count += phaseCount;
    }
    fft.Transform(synthesis, ULONG(FftDirection::Inverse));
    OverlapAdd(0, out);
    OverlapAdd(1, out + kHop);
    // Without a bin that counted, the indicator keeps its value, and a division by zero is
    // avoided.
    if (count != 0) {
        phaseIndicator += (sum / float(count) - phaseIndicator) * 0.008f;
    }

    const float threshold = spacing <= kCloseSpacing ? 0.11f : 0.1f;
    // The counter gives the decision hysteresis, as the flag changes only at the two ends. From 0
    // it takes 20 blocks (80 ms) above the threshold to set it, and from 10000 it takes 770 blocks
    // (about 3 s) below to clear it.
    if (std::fabs(phaseIndicator) > threshold) {
        target += targetUp;
        if (target >= kTargetFull) {
            target = kTargetFull;
            targetFlag = true;
        }
    } else {
        target -= targetDown;
        if (target <= 0) {
            target = 0;
            targetFlag = false;
        }
    }
    if (targetFlag) {
        // A full fade takes 83 blocks, about a third of a second. The clamp makes beta land on
        // exactly 1 or 0, which ProcessBins tests for.
        beta = beta < 1.0f ? std::min(beta + kBlend, 1.0f) : beta;
    } else {
        beta = beta > 0.0f ? std::max(beta - kBlend, 0.0f) : beta;
        // With the first microphone selected, all power counts as in-beam, so ratio drifts towards
        // 1 and the gain stops attenuating.
        inBeam = total;
    }
    if (active) {
        inBeamPower += (inBeam - inBeamPower) * 0.01f;
        totalPower += (total - totalPower) * 0.01f;
        ratio += (inBeamPower / totalPower - ratio) * 0.03f;
        // Continuous at both ends: a ratio of 0.05 gives 0.25, and 0.02 gives 0.1, the lowest
        // gain. While the level detector reports no activity, the last gain holds.
        gain = ratio >= 0.2f ? 1.0f : ratio >= 0.02f ? ratio / 0.2f : 0.1f;
    }
}

void Beamformer::ProcessHop(ULONG h)
{
#if defined(__SSE2__)
    // Four stereo frames at a time: the write index and the ring are multiples of 64 floats, so no group
    // straddles the ring's end.
    for (ULONG j = 0; j < 2 * kN; j += 8) {
        const float* frame = history + ((historyWrite + j) & (2 * kN - 1));
        const __m128 w = _mm_load_ps(window + j / 2);
        _mm_store_ps(work + j, _mm_mul_ps(_mm_load_ps(frame), _mm_unpacklo_ps(w, w)));
        _mm_store_ps(work + j + 4, _mm_mul_ps(_mm_load_ps(frame + 4), _mm_unpackhi_ps(w, w)));
    }
#else
    for (ULONG i = 0; i < kN; ++i) {
        const float* frame = history + (historyWrite + 2 * i) % (2 * kN);
        work[2 * i] = frame[0] * window[i];
        work[2 * i + 1] = frame[1] * window[i];
    }
#endif
    // The two microphones go in as the real and imaginary parts of one complex sequence. Their
    // separate spectra come out at work and at work + 2 kN, where Normalise and ProcessBins read
    // them.
    fft.TransformTwoReal(work, ULONG(FftDirection::Forward));
    ProcessBins();
    StoreSpectrum(h);
    ++hops;
}

// The block's two output spectra share one inverse transform: z = Y0 + j Y1 over all kN bins, each
// spectrum completed by conjugate symmetry (the imaginary parts of bins 0 and kN/2 left out, as a real
// output never sees them), so that the real part of the result is hop 0's output, the imaginary hop 1's.
void Beamformer::StoreSpectrum(ULONG h)
{
    const float* y = work;
    float* z = synthesis;
    ULONG k = 1;
#if defined(__SSE2__)
    // Bins k and k + 1 at a time (k odd), the mirrored pair kN - k - 1, kN - k aligned; the same float
    // operations as the loop below.
    const __m128 oddSign = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128 evenSign = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    for (; k + 1 < kN / 2; k += 2) {
        const __m128 v = _mm_loadu_ps(y + 2 * k);                                  // re k, im k, re k+1, im k+1
        float* mirror = z + 2 * (kN - k - 1);
        if (h == 0) {
            _mm_storeu_ps(z + 2 * k, v);
            _mm_store_ps(mirror, _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)), oddSign));
        } else {
            const __m128 jv = _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), evenSign);   // -im, re
            _mm_storeu_ps(z + 2 * k, _mm_add_ps(_mm_loadu_ps(z + 2 * k), jv));
            // Reversing all four floats gives (im, re) of bin k + 1 and then of bin k, which is j
            // times their conjugates without a sign change.
            _mm_store_ps(mirror, _mm_add_ps(_mm_load_ps(mirror), _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3))));
        }
    }
#endif
    // Hop 0 assigns every element and hop 1 adds to them, so hop 0 has to be stored first in each
    // block.
    if (h == 0) {
        z[0] = y[0];
        z[1] = 0.0f;
        z[kN] = y[kN];
        z[kN + 1] = 0.0f;
        // The vector loop, where present, ends after bins 253 and 254, which leaves bin 255 for
        // this one.
        for (; k < kN / 2; ++k) {
            z[2 * k] = y[2 * k];
            z[2 * k + 1] = y[2 * k + 1];
            z[2 * (kN - k)] = y[2 * k];
            z[2 * (kN - k) + 1] = -y[2 * k + 1];
        }
        return;
    }
    z[1] = y[0];
    z[kN + 1] = y[kN];
    for (; k < kN / 2; ++k) {
        const float re = y[2 * k];
        const float im = y[2 * k + 1];
        z[2 * k] -= im;                 // + j (re + j im)
        z[2 * k + 1] += re;
        z[2 * (kN - k)] += im;          // + j (re - j im)
        z[2 * (kN - k) + 1] += re;
    }
}

void Beamformer::OverlapAdd(ULONG h, float* out)
{
#if defined(__SSE2__)
    // One part of the synthesis four at a time; the read index is a multiple of 32.
    for (ULONG i = 0; i < kN; i += 4) {
        float* acc = accumulator + ((accumulatorRead + i) & (kN - 1));
        const __m128 lo = _mm_load_ps(synthesis + 2 * i);
        const __m128 hi = _mm_load_ps(synthesis + 2 * i + 4);
        const __m128 part = h == 0 ? _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)) : _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        // The last 32 slots were played out by the previous call. Assigning instead of adding
        // discards those old samples and opens the slots for new ones.
        _mm_store_ps(acc, i < kN - kHop ? _mm_add_ps(_mm_load_ps(acc), part) : part);
    }
#else
    for (ULONG i = 0; i < kN - kHop; ++i) {
        accumulator[(accumulatorRead + i) % kN] += synthesis[2 * i + h];
    }
    for (ULONG i = kN - kHop; i < kN; ++i) {
        accumulator[(accumulatorRead + i) % kN] = synthesis[2 * i + h];
    }
#endif
    for (ULONG i = 0; i < kHop; ++i) {
        // These 32 samples have now received all their overlapping windows. The read index is a
        // multiple of 32, so the run does not cross the end of the ring.
        out[i] = accumulator[accumulatorRead + i] * kOutputScale;
    }
    accumulatorRead = (accumulatorRead + kHop) % kN;
}

// Finds per-bin factors that bring both microphones to the same power: r2 is the fourth root of P1
// / P2 and u its inverse. For P1 = 16 and P2 = 1, r1 = 0.25, r2 = 2 and u = 0.5, so u A and r2 B
// both have power 4. The small constants keep silent bins finite. Bin 0 is skipped, as ProcessBins
// zeroes it.
void Beamformer::Normalise()
{
    const float* X1 = work;
    const float* X2 = work + 2 * kN;
#if defined(__SSE2__)
    // Four bins at a time from k = 1 (256 bins); vector square roots and divisions round as the scalar
    // ones do, so the results are the same.
    static_assert((kBins - 1) % 4 == 0);
    const __m128 tiny = _mm_set1_ps(1e-10f);
    const __m128 one = _mm_set1_ps(1.0f);
    for (ULONG k = 1; k < kBins; k += 4) {
        const __m128 a0 = _mm_loadu_ps(X1 + 2 * k), a1 = _mm_loadu_ps(X1 + 2 * k + 4);
        const __m128 b0 = _mm_loadu_ps(X2 + 2 * k), b1 = _mm_loadu_ps(X2 + 2 * k + 4);
        const __m128 ar = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 ai = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 br = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 bi = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 p1 = _mm_add_ps(_mm_mul_ps(ar, ar), _mm_mul_ps(ai, ai));
        const __m128 p2 = _mm_add_ps(_mm_mul_ps(br, br), _mm_mul_ps(bi, bi));
        const __m128 r1 = _mm_div_ps(one, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(p1, p2), tiny)));
        const __m128 r2 = _mm_div_ps(one, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r1, p2), tiny)));
        _mm_storeu_ps(power1 + k, p1);
        _mm_storeu_ps(power2 + k, p2);
        _mm_storeu_ps(crossRe + k, _mm_add_ps(_mm_mul_ps(br, ar), _mm_mul_ps(bi, ai)));
        _mm_storeu_ps(crossIm + k, _mm_sub_ps(_mm_mul_ps(bi, ar), _mm_mul_ps(br, ai)));
        _mm_storeu_ps(norm1 + k, r1);
        _mm_storeu_ps(norm2 + k, r2);
        _mm_storeu_ps(normU + k, _mm_div_ps(one, _mm_add_ps(r2, tiny)));
    }
#else
    for (ULONG k = 1; k < kBins; ++k) {
        const float ar = X1[2 * k], ai = X1[2 * k + 1];
        const float br = X2[2 * k], bi = X2[2 * k + 1];
        power1[k] = ar * ar + ai * ai;
        power2[k] = br * br + bi * bi;
        crossRe[k] = br * ar + bi * ai;
        crossIm[k] = bi * ar - br * ai;
        norm1[k] = 1.0f / std::sqrt(power1[k] * power2[k] + 1e-10f);
        norm2[k] = 1.0f / std::sqrt(norm1[k] * power2[k] + 1e-10f);
        normU[k] = 1.0f / (norm2[k] + 1e-10f);
    }
#endif
}

void Beamformer::ProcessBins()
{
    Normalise();
    const bool close = spacing <= kCloseSpacing;
    const float s10Before = sinCorrection[10];
    frameInBeam = frameTotal = 1e-30f;
    phaseSum = 0.0f;
    phaseCount = 0;
    calibrationBins = 0;
    float* X1 = work;
    const float* X2 = work + 2 * kN;
    for (ULONG k = 1; k < kBins; ++k) {
        const float ar = X1[2 * k], ai = X1[2 * k + 1];
        const float br = X2[2 * k], bi = X2[2 * k + 1];
        const float P1 = power1[k];
        const float P2 = power2[k];
        const float cr = crossRe[k];            // C = B conj(A)
        const float ci = crossIm[k];
        const float r1 = norm1[k];
        const float r2 = norm2[k];
        const float u = normU[k];               // 1 / (r2 + 1e-10)
        // Cosine and sine of the phase difference between the microphones, as r1 divides out both
        // magnitudes.
        const float rho = r1 * cr;
        const float iota = r1 * ci;

        float o = directivity[k];
        const float dlt = cosTheta[k] - rho;
        const bool inBeam = dlt <= 0.0f;
        if (!inBeam && !close) {
            // The further the phase lies outside the beam, the smaller o gets and the stronger the
            // rejection below. With o = 4 and dlt = 0.1 it becomes about 3.1; from dlt = 1/3 on it
            // is the minimum.
            o = std::max(o - (o - kMinDirectivity) * dlt * 3.0f, kMinDirectivity);
        }

        const float P = P1 + P2;
        if (!active) {
            floor[k] += (P - floor[k]) * 0.01f;
        }
        float yr;
        float yi;
        // Bins close to the noise floor skip the beam and use the first microphone, scaled by u.
        if (!active || P <= 6.0f * floor[k]) {
            yr = ar * u;
            yi = ai * u;
        } else {
            float bpr = br;
            float bpi = bi;
            float cpr = cr;
            float cpi = ci;
            const float excess = P - floor[k];
            if (close) {
                if (k >= 65 && k <= 128 && inBeam) {
                    ++calibrationBins;
                }
                if (calibrating && std::fabs(iota) < 0.5f) {
                    // Learns the phase mismatch from the uncorrected cross-spectrum. Phases beyond
                    // 30 degrees are left out, which also keeps the sine below 0.5 and the square
                    // root real.
                    sinCorrection[k] += (iota - sinCorrection[k]) * 0.01f;
                }
                if (calibrating) {
                    cosCorrection[k] = std::sqrt(1.0f - sinCorrection[k] * sinCorrection[k] + 1e-20f);
                }
                const float c = cosCorrection[k];
                const float s = sinCorrection[k];
                // B' = B (c - j s); C' = B' conj(A)
                bpr = br * c + bi * s;
                bpi = bi * c - br * s;
                cpr = bpr * ar + bpi * ai;
                cpi = bpi * ar - bpr * ai;
                if (k > phaseLowBin) {
                    phaseSum += r1 * cpi;
                    ++phaseCount;
                }
                if (k > 16) {
                    frameTotal += excess;
                    if (inBeam) {
                        frameInBeam += excess;
                    }
                }
            } else if (k > 6) {
                if (k < 22) {
                    phaseSum += iota;
                    ++phaseCount;
                }
                if (inBeam && k < inBeamTopBin) {
                    frameInBeam += excess;
                }
                frameTotal += excess;
            }
            // Applied to u A and r2 B', the weights add up to 1, so a sound equal in both passes
            // unchanged. A larger o brings them closer to the plain average. For unit powers and
            // B' a quarter turn ahead of A, o = 4 leaves 0.375 + 0.375j of A, while o = 1.001
            // leaves about 0.0005 + 0.0005j.
            const float v = r2 * P2 * o;
            const float D = 1.0f / (u * u * P1 * o + v * r2 - 2.0f * cpr + 1e-30f);
            const float w1 = (v - u * cpr) * D;
            const float w1i = -u * cpi * D;
            const float w2 = r2 - w1 * r2 * r2;
            const float w2i = -w1i * r2 * r2;
            yr = w1 * ar - w1i * ai + w2 * bpr - w2i * bpi;
            yi = w1 * ai + w1i * ar + w2 * bpi + w2i * bpr;
        }

        if (beta >= 1.0f) {
            // At full beam the lowest bins are tapered: 1 and 2 are silenced, and 3, 4 and 5 keep
            // 0.25, 0.5 and 0.75.
            const float low = k < 6 ? std::max(0.0f, 1.0f - float(6 - k) * 0.25f) : 1.0f;
            X1[2 * k] = yr * low;
            X1[2 * k + 1] = yi * low;
        } else if (beta > 0.0f) {
            X1[2 * k] = beta * yr + (1.0f - beta) * ar;
            X1[2 * k + 1] = beta * yi + (1.0f - beta) * ai;
        }
        // beta <= 0: A stays.
    }
    X1[0] = X1[1] = 0.0f;

    if (close) {
        if (calibrating) {
            s10Change += ((sinCorrection[10] - s10Before) - s10Change) * 0.01f;
            // Bin 10 stands for all bins: calibration ends once its smoothed change has died away.
            // From the starting 0.01 that takes about 990 calibrating hops, or 2 s, if the bin
            // hardly moves.
            if (std::fabs(s10Change) < 5e-07f) {
                calibrated = true;
            }
        }
        // Decides for the next hop: at least 11 of the 64 bins from 65 to 128 must have been in
        // the beam. Once calibrated is set, learning stays off until Reset.
        calibrating = calibrationBins >= 11 && !calibrated;
    }
    // Because of the doubling, the ratio of 0.2 at which Process starts to lower the gain means a
    // tenth of the power in the beam.
    frameInBeam *= 2.0f;
}
