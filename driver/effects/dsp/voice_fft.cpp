#include "effects/dsp/voice_fft.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "effects/dsp/cos_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The lanes of one register rearranged into another (one instruction, where a float shuffle of a
// register with itself would first copy it).
template <int Order>
inline __m128 Permute(__m128 v)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), Order));
}

// Lanes 0 and 2 (the real parts) negated.
inline __m128 RealSignMask() { return _mm_castsi128_ps(_mm_set_epi32(0, INT_MIN, 0, INT_MIN)); }
inline __m128 ImagSignMask() { return _mm_castsi128_ps(_mm_set_epi32(INT_MIN, 0, INT_MIN, 0)); }

// A twiddle pair split for ComplexMul: real parts doubled into both lanes of a value, imaginary parts
// likewise with the sign of the real lanes flipped.
struct SplitTwiddle {
    __m128 re;
    __m128 im;
};

inline SplitTwiddle Split(__m128 w)
{
    return { Permute<_MM_SHUFFLE(2, 2, 0, 0)>(w), _mm_xor_ps(Permute<_MM_SHUFFLE(3, 3, 1, 1)>(w), RealSignMask()) };
}

// Two complex products b x w, lane by lane; each part is the same two products and sum as the scalar
// form (a sign flip of a factor is exact).
inline __m128 ComplexMul(__m128 b, SplitTwiddle w)
{
    const __m128 swapped = Permute<_MM_SHUFFLE(2, 3, 0, 1)>(b);
    return _mm_add_ps(_mm_mul_ps(b, w.re), _mm_mul_ps(swapped, w.im));
}

inline __m128 ComplexMul(__m128 b, __m128 w)
{
    return ComplexMul(b, Split(w));
}
#endif

}  // namespace

// The butterflies run two stages at a time: group g of the first stage (twiddle w = tw[g]) splits into
// groups 2g and 2g + 1 (twiddles w1 = tw[2g] and -j w1), and w = w1^2, so the pair is one radix-4 step
// with the twiddles w1, w1^2 and w1^3. An odd order leaves the last stage (pairs of neighbours) to one
// radix-2 pass. The vector form runs the final radix-4 step of an even order (blocks of four
// neighbours) two groups per register.
namespace {

struct Complex {
    float re, im;
};

inline Complex Mul(Complex b, Complex w)
{
    return { b.re * w.re - b.im * w.im, b.im * w.re + b.re * w.im };
}

// Stage pairs: all of them, and those whose quarter blocks hold at least two values (one register).
inline ULONG FusedPairs(ULONG order)
{
    return order / 2;
}
inline ULONG WideFusedPairs(ULONG order)
{
    return order >= 3 ? (order - 1) / 2 : 0;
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
        for (ULONG g = 0; g < groups; ++g) {
            const Complex w = tw[g];
            const Complex w1 = tw[2 * g];
            const Complex w3 = Mul(w1, w);
            Complex* a = x + 4 * g * quarter;
            Complex* b = a + quarter;
            Complex* c = b + quarter;
            Complex* d = c + quarter;
            for (ULONG j = 0; j < quarter; ++j) {
                const Complex pa = a[j], pb = Mul(b[j], w1), pc = Mul(c[j], w), pd = Mul(d[j], w3);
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
namespace {

inline __m128 Broadcast(const float* complex)
{
    double pair;
    std::memcpy(&pair, complex, sizeof(pair));
    return _mm_castpd_ps(_mm_set1_pd(pair));
}

// (re, im) -> (im, -re), per complex value: multiplication by -j.
inline __m128 TimesMinusJ(__m128 v)
{
    return _mm_xor_ps(Permute<_MM_SHUFFLE(2, 3, 0, 1)>(v), ImagSignMask());
}

// One radix-4 pass of `groups` groups whose quarter blocks hold at least two values; Conjugate: the
// values are conjugated as they are loaded (the first pass of an inverse).
template <bool Conjugate>
void WidePass(float* data, const float* twiddles, ULONG groups, ULONG quarter)
{
    auto load = [](const float* p) {
        const __m128 v = _mm_load_ps(p);
        return Conjugate ? _mm_xor_ps(v, ImagSignMask()) : v;
    };
    for (ULONG g = 0; g < groups; ++g) {
        const __m128 wPair = Broadcast(twiddles + 2 * g);
        const __m128 w1Pair = Broadcast(twiddles + 4 * g);
        const SplitTwiddle w = Split(wPair);
        const SplitTwiddle w1 = Split(w1Pair);
        const SplitTwiddle w3 = Split(ComplexMul(w1Pair, w));
        float* a = data + 8 * g * quarter;
        float* b = a + 2 * quarter;
        float* c = b + 2 * quarter;
        float* d = c + 2 * quarter;
        for (size_t j = 0; j < 2 * size_t(quarter); j += 4) {
            const __m128 pa = load(a + j);
            const __m128 pb = ComplexMul(load(b + j), w1);
            const __m128 pc = ComplexMul(load(c + j), w);
            const __m128 pd = ComplexMul(load(d + j), w3);
            const __m128 t0 = _mm_add_ps(pa, pc), t1 = _mm_sub_ps(pa, pc);
            const __m128 t2 = _mm_add_ps(pb, pd), t3 = TimesMinusJ(_mm_sub_ps(pb, pd));
            _mm_store_ps(a + j, _mm_add_ps(t0, t2));
            _mm_store_ps(b + j, _mm_sub_ps(t0, t2));
            _mm_store_ps(c + j, _mm_add_ps(t1, t3));
            _mm_store_ps(d + j, _mm_sub_ps(t1, t3));
        }
    }
}

// The radix-4 passes whose quarter blocks hold at least two values, over natural-order data, the first
// conjugating what it loads when `conjugate` is set. What is left is the last stage pair (blocks of
// four neighbours) of an even order or the last stage (pairs) of an odd one.
void WidePasses(float* data, const float* twiddles, ULONG order, bool conjugate)
{
    ULONG groups = 1;
    ULONG half = (1u << order) / 2;
    for (ULONG pair = 0; pair < WideFusedPairs(order); ++pair, half /= 4, groups *= 4) {
        if (pair == 0 && conjugate) {
            WidePass<true>(data, twiddles, groups, half / 2);
        } else {
            WidePass<false>(data, twiddles, groups, half / 2);
        }
    }
}

inline __m128 TwoTwiddles(const float* twiddles, ULONG g0, ULONG g1)
{
    return _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(twiddles + 2 * g0)),
                                      reinterpret_cast<const double*>(twiddles + 2 * g1)));
}

// The final radix-4 step of groups g0 and g1 (blocks of four neighbours at p0 and p1), side by side:
// out[l] holds output l of both groups.
inline void Radix4Pair(const float* p0, const float* p1, const float* twiddles, ULONG g0, ULONG g1, __m128* out)
{
    const __m128 r0 = _mm_load_ps(p0), r1 = _mm_load_ps(p0 + 4), r2 = _mm_load_ps(p1), r3 = _mm_load_ps(p1 + 4);
    const __m128 wPair = TwoTwiddles(twiddles, g0, g1);
    const __m128 w1Pair = TwoTwiddles(twiddles, 2 * g0, 2 * g1);
    const __m128 pa = _mm_movelh_ps(r0, r2);
    const __m128 pb = ComplexMul(_mm_movehl_ps(r2, r0), w1Pair);
    const __m128 pc = ComplexMul(_mm_movelh_ps(r1, r3), wPair);
    const __m128 pd = ComplexMul(_mm_movehl_ps(r3, r1), ComplexMul(w1Pair, wPair));
    const __m128 t0 = _mm_add_ps(pa, pc), t1 = _mm_sub_ps(pa, pc);
    const __m128 t2 = _mm_add_ps(pb, pd), t3 = TimesMinusJ(_mm_sub_ps(pb, pd));
    out[0] = _mm_add_ps(t0, t2);
    out[1] = _mm_sub_ps(t0, t2);
    out[2] = _mm_add_ps(t1, t3);
    out[3] = _mm_sub_ps(t1, t3);
}

// The last radix-2 stage of groups g0 and g1 (pairs at p0 and p1), side by side: out[0] the sums,
// out[1] the differences.
inline void Radix2Pair(const float* p0, const float* p1, const float* twiddles, ULONG g0, ULONG g1, __m128* out)
{
    const __m128 r0 = _mm_load_ps(p0), r1 = _mm_load_ps(p1);
    const __m128 a = _mm_movelh_ps(r0, r1);
    const __m128 b = ComplexMul(_mm_movehl_ps(r1, r0), TwoTwiddles(twiddles, g0, g1));
    out[0] = _mm_add_ps(a, b);
    out[1] = _mm_sub_ps(a, b);
}

// The last stages and the bit-reversal swap in one pass. Index bits: for an even order, two high bits h,
// the middle bits m and two low bits l; element (h, m, l) belongs to group h N/16 + m of the final
// radix-4 step and goes to (rev l, rev m, rev h). Groups h and h + 2 side by side give, for each l, the
// two values of columns rev h = 0, 1 (or 2, 3) of row rev l: a register of the block at rev m, as is.
// An odd order works the same with one high and one low bit and the last radix-2 stage. Each block is
// computed once, with its partner block (rev m) when that comes later; outputs are multiplied by factor.
template <bool Scale>
void FinalStagesInPlace(float* data, const float* twiddles, ULONG order, const void* bitReverse, ULONG entryBytes,
                        __m128 factor)
{
    const ULONG n = 1u << order;
    auto scaled = [factor](__m128 v) { return Scale ? _mm_mul_ps(v, factor) : v; };
    if (order % 2 == 0) {
        const ULONG row = 2 * (n / 4);                  // floats from one high-bit row to the next
        const ULONG blocks = n / 16;
        // Block m's outputs: register 2 r + k holds columns 2k, 2k + 1 of row r (rows are rev l).
        auto block = [&](ULONG m, __m128* out) {
            const float* p = data + 8 * m;
            __m128 even[4], odd[4];
            Radix4Pair(p, p + 2 * row, twiddles, m, 2 * blocks + m, even);            // h = 0, 2
            Radix4Pair(p + row, p + 3 * row, twiddles, blocks + m, 3 * blocks + m, odd);  // h = 1, 3
            constexpr ULONG kRowOfL[4] = { 0, 2, 1, 3 };
            for (ULONG l = 0; l < 4; ++l) {
                out[2 * kRowOfL[l]] = scaled(even[l]);
                out[2 * kRowOfL[l] + 1] = scaled(odd[l]);
            }
        };
        auto store = [&](ULONG m, const __m128* out) {
            float* p = data + 8 * m;
            for (ULONG r = 0; r < 4; ++r) {
                _mm_store_ps(p + r * row, out[2 * r]);
                _mm_store_ps(p + r * row + 4, out[2 * r + 1]);
            }
        };
        for (ULONG m = 0; m < blocks; ++m) {
            const ULONG partner = Reversed(bitReverse, entryBytes, 4 * m) / 4;
            if (partner < m) {
                continue;
            }
            __m128 mine[8];
            block(m, mine);
            if (partner != m) {
                __m128 theirs[8];
                block(partner, theirs);
                store(m, theirs);
            }
            store(partner, mine);
        }
        return;
    }
    const ULONG row = 2 * (n / 2);
    const ULONG blocks = n / 4;
    auto block = [&](ULONG m, __m128* out) {
        const float* p = data + 4 * m;
        Radix2Pair(p, p + row, twiddles, m, blocks + m, out);
        out[0] = scaled(out[0]);
        out[1] = scaled(out[1]);
    };
    auto store = [&](ULONG m, const __m128* out) {
        _mm_store_ps(data + 4 * m, out[0]);
        _mm_store_ps(data + 4 * m + row, out[1]);
    };
    for (ULONG m = 0; m < blocks; ++m) {
        const ULONG partner = Reversed(bitReverse, entryBytes, 2 * m) / 2;
        if (partner < m) {
            continue;
        }
        __m128 mine[2];
        block(m, mine);
        if (partner != m) {
            __m128 theirs[2];
            block(partner, theirs);
            store(m, theirs);
        }
        store(partner, mine);
    }
}

}  // namespace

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
        WidePasses(data, m_twiddles, m_order, inverse);
        if (inverse) {
            FinalStagesInPlace<true>(data, m_twiddles, m_order, m_bitReverse, m_entryBytes,
                                     _mm_set_ps(-scale, scale, -scale, scale));
        } else {
            FinalStagesInPlace<false>(data, m_twiddles, m_order, m_bitReverse, m_entryBytes, _mm_setzero_ps());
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
    for (ULONG k = 1; k < n / 2; ++k) {
        const float zr = data[2 * k], zi = data[2 * k + 1];
        const float mr = data[2 * (n - k)], mi = data[2 * (n - k) + 1];
        second[2 * k] = 0.5f * (zi + mi);
        second[2 * k + 1] = 0.5f * (mr - zr);
        data[2 * k] = 0.5f * (zr + mr);
        data[2 * k + 1] = 0.5f * (zi - mi);
    }
}
