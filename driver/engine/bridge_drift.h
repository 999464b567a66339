#pragma once
// Clock-drift tracking of a bridge pin. The worker samples the device's play position whenever the client
// position is near a fixed ring position (the anchor), each sample taken back to where the device stood
// with the client on the anchor; it measures the samples' jitter, then how far they move against the
// bytes the bridge advanced (elapsed). From five such measurements it estimates the drift as bytes of the
// bridge's data between two one-frame corrections, blends it with the last estimate, and counts down to
// each correction. All positions are bytes in the pin's ring.
//
// The worker owns everything here except elapsed and the countdown, which the engine's pass also moves
// (Advance, on another processor): those two change by interlocked operations only.
#include "base/types.h"
#include "kernel/ke_interlocked.h"

namespace qhda {

class BridgeDrift {
public:
    static constexpr ULONG kSetSize = 5;
    static constexpr ULONG kMaxMisses = 15;
    static constexpr ULONG kMaxTries = 100;
    static constexpr ULONG kMinJitter = 48;
    static constexpr ULONG kMaxElapsed = 345'600'000;

    // The shorter way between two ring positions; 0 when either is outside the ring.
    static ULONG RingDistance(ULONG a, ULONG b, ULONG ringSize);
    // +1 when b is nearer forward from a, -1 when nearer backward; a tie gives +1 for b < a, -1 for b > a;
    // 0 when a = b or either is outside the ring.
    static LONG RingDirection(ULONG a, ULONG b, ULONG ringSize);

    // frameBytes: what one correction moves (the pin's block align).
    void SetGeometry(ULONG ringSize, ULONG periodSize, ULONG frameBytes = 2);
    void Reset();

    // Adds one device position to the sample set; true with the set's mean and spread once five
    // consistent positions are in.
    bool SamplePosition(ULONGLONG devicePosition, LONGLONG correctionTotal, ULONG* position, ULONG* jitter);
    // One step of the measurement cycle, with the pin's position of the bridge's data.
    void Track(ULONG clientPosition, ULONGLONG devicePosition, LONGLONG correctionTotal);
    // Arms the countdown for an estimate and, each time it runs out, asks for one correction: a render
    // pin gets +1 for a positive drift, a capture pin the opposite.
    void Apply(bool render);

    // From the engine's pass: n more bytes of the bridge's data.
    void Advanced(ULONG bytes);

    // The worker applies and clears the correction; the capture nudge and tests may set it meanwhile.
    LONG Correction() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_correction), 0, 0); }
    void SetCorrection(LONG correction) { InterlockedExchange(&m_correction, correction); }
    LONG Drift() const { return m_drift; }
    ULONG State() const { return m_state; }
    ULONG Granularity() const { return m_granularity; }
    ULONG Reference() const { return m_reference; }
    ULONG Jitter() const { return m_jitter; }
    LONG Countdown() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_countdown), 0, 0); }
    ULONG Elapsed() const { return ULONG(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_elapsed), 0, 0)); }

private:
    void Blend(ULONGLONG average, LONG direction);
    void ClearSet()
    {
        m_sampleCount = 0;
        m_misses = 0;
    }

    ULONG m_ringSize = 0;
    ULONG m_periodSize = 0;
    ULONG m_frameBytes = 2;
    ULONG m_samples[kSetSize] {};
    ULONG m_sampleCount = 0;
    ULONG m_recordPosition[kSetSize] {};
    ULONG m_recordElapsed[kSetSize] {};
    ULONG m_recordCount = 0;
    volatile LONG m_correction = 0;
    LONG m_drift = 0;
    ULONG m_jitter = 0;
    ULONG m_reference = 0;
    ULONG m_state = 0;
    volatile LONG m_elapsed = 0;
    ULONG m_anchor = 0;
    ULONG m_misses = 0;
    ULONG m_tries = 0;
    volatile LONG m_countdown = 0;
    ULONG m_armed = 0;
    ULONG m_granularity = 0;
    ULONG m_previous = 0;
    bool m_havePrevious = false;
};

}  // namespace qhda
