#pragma once
// The vector butterflies of VoiceFft, four floats per step, written once and built twice: with SSE
// (voice_fft.cpp) and with the AVX encoding of the same operations (voice_fft_avx.cpp, where the
// processor has it), whose three-operand forms spare the register copies. Both compute exactly the
// same values. Everything here has internal linkage: each file that includes this one builds its own
// copy for its own instruction set.
#include <climits>
#include <cstring>

#include "base/types.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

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

// Stage pairs whose quarter blocks hold at least two values (one register).
inline ULONG WideFusedPairs(ULONG order)
{
    return order >= 3 ? (order - 1) / 2 : 0;
}

// One complex value in both halves of a register.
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

// One radix-4 pass of `groups` groups whose quarter blocks hold at least two values. The first pass
// (First: one group, twiddles 1) multiplies nothing and, for an inverse (Conjugate), conjugates the
// values as it loads them.
template <bool First, bool Conjugate>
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
        auto times = [](__m128 v, const SplitTwiddle& t) { return First ? v : ComplexMul(v, t); };
        float* a = data + 8 * g * quarter;
        float* b = a + 2 * quarter;
        float* c = b + 2 * quarter;
        float* d = c + 2 * quarter;
        for (size_t j = 0; j < 2 * size_t(quarter); j += 4) {
            const __m128 pa = load(a + j);
            const __m128 pb = times(load(b + j), w1);
            const __m128 pc = times(load(c + j), w);
            const __m128 pd = times(load(d + j), w3);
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
        if (pair == 0) {
            if (conjugate) {
                WidePass<true, true>(data, twiddles, groups, half / 2);
            } else {
                WidePass<true, false>(data, twiddles, groups, half / 2);
            }
        } else {
            WidePass<false, false>(data, twiddles, groups, half / 2);
        }
    }
}

// The twiddles of groups g0 and g1 side by side.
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

// The blocks of the final pass by the number of middle index bits (0 to 7): first those whose index
// reads the same reversed, then each pair of partners once, the lower first. (A test of each block
// against its partner would branch at random.)
struct BlockOrder {
    USHORT palindromes;
    USHORT count;
    USHORT first[72];
    USHORT second[72];
};

constexpr ULONG ReversedBits(ULONG m, ULONG bits)
{
    ULONG r = 0;
    for (ULONG b = 0; b < bits; ++b) {
        r |= ((m >> b) & 1) << (bits - 1 - b);
    }
    return r;
}

constexpr BlockOrder MakeBlockOrder(ULONG bits)
{
    BlockOrder order {};
    for (ULONG m = 0; m < (1u << bits); ++m) {
        if (ReversedBits(m, bits) == m) {
            order.first[order.count] = USHORT(m);
            order.second[order.count++] = USHORT(m);
        }
    }
    order.palindromes = order.count;
    for (ULONG m = 0; m < (1u << bits); ++m) {
        if (ReversedBits(m, bits) > m) {
            order.first[order.count] = USHORT(m);
            order.second[order.count++] = USHORT(ReversedBits(m, bits));
        }
    }
    return order;
}

constexpr BlockOrder kBlockOrders[] = { MakeBlockOrder(0), MakeBlockOrder(1), MakeBlockOrder(2), MakeBlockOrder(3),
                                        MakeBlockOrder(4), MakeBlockOrder(5), MakeBlockOrder(6), MakeBlockOrder(7) };
static_assert(kBlockOrders[7].count == 72 && kBlockOrders[6].palindromes == 8);

// Every block of `order` once: palindromes in place, partners swapped. block(m, out) computes block m's
// outputs (bound for its partner), store(m, out) writes outputs into block m.
template <class Block, class Store, ULONG Registers>
void EachBlock(const BlockOrder& order, Block&& block, Store&& store)
{
    ULONG k = 0;
    for (; k < order.palindromes; ++k) {
        __m128 mine[Registers];
        block(order.first[k], mine);
        store(order.first[k], mine);
    }
    for (; k < order.count; ++k) {
        __m128 mine[Registers], theirs[Registers];
        block(order.first[k], mine);
        block(order.second[k], theirs);
        store(order.first[k], theirs);
        store(order.second[k], mine);
    }
}

// The last stages and the bit-reversal swap in one pass. Index bits: for an even order, two high bits h,
// the middle bits m and two low bits l; element (h, m, l) belongs to group h N/16 + m of the final
// radix-4 step and goes to (rev l, rev m, rev h). Groups h and h + 2 side by side give, for each l, the
// two values of columns rev h = 0, 1 (or 2, 3) of row rev l: a register of the block at rev m, as is.
// An odd order works the same with one high and one low bit and the last radix-2 stage. Outputs are
// multiplied by factor when Scale is set.
template <bool Scale>
void FinalStagesInPlace(float* data, const float* twiddles, ULONG order, __m128 factor)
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
        EachBlock<decltype(block)&, decltype(store)&, 8>(kBlockOrders[order - 4], block, store);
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
    EachBlock<decltype(block)&, decltype(store)&, 2>(kBlockOrders[order - 2], block, store);
}

// The transform of order 3 or more in natural order: the inverse conjugates as it loads and scales the
// conjugate as it stores.
inline void TransformInPlace(float* data, const float* twiddles, ULONG order, bool inverse, float scale)
{
    WidePasses(data, twiddles, order, inverse);
    if (inverse) {
        FinalStagesInPlace<true>(data, twiddles, order, _mm_set_ps(-scale, scale, -scale, scale));
    } else {
        FinalStagesInPlace<false>(data, twiddles, order, _mm_setzero_ps());
    }
}

}  // namespace

#endif
