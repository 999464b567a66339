// The linear-prediction analysis that feeds the speech detector: windowed autocorrelation, lag window,
// Levinson-Durbin, line spectral pairs by Chebyshev root search, and their frequencies.
#include <cstring>

#include "effects/dsp/speech_detector.h"
#include "speech_detector_tables.h"

namespace {

namespace t = speech_tables;
namespace lc = speech_tables::lp_analysis_constants;

}  // namespace

void SpeechDetector::Autocorrelation()
{
    BasicOperators& o = m_ops;
    // The rounding multiply without its flag (cleared below): no window value is -32768, so none saturates.
    static_assert([] {
        for (const SHORT w : t::hamwindow) {
            if (w == -32768) {
                return false;
            }
        }
        return true;
    }());
    for (ULONG i = 0; i < kWindow; ++i) {
        m_windowed[i] = SHORT((LONG(m_window[i]) * t::hamwindow[i] + 0x4000) >> 15);
    }
    // The sums are taken in wide integers, which gives the saturating operators' results exactly. Every
    // product of r[0] is non-negative, so its running sum saturates (and raises the flag) exactly when the
    // whole sum leaves the 32-bit range. Once r[0] fits, no lag sum can saturate: for any set of terms,
    // the sum of |w[i] w[i-k]| is at most the sum of w[i]^2, below 2^30.
    static_assert(lc::AUTOCORR_SUM_START >= 0);
    SHORT exponent = lc::AUTOCORR_EXP_START;
    m_notes.rescales = 0;
    int64_t energy;
    for (;;) {
        energy = 0;
        for (ULONG i = 0; i < kWindow; ++i) {
            energy += LONG(m_windowed[i]) * m_windowed[i];
        }
        energy = 2 * energy + lc::AUTOCORR_SUM_START;
        if (energy <= BasicOperators::kMax32) {
            break;
        }
        for (ULONG i = 0; i < kWindow; ++i) {
            m_windowed[i] = o.Shr(m_windowed[i], lc::AUTOCORR_RESCALE_SHR);
        }
        exponent = o.Add(exponent, lc::AUTOCORR_RESCALE_EXP_STEP);
        ++m_notes.rescales;
    }
    o.overflow = false;
    const LONG sum = LONG(energy);
    m_notes.r0 = sum;
    const SHORT norm = BasicOperators::NormL(sum);
    o.Extract(o.LShl(sum, norm), &m_rHi[0], &m_rLo[0]);
    m_expR0 = o.Sub(exponent, norm);
    for (ULONG k = 1; k <= kLags; ++k) {
        LONG lag = 0;
        for (ULONG i = k; i < kWindow; ++i) {
            lag += LONG(m_windowed[i]) * m_windowed[i - k];
        }
        o.Extract(o.LShl(2 * lag, norm), &m_rHi[k], &m_rLo[k]);
    }
}

void SpeechDetector::LagWindow()
{
    for (ULONG k = 1; k <= kLags; ++k) {
        m_ops.Extract(m_ops.Mpy32(m_rHi[k], m_rLo[k], t::lag_h[k - 1], t::lag_l[k - 1]), &m_rHi[k], &m_rLo[k]);
    }
}

void SpeechDetector::Levinson()
{
    BasicOperators& o = m_ops;
    SHORT aHi[kOrder + 1] {}, aLo[kOrder + 1] {};
    SHORT nHi[kOrder + 1] {}, nLo[kOrder + 1] {};
    SHORT kHi, kLo, hi, lo;
    m_notes.levinsonFallback = false;

    // K = -r1 / r0, the first reflection coefficient (Q31) and predictor coefficient (Q27).
    LONG r1 = o.Compose(m_rHi[1], m_rLo[1]);
    LONG k = o.Div32(BasicOperators::LAbs(r1), m_rHi[0], m_rLo[0]);
    if (r1 > 0) {
        k = BasicOperators::LNegate(k);
    }
    o.Extract(k, &kHi, &kLo);
    m_rc[0] = kHi;
    o.Extract(o.LShr(k, lc::LEVINSON_Q31_TO_Q27_SHR), &aHi[1], &aLo[1]);

    // The prediction error r0 (1 - K^2), normalised.
    auto shrinkError = [&](SHORT errHi, SHORT errLo) {
        LONG kk = BasicOperators::LAbs(o.Mpy32(kHi, kLo, kHi, kLo));
        o.Extract(o.LSub(BasicOperators::kMax32, kk), &hi, &lo);
        return o.Mpy32(errHi, errLo, hi, lo);
    };
    LONG error = shrinkError(m_rHi[0], m_rLo[0]);
    SHORT errorExp = BasicOperators::NormL(error);
    SHORT errHi, errLo;
    o.Extract(o.LShl(error, errorExp), &errHi, &errLo);

    for (ULONG i = 2; i <= kOrder; ++i) {
        LONG sum = 0;
        for (ULONG j = 1; j < i; ++j) {
            sum = o.LAdd(sum, o.Mpy32(m_rHi[j], m_rLo[j], aHi[i - j], aLo[i - j]));
        }
        sum = o.LShl(sum, lc::LEVINSON_Q31_TO_Q27_SHR);
        sum = o.LAdd(sum, o.Compose(m_rHi[i], m_rLo[i]));
        k = o.Div32(BasicOperators::LAbs(sum), errHi, errLo);
        if (sum > 0) {
            k = BasicOperators::LNegate(k);
        }
        k = o.LShl(k, errorExp);
        o.Extract(k, &kHi, &kLo);
        if (i - 1 < 2) {
            m_rc[i - 1] = kHi;
        }
        if (BasicOperators::AbsS(kHi) > lc::LEVINSON_RC_LIMIT) {
            // Unstable: the previous frame's predictor and reflection coefficients.
            std::memcpy(m_a, m_aOld, sizeof(m_a));
            std::memcpy(m_rc, m_rcOld, sizeof(m_rc));
            m_notes.levinsonFallback = true;
            return;
        }
        for (ULONG j = 1; j < i; ++j) {
            const LONG term = o.LAdd(o.Mpy32(kHi, kLo, aHi[i - j], aLo[i - j]), o.Compose(aHi[j], aLo[j]));
            o.Extract(term, &nHi[j], &nLo[j]);
        }
        o.Extract(o.LShr(k, lc::LEVINSON_Q31_TO_Q27_SHR), &nHi[i], &nLo[i]);

        error = shrinkError(errHi, errLo);
        const SHORT shift = BasicOperators::NormL(error);
        o.Extract(o.LShl(error, shift), &errHi, &errLo);
        errorExp = o.Add(errorExp, shift);
        for (ULONG j = 1; j <= i; ++j) {
            aHi[j] = nHi[j];
            aLo[j] = nLo[j];
        }
    }
    m_a[0] = lc::LEVINSON_A0;
    for (ULONG i = 1; i <= kOrder; ++i) {
        m_a[i] = o.Round(o.LShl(o.Compose(aHi[i], aLo[i]), lc::LEVINSON_A_Q27_TO_Q12_SHL));
    }
    std::memcpy(m_aOld, m_a, sizeof(m_a));
    std::memcpy(m_rcOld, m_rc, sizeof(m_rc));
}

SHORT SpeechDetector::Chebyshev(SHORT x, const SHORT* f, bool q10)
{
    const SHORT one = q10 ? lc::CHEB10_B2_INIT_HI : lc::CHEB11_B2_INIT_HI;
    const SHORT xFactor = q10 ? lc::CHEB10_X_FACTOR : lc::CHEB11_X_FACTOR;
    const SHORT fFactor = q10 ? lc::CHEB10_F_FACTOR : lc::CHEB11_F_FACTOR;
    const SHORT lastFactor = q10 ? lc::CHEB10_LAST_F_FACTOR : lc::CHEB11_LAST_F_FACTOR;
    const SHORT outShift = q10 ? lc::CHEB10_OUT_SHL : lc::CHEB11_OUT_SHL;
    static_assert(lc::CHEB_B2_SUB_FACTOR == -32768);

    // The operators' steps in wide integers: their results exactly as long as none saturates, which
    // every step checks (a product saturates only for -32768 x -32768). Where one would, the operators
    // themselves run. Without saturation their last word on the flag is 0 (the rounding multiply in the
    // last step).
    bool saturated = false;
    auto check = [&](int64_t v) {
        saturated = saturated || v > BasicOperators::kMax32 || v < BasicOperators::kMin32;
        return v;
    };
    auto split = [](int64_t v, SHORT* hi, SHORT* lo) {
        *hi = SHORT(v >> 16);
        *lo = SHORT((v >> 1) & 0x7FFF);
    };
    auto timesX = [&](SHORT hi, SHORT lo) {                                     // (hi, lo) x
        saturated = saturated || (hi == -32768 && x == -32768);
        return check(2 * int64_t(hi) * x + 2 * ((LONG(lo) * x) >> 15));
    };
    auto lessB2 = [&](int64_t term, SHORT hi, SHORT lo) {                     // - b2
        saturated = saturated || hi == -32768;
        return check(check(term - 65536 * int64_t(hi)) - 2 * int64_t(lo));
    };

    SHORT b2Hi = one, b2Lo = 0, b1Hi, b1Lo;
    split(2 * int64_t(x) * xFactor + 2 * int64_t(f[1]) * fFactor, &b1Hi, &b1Lo);   // 2x + f1
    for (int i = 2; i < lc::NC; ++i) {
        int64_t term = check(2 * timesX(b1Hi, b1Lo));                                 // 2x b1
        term = lessB2(term, b2Hi, b2Lo);
        term = check(term + 2 * int64_t(f[i]) * fFactor);
        b2Hi = b1Hi;
        b2Lo = b1Lo;
        split(term, &b1Hi, &b1Lo);
    }
    int64_t term = timesX(b1Hi, b1Lo);                                                // x b1
    term = lessB2(term, b2Hi, b2Lo);
    term = check(term + 2 * int64_t(f[lc::NC]) * lastFactor);
    term = check(term * (int64_t(1) << outShift));
    if (saturated) {
        return ChebyshevSaturating(x, f, q10);
    }
    m_ops.overflow = false;
    return SHORT(term >> 16);
}

SHORT SpeechDetector::ChebyshevSaturating(SHORT x, const SHORT* f, bool q10)
{
    BasicOperators& o = m_ops;
    const SHORT one = q10 ? lc::CHEB10_B2_INIT_HI : lc::CHEB11_B2_INIT_HI;
    const SHORT xFactor = q10 ? lc::CHEB10_X_FACTOR : lc::CHEB11_X_FACTOR;
    const SHORT fFactor = q10 ? lc::CHEB10_F_FACTOR : lc::CHEB11_F_FACTOR;
    const SHORT lastFactor = q10 ? lc::CHEB10_LAST_F_FACTOR : lc::CHEB11_LAST_F_FACTOR;
    const SHORT outShift = q10 ? lc::CHEB10_OUT_SHL : lc::CHEB11_OUT_SHL;

    SHORT b2Hi = one, b2Lo = 0, b1Hi, b1Lo, b0Hi, b0Lo;
    o.Extract(o.LMac(o.LMult(x, xFactor), f[1], fFactor), &b1Hi, &b1Lo);       // 2x + f1
    for (int i = 2; i < lc::NC; ++i) {
        LONG term = o.LShl(o.Mpy32By16(b1Hi, b1Lo, x), 1);                        // 2x b1
        term = o.LMac(term, b2Hi, lc::CHEB_B2_SUB_FACTOR);                         // - b2
        term = o.LMsu(term, b2Lo, 1);
        term = o.LMac(term, f[i], fFactor);
        o.Extract(term, &b0Hi, &b0Lo);
        b2Hi = b1Hi;
        b2Lo = b1Lo;
        b1Hi = b0Hi;
        b1Lo = b0Lo;
    }
    LONG term = o.Mpy32By16(b1Hi, b1Lo, x);                                        // x b1
    term = o.LMac(term, b2Hi, lc::CHEB_B2_SUB_FACTOR);
    term = o.LMsu(term, b2Lo, 1);
    term = o.LMac(term, f[lc::NC], lastFactor);
    return BasicOperators::ExtractH(o.LShl(term, outShift));
}

bool SpeechDetector::AzLsp()
{
    BasicOperators& o = m_ops;
    constexpr int kM = int(kOrder);
    bool overflowed = false;
    auto form = [&](SHORT one, SHORT half) {
        m_f1[0] = one;
        m_f2[0] = one;
        for (int i = 0; i < lc::NC; ++i) {
            o.overflow = false;
            SHORT x = BasicOperators::ExtractH(o.LMac(o.LMult(m_a[i + 1], half), m_a[kM - i], half));
            overflowed = overflowed || o.overflow;
            o.overflow = false;
            m_f1[i + 1] = o.Sub(x, m_f1[i]);
            overflowed = overflowed || o.overflow;
            o.overflow = false;
            x = BasicOperators::ExtractH(o.LMsu(o.LMult(m_a[i + 1], half), m_a[kM - i], half));
            overflowed = overflowed || o.overflow;
            o.overflow = false;
            m_f2[i + 1] = o.Add(x, m_f2[i]);
            overflowed = overflowed || o.overflow;
        }
    };
    form(lc::AZLSP_Q11_ONE, lc::AZLSP_Q11_HALF_FACTOR);
    const bool q10 = overflowed;
    if (q10) {
        form(lc::AZLSP_Q10_ONE, lc::AZLSP_Q10_HALF_FACTOR);
    }

    int found = 0;
    const SHORT* coef = m_f1;
    bool onSecond = false;
    SHORT xLow = t::grid[0];
    SHORT yLow = Chebyshev(xLow, coef, q10);
    for (int j = 0; found < kM && j < lc::GRID_POINTS;) {
        ++j;
        SHORT xHigh = xLow;
        SHORT yHigh = yLow;
        xLow = t::grid[j];
        yLow = Chebyshev(xLow, coef, q10);
        if (o.LMult(yLow, yHigh) > 0) {
            continue;
        }
        for (int i = 0; i < lc::AZLSP_BISECTIONS; ++i) {
            const SHORT xMid = o.Add(o.Shr(xLow, 1), o.Shr(xHigh, 1));
            const SHORT yMid = Chebyshev(xMid, coef, q10);
            if (o.LMult(yLow, yMid) <= 0) {
                yHigh = yMid;
                xHigh = xMid;
            } else {
                yLow = yMid;
                xLow = xMid;
            }
        }
        // One linear interpolation between the ends: x = xLow - yLow (xHigh - xLow) / (yHigh - yLow).
        const SHORT dx = o.Sub(xHigh, xLow);
        SHORT dy = o.Sub(yHigh, yLow);
        SHORT root = xLow;
        if (dy != 0) {
            const SHORT sign = dy;
            dy = BasicOperators::AbsS(dy);
            const SHORT exponent = BasicOperators::NormS(dy);
            dy = o.Shl(dy, exponent);
            dy = o.DivS(lc::AZLSP_INTERP_NUMERATOR, dy);
            SHORT ratio = BasicOperators::ExtractL(o.LShr(o.LMult(dx, dy), o.Sub(lc::AZLSP_INTERP_SHR_BASE, exponent)));
            if (sign < 0) {
                ratio = BasicOperators::Negate(ratio);
            }
            root = o.Sub(xLow, BasicOperators::ExtractL(o.LShr(o.LMult(yLow, ratio), lc::AZLSP_INTERP_FINAL_SHR)));
        }
        m_lsp[found++] = root;
        xLow = root;
        onSecond = !onSecond;
        coef = onSecond ? m_f2 : m_f1;
        yLow = Chebyshev(xLow, coef, q10);
    }
    m_notes.fixedPairs = found < kM;
    if (found < kM) {
        // Our fallback: the fixed pair set, not the previous frame's pairs.
        std::memcpy(m_lsp, t::lsp_old_init, sizeof(m_lsp));
        return false;
    }
    return true;
}

void SpeechDetector::LspLsf()
{
    BasicOperators& o = m_ops;
    SHORT index = lc::LSPLSF_START_INDEX;
    for (int i = int(kOrder) - 1; i >= 0; --i) {
        while (index > 0 && o.Sub(t::table[index], m_lsp[i]) < 0) {
            --index;
        }
        const LONG product = o.LMult(o.Sub(m_lsp[i], t::table[index]), t::slope[index]);
        m_lsf[i] = o.Add(o.Round(o.LShl(product, lc::LSPLSF_PRODUCT_SHL)), o.Shl(index, lc::LSPLSF_INDEX_SHL));
    }
}

