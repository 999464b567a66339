#include "engine/bridge_drift.h"

#include "kernel/wdm.h"

namespace qhda {

namespace {
constexpr LONG kBlendScale = 2'000'000'000;
}

ULONG BridgeDrift::RingDistance(ULONG a, ULONG b, ULONG ringSize)
{
    if (a >= ringSize || b >= ringSize) {
        return 0;
    }
    const ULONG d = a > b ? a - b : b - a;
    return d < ringSize - d ? d : ringSize - d;
}

LONG BridgeDrift::RingDirection(ULONG a, ULONG b, ULONG ringSize)
{
    if (a >= ringSize || b >= ringSize || a == b) {
        return 0;
    }
    const ULONG forward = b > a ? b - a : ringSize - (a - b);
    const ULONG backward = ringSize - forward;
    if (forward != backward) {
        return forward < backward ? 1 : -1;
    }
    return b < a ? 1 : -1;
}

void BridgeDrift::SetGeometry(ULONG ringSize, ULONG periodSize, ULONG frameBytes)
{
    m_ringSize = ringSize;
    m_periodSize = periodSize;
    m_frameBytes = frameBytes == 0 ? 2 : frameBytes;
}

void BridgeDrift::Reset()
{
    m_sampleCount = 0;
    m_recordCount = 0;
    InterlockedExchange(&m_correction, 0);
    m_drift = 0;
    m_jitter = 0;
    m_reference = 0;
    m_state = 0;
    InterlockedExchange(&m_elapsed, 0);
    m_anchor = 0;
    m_misses = 0;
    m_tries = 0;
    InterlockedExchange(&m_countdown, 0);
    m_armed = 0;
    m_granularity = 0;
    m_previous = 0;
    m_havePrevious = false;
}

bool BridgeDrift::SamplePosition(ULONGLONG devicePosition, LONGLONG correctionTotal, ULONG* position, ULONG* jitter)
{
    if (m_ringSize == 0) {
        return false;
    }
    const ULONG p = ULONG(devicePosition & 0xFFFF'FFFF) % m_ringSize;
    // The device reports its position in steps; the smallest step seen, measured only while no correction
    // has moved the stream against the ring.
    if (correctionTotal == 0) {
        if (!m_havePrevious) {
            m_previous = p;
            m_havePrevious = true;
        } else {
            const ULONG d = RingDistance(m_previous, p, m_ringSize);
            const bool taken = d != 0 && (m_granularity == 0 || d < m_granularity);
            if (taken) {
                m_granularity = d;
                m_havePrevious = false;
            }
        }
    }
    if (m_sampleCount > 0 && RingDistance(m_samples[m_sampleCount - 1], p, m_ringSize) >= m_periodSize) {
        if (++m_misses > kMaxMisses) {
            ClearSet();
        }
        return false;
    }
    m_samples[m_sampleCount++] = p;
    if (m_sampleCount < kSetSize) {
        return false;
    }
    ULONG maximum = m_samples[0];
    ULONG minimum = m_samples[0];
    ULONGLONG sum = 0;
    for (ULONG s : m_samples) {
        maximum = s > maximum ? s : maximum;
        minimum = s < minimum ? s : minimum;
        sum += s;
    }
    ClearSet();
    if (RingDistance(maximum, minimum, m_ringSize) < maximum - minimum) {
        return false;   // the set straddles the ring's end
    }
    *position = ULONG(sum / kSetSize);
    *jitter = (maximum - minimum) * 2;
    return true;
}

void BridgeDrift::Track(ULONG clientPosition, ULONGLONG devicePosition, LONGLONG correctionTotal)
{
    const ULONG c = clientPosition;
    const ULONG half = m_periodSize / 2;
    const bool nearAnchor = LONGLONG(m_anchor) - half < LONGLONG(c) && LONGLONG(c) < LONGLONG(m_anchor) + half;
    if (nearAnchor && m_state != 0) {
        // The worker runs anywhere within half a period of the anchor, and the device has moved on with
        // the client since it stood there: the sample is the device's position taken back by the client's
        // distance from the anchor, so that only the drift between the two clocks (and the device's
        // jitter) moves it.
        LONGLONG atAnchor = LONGLONG((devicePosition & 0xFFFF'FFFF) % m_ringSize) - (LONGLONG(c) - LONGLONG(m_anchor));
        atAnchor %= LONGLONG(m_ringSize);
        devicePosition = ULONGLONG(atAnchor < 0 ? atAnchor + LONGLONG(m_ringSize) : atAnchor);
    }
    switch (m_state) {
    case 0:
        if (2 * m_periodSize < c && LONGLONG(c) < LONGLONG(m_ringSize) - 2 * LONGLONG(m_periodSize)) {
            m_anchor = c;
            m_tries = 0;
            ClearSet();
            m_state = 1;
        }
        return;
    case 1:
        if (!nearAnchor) {
            return;
        }
        if (SamplePosition(devicePosition, correctionTotal, &m_reference, &m_jitter)) {
            m_jitter = m_jitter < kMinJitter ? kMinJitter : m_jitter;
            if (m_reference == 0) {
                m_state = 0;
            } else {
                m_state = 2;
                m_recordCount = 0;
                InterlockedExchange(&m_elapsed, 0);
            }
        } else if (++m_tries > kMaxTries) {
            m_state = 0;
            ClearSet();
        }
        return;
    case 2: {
        if (Elapsed() > kMaxElapsed) {
            m_state = 0;
            ClearSet();
            m_recordCount = 0;
            return;
        }
        ULONG p = 0;
        ULONG spread = 0;
        if (!nearAnchor || !SamplePosition(devicePosition, correctionTotal, &p, &spread)) {
            return;
        }
        m_jitter = m_jitter < m_granularity ? m_granularity : m_jitter;
        if (RingDistance(p, m_reference, m_ringSize) > m_jitter * 3 / 2) {
            m_recordPosition[m_recordCount] = p;
            m_recordElapsed[m_recordCount] = Elapsed();
            ++m_recordCount;
        }
        if (m_recordCount < kSetSize) {
            return;
        }
        LONG direction = 0;
        ULONGLONG sum = 0;
        for (ULONG i = 0; i < kSetSize; ++i) {
            const ULONG t = RingDistance(m_reference, m_recordPosition[i], m_ringSize);
            const LONG d = RingDirection(m_reference, m_recordPosition[i], m_ringSize);
            if (direction == 0) {
                direction = d;
            } else if (d != direction) {
                m_state = 0;
                ClearSet();
                m_recordCount = 0;
                return;
            }
            sum += t == 0 ? kMaxElapsed : m_recordElapsed[i] / t;
        }
        Blend(sum / kSetSize, direction);
        m_state = 0;
        m_recordCount = 0;
        return;
    }
    default:
        m_state = 0;
        return;
    }
}

void BridgeDrift::Blend(ULONGLONG average, LONG direction)
{
    // The average is bytes of the bridge's data per byte of drift; one correction moves a frame.
    const LONG frame = LONG(m_frameBytes);
    if (m_drift == 0) {
        m_drift = LONG(direction * LONGLONG(average * 100 / 101) * frame);
        return;
    }
    // A harmonic blend of the new estimate with the old; an estimate it cannot be formed from (no
    // direction, an old drift too small to halve, quotients that cancel) keeps the old one.
    if (average == 0 || average >= ULONGLONG(kBlendScale) || direction == 0 || m_drift / frame == 0) {
        return;
    }
    const LONG divisor = kBlendScale / (direction * LONG(average)) + kBlendScale / (m_drift / frame);
    if (divisor == 0) {
        return;
    }
    m_drift = (kBlendScale / divisor) * frame;
}

void BridgeDrift::Apply(bool render)
{
    if (m_drift == 0) {
        return;
    }
    if (m_armed == 0) {
        m_armed = 1;
        InterlockedExchange(&m_countdown, m_drift);
        return;
    }
    if (InterlockedCompareExchange(&m_countdown, 0, 0) == 0) {
        const LONG sign = m_drift > 0 ? 1 : -1;
        InterlockedExchange(&m_correction, render ? sign : -sign);
        InterlockedExchange(&m_countdown, m_drift);
    }
}

void BridgeDrift::Advanced(ULONG bytes)
{
    InterlockedExchangeAdd(&m_elapsed, LONG(bytes));
    // The countdown moves toward 0 and stops there.
    for (;;) {
        const LONG old = InterlockedCompareExchange(&m_countdown, 0, 0);
        LONG next = old;
        if (old > 0) {
            next = ULONG(old) > bytes ? old - LONG(bytes) : 0;
        } else if (old < 0) {
            next = ULONG(-old) > bytes ? old + LONG(bytes) : 0;
        }
        if (next == old || InterlockedCompareExchange(&m_countdown, next, old) == old) {
            return;
        }
    }
}

}  // namespace qhda
