#include "effects/dsp/voice_fft.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "effects/dsp/cos_table.h"
#include "effects/dsp/cpu_features.h"
#include "effects/dsp/voice_fft_avx.h"
#include "effects/dsp/voice_fft_kernels.h"

namespace {

ULONG Reversed(const void* table, ULONG entryBytes, ULONG i)
{
    return entryBytes == 1 ? static_cast<const UCHAR*>(table)[i] : static_cast<const USHORT*>(table)[i];
}

// Swaps each complex value with its bit-reversed partner, each pair once (when the lower index comes
// up). Without a branch: the other visits write both values back unchanged, and a data-dependent branch
// would mispredict on about every second entry.
template <class Entry>
void Unscramble(float* data, const Entry* table, ULONG n)
{
    for (ULONG i = 0; i < n; ++i) {
        const ULONG r = table[i];
        uint64_t a, b;
        std::memcpy(&a, data + 2 * i, sizeof(a));
        std::memcpy(&b, data + 2 * r, sizeof(b));
        const bool swap = r > i;
        const uint64_t first = swap ? b : a;
        const uint64_t second = swap ? a : b;
        std::memcpy(data + 2 * i, &first, sizeof(first));
        std::memcpy(data + 2 * r, &second, sizeof(second));
    }
}

void Unscramble(float* data, const void* table, ULONG entryBytes, ULONG n)
{
    if (entryBytes == 1) {
        Unscramble(data, static_cast<const UCHAR*>(table), n);
    } else {
        Unscramble(data, static_cast<const USHORT*>(table), n);
    }
}

}  // namespace

// The butterflies run two stages at a time: group g of the first stage (twiddle w = tw[g]) splits into
// groups 2g and 2g + 1 (twiddles w1 = tw[2g] and -j w1), and w = w1^2, so the pair is one radix-4 step
// with the twiddles w1, w1^2 and w1^3; the first pair (one group, all twiddles 1) multiplies nothing.
// An odd order leaves the last stage (pairs of neighbours) to one radix-2 pass. The vector form runs the
// final radix-4 step of an even order (blocks of four neighbours) two groups per register, and within
// Transform fuses that last step with the bit-reversal swap (voice_fft_kernels.h).
namespace {

struct Complex {
    float re, im;
};

inline Complex Mul(Complex b, Complex w)
{
    return { b.re * w.re - b.im * w.im, b.im * w.re + b.re * w.im };
}

// Stage pairs.
inline ULONG FusedPairs(ULONG order)
{
    return order / 2;
}

}  // namespace

namespace scalar {

void FftButterflies(float* data, const float* twiddles, ULONG order)
{
    const ULONG n = 1u << order;
    Complex* x = reinterpret_cast<Complex*>(data);
    const Complex* tw = reinterpret_cast<const Complex*>(twiddles);
    ULONG groups = 1;
    ULONG half = n / 2;
    for (ULONG pair = 0; pair < FusedPairs(order); ++pair, half /= 4, groups *= 4) {
        const ULONG quarter = half / 2;
        const bool first = groups == 1;            // twiddles all 1: no products
        for (ULONG g = 0; g < groups; ++g) {
            const Complex w = tw[g];
            const Complex w1 = tw[2 * g];
            const Complex w3 = Mul(w1, w);
            Complex* a = x + 4 * g * quarter;
            Complex* b = a + quarter;
            Complex* c = b + quarter;
            Complex* d = c + quarter;
            for (ULONG j = 0; j < quarter; ++j) {
                const Complex pa = a[j];
                const Complex pb = first ? b[j] : Mul(b[j], w1);
                const Complex pc = first ? c[j] : Mul(c[j], w);
                const Complex pd = first ? d[j] : Mul(d[j], w3);
                const Complex t0 { pa.re + pc.re, pa.im + pc.im }, t1 { pa.re - pc.re, pa.im - pc.im };
                const Complex t2 { pb.re + pd.re, pb.im + pd.im }, t3 { pb.re - pd.re, pb.im - pd.im };
                a[j] = { t0.re + t2.re, t0.im + t2.im };
                b[j] = { t0.re - t2.re, t0.im - t2.im };
                c[j] = { t1.re + t3.im, t1.im - t3.re };      // t1 - j t3
                d[j] = { t1.re - t3.im, t1.im + t3.re };      // t1 + j t3
            }
        }
    }
    for (; half >= 1; half /= 2, groups *= 2) {
        for (ULONG g = 0; g < groups; ++g) {
            const Complex w = tw[g];
            Complex* a = x + 2 * g * half;
            Complex* b = a + half;
            for (ULONG j = 0; j < half; ++j) {
                const Complex pb = Mul(b[j], w);
                const Complex pa = a[j];
                a[j] = { pa.re + pb.re, pa.im + pb.im };
                b[j] = { pa.re - pb.re, pa.im - pb.im };
            }
        }
    }
}

}  // namespace scalar

#if defined(__SSE2__)
void FftButterflies(float* data, const float* twiddles, ULONG order)
{
    if (order < 3) {
        scalar::FftButterflies(data, twiddles, order);
        return;
    }
    const ULONG n = 1u << order;
    WidePasses(data, twiddles, order, false);
    if (order % 2 == 0) {
        // Final radix-4 step on blocks of four neighbours, groups g and g + 1 side by side.
        for (ULONG g = 0; g < n / 4; g += 2) {
            float* p = data + 8 * g;
            __m128 out[4];
            Radix4Pair(p, p + 8, twiddles, g, g + 1, out);
            _mm_store_ps(p, _mm_movelh_ps(out[0], out[1]));
            _mm_store_ps(p + 4, _mm_movelh_ps(out[2], out[3]));
            _mm_store_ps(p + 8, _mm_movehl_ps(out[1], out[0]));
            _mm_store_ps(p + 12, _mm_movehl_ps(out[3], out[2]));
        }
        return;
    }
    // Last pass: pairs of neighbours, each group its own twiddle; two groups per step.
    for (ULONG g = 0; g < n / 2; g += 2) {
        float* p = data + 4 * g;
        __m128 out[2];
        Radix2Pair(p, p + 4, twiddles, g, g + 1, out);
        _mm_store_ps(p, _mm_movelh_ps(out[0], out[1]));
        _mm_store_ps(p + 4, _mm_movehl_ps(out[1], out[0]));
    }
}
#else
void FftButterflies(float* data, const float* twiddles, ULONG order)
{
    scalar::FftButterflies(data, twiddles, order);
}
#endif

void VoiceFft::Init(ULONG n, void* memory)
{
    m_capacity = n;
    m_size = n;
    m_twiddles = reinterpret_cast<float*>((ULONG_PTR(memory) + 15) & ~ULONG_PTR(15));
}

bool VoiceFft::Setup(ULONG phaseStep, ULONG order)
{
    if (order < 1 || order > kVoiceFftMaxOrder || (1u << order) > m_capacity || m_twiddles == nullptr) {
        return false;
    }
    m_phaseStep = phaseStep;
    if (order == m_order) {
        return true;
    }
    m_order = order;
    m_size = 1u << order;
    m_bitReverse = kBitReverseTables[order];
    m_entryBytes = BitReverseEntryBytes(order);
    for (ULONG i = 0; i < m_size / 2; ++i) {
        const CosSin w = CosSinLookup(0u - i * phaseStep);
        const ULONG slot = Reversed(m_bitReverse, m_entryBytes, i) / 2;
        m_twiddles[2 * slot] = w.cos;
        m_twiddles[2 * slot + 1] = w.sin;
    }
    return true;
}

void VoiceFft::Transform(float* data, ULONG direction) const
{
    if (m_order == 0 || data == nullptr) {
        return;
    }
    const ULONG floats = 2 * m_size;
    const bool inverse = direction != ULONG(FftDirection::Forward);
    // The inverse is the forward transform of the conjugate, conjugated and scaled.
    const float scale = 1.0f / float(m_size);
#if defined(__SSE2__)
    if (m_order >= 3) {
        // The conjugate goes in with the first pass's loads, the scaled conjugate out with the last.
        if (DspMayUseAvx()) {
            VoiceFftTransformAvx(data, m_twiddles, m_order, inverse, scale);
        } else {
            TransformInPlace(data, m_twiddles, m_order, inverse, scale);
        }
        return;
    }
    if (inverse) {
        for (ULONG i = 0; i < floats; i += 4) {
            _mm_store_ps(data + i, _mm_xor_ps(_mm_load_ps(data + i), ImagSignMask()));
        }
    }
    FftButterflies(data, m_twiddles, m_order);
    Unscramble(data, m_bitReverse, m_entryBytes, m_size);
    if (inverse) {
        const __m128 factor = _mm_set_ps(-scale, scale, -scale, scale);
        for (ULONG i = 0; i < floats; i += 4) {
            _mm_store_ps(data + i, _mm_mul_ps(_mm_load_ps(data + i), factor));
        }
    }
#else
    if (inverse) {
        for (ULONG i = 1; i < floats; i += 2) {
            data[i] = -data[i];
        }
    }
    FftButterflies(data, m_twiddles, m_order);
    Unscramble(data, m_bitReverse, m_entryBytes, m_size);
    if (inverse) {
        for (ULONG i = 0; i < floats; i += 2) {
            data[i] *= scale;
            data[i + 1] *= -scale;
        }
    }
#endif
}

void VoiceFft::TransformTwoReal(float* data, ULONG direction) const
{
    if (m_order == 0 || data == nullptr) {
        return;
    }
    Transform(data, direction);
    const ULONG n = m_size;
    float* second = data + 2 * n;
    // The ends first: slots 0 and N/2 are overwritten below.
    second[0] = data[1];
    second[1] = 0.0f;
    second[n] = data[n + 1];
    second[n + 1] = 0.0f;
    data[1] = 0.0f;
    data[n + 1] = 0.0f;
    // Slot k and its mirror N - k; the mirrors (above N/2) are only read.
    ULONG k = 1;
#if defined(__SSE2__)
    // Slots k and k + 1 (k odd) beside their mirrors N - k - 1 and N - k (aligned): the same float
    // operations as the loop below, the differences as sums with a negated term.
    const __m128 half = _mm_set1_ps(0.5f);
    for (; k + 1 < n / 2; k += 2) {
        const __m128 z = _mm_loadu_ps(data + 2 * k);                                   // zr, zi (k, k + 1)
        const __m128 mirrors = _mm_load_ps(data + 2 * (n - k - 1));
        const __m128 m = _mm_shuffle_ps(mirrors, mirrors, _MM_SHUFFLE(1, 0, 3, 2));    // mr, mi (k, k + 1)
        const __m128 zSwapped = _mm_shuffle_ps(z, z, _MM_SHUFFLE(2, 3, 0, 1));         // zi, zr
        const __m128 mSwapped = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1));         // mi, mr
        _mm_storeu_ps(second + 2 * k, _mm_mul_ps(half, _mm_add_ps(mSwapped, _mm_xor_ps(zSwapped, ImagSignMask()))));
        _mm_storeu_ps(data + 2 * k, _mm_mul_ps(half, _mm_add_ps(z, _mm_xor_ps(m, ImagSignMask()))));
    }
#endif
    for (; k < n / 2; ++k) {
        const float zr = data[2 * k], zi = data[2 * k + 1];
        const float mr = data[2 * (n - k)], mi = data[2 * (n - k) + 1];
        second[2 * k] = 0.5f * (zi + mi);
        second[2 * k + 1] = 0.5f * (mr - zr);
        data[2 * k] = 0.5f * (zr + mr);
        data[2 * k + 1] = 0.5f * (zi - mi);
    }
}
