#pragma once
// In-place power-of-two FFT of the voice modules: 2 to 1024 complex floats (real, imaginary
// interleaved, 16-byte aligned), results in natural order.
//
//   forward  X[k] = sum x[n] e^(-j 2 pi k n / N)                (unnormalised)
//   inverse  x[n] = 1/N sum X[k] e^(+j 2 pi k n / N)             (forward then inverse returns the input)
//
// The butterflies take natural-order input, one twiddle per group from the bit-reversed twiddle table,
// and leave bit-reversed output, which is swapped into place (each pair once): from 8 points on, in the
// same pass as the last butterflies, which work on each block of the output beside its partner block.
// The twiddles are filled by Setup from the cosine table, only when the order changes. The object lives
// in its owner's zero-filled state; nothing is allocated.
#include "base/types.h"

constexpr ULONG kVoiceFftMaxOrder = 10;
constexpr ULONG kVoiceFftMaxPoints = 1u << kVoiceFftMaxOrder;

// The phase step of exp(-j 2 pi i / N): 2^32 / N.
constexpr ULONG VoiceFftPhaseStep(ULONG order) { return ULONG((1ull << 32) >> order); }
static_assert(VoiceFftPhaseStep(10) == 1u << 22 && VoiceFftPhaseStep(2) == 1u << 30);

// Twiddle memory for a transform of up to n points: n/2 complex floats plus alignment slack.
constexpr ULONG VoiceFftTwiddleBytes(ULONG n) { return n / 2 * 2 * sizeof(float) + 15; }

enum class FftDirection : ULONG { Inverse = 0, Forward = 1 };

// Bit-reversal permutations by order (index 0 unused): UCHAR entries for orders 1-8, USHORT for 9-10.
extern const void* const kBitReverseTables[kVoiceFftMaxOrder + 1];
constexpr ULONG BitReverseEntryBytes(ULONG order) { return (order + 7) / 8; }

class VoiceFft {
public:
    // n: the largest transform this object will run; memory: VoiceFftTwiddleBytes(n) bytes.
    void Init(ULONG n, void* memory);
    // Stores the phase step; on an order change (1 to 10, at most Init's n points) stores the order and
    // refills the twiddles: twiddle[rev(i) / 2] = (cos, sin)(-i x step), i < N/2. False when the order is
    // out of range (nothing changes).
    bool Setup(ULONG phaseStep, ULONG order);
    // direction 1 forward, anything else inverse; data: N complex floats.
    void Transform(float* data, ULONG direction) const;
    // Two real signals as one complex sequence z = x1 + j x2; data has room for N + N/2 + 1 complex
    // values. Leaves X1[0..N/2] in slots 0..N/2 and X2[0..N/2] in slots N..N + N/2.
    void TransformTwoReal(float* data, ULONG direction) const;

    ULONG Size() const { return m_size; }
    ULONG Order() const { return m_order; }
    const float* Twiddles() const { return m_twiddles; }

private:
    float* m_twiddles;          // N/2 complex, bit-reversed order
    ULONG m_phaseStep;
    ULONG m_size;
    ULONG m_order;
    const void* m_bitReverse;
    ULONG m_entryBytes;
    ULONG m_capacity;           // points Init sized the twiddles for
};

// The butterfly passes alone: natural-order data in, bit-reversed forward transform out. The vector
// form needs order >= 3 (it falls back to the scalar one below that); both sum in the same order.
void FftButterflies(float* data, const float* twiddles, ULONG order);
namespace scalar {
void FftButterflies(float* data, const float* twiddles, ULONG order);
}  // namespace scalar
