#include "effects/frame_ring.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG_PTR kAlign = 16;

}  // namespace

int FrameRing::Init(EffectServices& services, ULONG rate, ULONG milliseconds)
{
    const ULONG64 preroll = ULONG64(rate) * milliseconds / 1000;
    const ULONG64 slots = 2 * preroll + 2;
    if (m_storage != nullptr && (m_services != &services || Slots() < slots)) {
        Free();
    }
    m_services = &services;
    m_preroll = 0;
    m_prerollDone = 0;
    m_lock = 0;
    if (m_storage == nullptr) {
        const ULONG64 bytes = slots * sizeof(RingFrame) + kAlign - 1;
        if (bytes > ULONG(~0u)) {
            return 0;
        }
        m_storage = services.AllocateNonPaged(SIZE_T(bytes), kTagFrameRing);
        if (m_storage == nullptr) {
            return 0;
        }
        std::memset(m_storage, 0, SIZE_T(bytes));
        m_begin = reinterpret_cast<RingFrame*>((reinterpret_cast<ULONG_PTR>(m_storage) + kAlign - 1) & ~(kAlign - 1));
        m_end = m_begin + slots;
    }
    m_read = m_begin;
    m_write = m_begin;
    m_preroll = ULONG(preroll);
    return 1;
}

void FrameRing::Free()
{
    if (m_storage != nullptr) {
        m_services->FreePool(m_storage, kTagFrameRing);
    }
    m_storage = nullptr;
    m_begin = m_end = m_read = m_write = nullptr;
}

ULONG FrameRing::Used() const
{
    return m_write >= m_read ? ULONG(m_write - m_read) : Slots() - ULONG(m_read - m_write);
}

void FrameRing::Put(const RingFrame* source, ULONG count)
{
    while (count > 0) {
        const ULONG piece = std::min(count, ULONG(m_end - m_write));
        if (source != nullptr) {
            std::memcpy(m_write, source, piece * sizeof(RingFrame));
            source += piece;
        }
        m_write = m_write + piece == m_end ? m_begin : m_write + piece;
        count -= piece;
    }
}

void FrameRing::Take(RingFrame* destination, ULONG count)
{
    while (count > 0) {
        const ULONG piece = std::min(count, ULONG(m_end - m_read));
        std::memcpy(destination, m_read, piece * sizeof(RingFrame));
        destination += piece;
        m_read = m_read + piece == m_end ? m_begin : m_read + piece;
        count -= piece;
    }
}

int FrameRing::Write(const RingFrame* source, ULONG count, bool takeLock)
{
    if (m_storage == nullptr) {
        return 0;
    }
    KIRQL previous = 0;
    if (takeLock) {
        previous = m_services->AcquireSpinLock(&m_lock);
    }
    const bool fits = count <= FreeSlots();
    if (fits) {
        Put(source, count);
    }
    if (takeLock) {
        m_services->ReleaseSpinLock(&m_lock, previous);
    }
    return fits ? 1 : 0;
}

void FrameRing::Delay(RingFrame* frames, ULONG count)
{
    if (frames == nullptr || FreeSlots() == 0) {
        return;
    }
    while (count > 0) {
        const ULONG moved = std::min(count, FreeSlots());
        const ULONG silent = std::min(moved, m_preroll - std::min(m_prerollDone, m_preroll));
        Put(frames, moved);
        std::memset(frames, 0, silent * sizeof(RingFrame));
        if (Used() >= moved - silent) {
            Take(frames + silent, moved - silent);
        }
        m_prerollDone = m_prerollDone < m_preroll ? m_prerollDone + moved : m_prerollDone;
        count -= moved;
        frames += moved;
    }
}
