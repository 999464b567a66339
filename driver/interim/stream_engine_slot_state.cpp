// Stand-in for the slot state changes until they arrive: the id and the slot are checked, the state is
// recorded and the running counters follow the moves into and out of run.
#include "stream/spin_lock_guard.h"
#include "stream/stream_engine.h"

namespace qhda {

NTSTATUS StreamEngine::SetSlotState(ULONG id, LONG state)
{
    if (id >= kStreamSlotCount) {
        return STATUS_INVALID_PARAMETER;
    }
    SpinLockGuard guard(&m_slotLock);
    if (!m_slotInUse[id]) {
        return STATUS_INVALID_PARAMETER;
    }
    if (state < 0 || state > 3) {
        return STATUS_SUCCESS;
    }
    volatile LONG* device = id < kCaptureSlot ? &m_analogRunning : id == kCaptureSlot ? &m_captureRunning : &m_digitalRunning;
    const BOOLEAN wasRunning = m_slotState[id] == 3;
    if (state == 3 && !wasRunning) {
        InterlockedIncrement(&m_totalRunning);
        InterlockedIncrement(device);
        m_slotState[id] = 3;
    } else if (state != 3 && wasRunning) {
        InterlockedDecrement(&m_totalRunning);
        InterlockedDecrement(device);
        m_slotState[id] = ULONG(state);
    }
    return STATUS_SUCCESS;
}

}  // namespace qhda
