// The engine's side of the device's power changes. Powered down: no timer, the coarse clock resolution,
// the suspend word set under the pass lock (no pass runs from then on), every device stopped at once and
// the DPCs flushed. Working: what the hardware played while down is silenced and pending capture
// converted while still suspended, so no pass runs them at the same time; then the suspend word clears and
// the devices whose streams still run restart.
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass.h"
#include "engine/stream_engine_pass_shared.h"
#include "kernel/wdm.h"
#include "models/codec_model.h"

namespace qhda {

namespace {

constexpr ULONG kPowerWorking = 1;
constexpr ULONG kFlags2ResolutionFollowsStreams = 0x4;

}  // namespace

NTSTATUS StreamEngine::SetPowerState(ULONG state)
{
    PAGED_CODE();
    UNICODE_STRING name {};
    RtlInitUnicodeString(&name, u"KeFlushQueuedDpcs");
    auto flush = reinterpret_cast<void (*)()>(MmGetSystemRoutineAddress(&name));

    const bool monitorActive = IsMonitorActive() != FALSE;
    if (state == kPowerWorking) {
        SettingsSnapshot settings {};
        (void)ReadSettings(&settings);
        const bool followsStreams = (settings.Flags2 & kFlags2ResolutionFollowsStreams) != 0;
        const bool running = ReadShared(m_running) != 0;
        if (!followsStreams) {
            RequestTimerResolution(1);
        }
        if (monitorActive && m_analog.channel != nullptr) {
            ResumeMonitorPlayback();
            if (followsStreams) {
                RequestTimerResolution(1);
            }
        } else if (running && m_adapter != nullptr && m_adapter->Model() != nullptr) {
            (void)m_adapter->Model()->ApplyAutoMute(m_adapter, 1);
        }
        if (running || monitorActive) {
            if (running && followsStreams) {
                RequestTimerResolution(1);
            }
            KeSetTimerEx(&m_timer, m_timerDue, m_timerPeriod, &m_timerDpc);
        }
        if (m_monitorEnabled != 0) {
            StartMonitorChannels();
        }
        ClearAnalogBehind();
        ClearDigitalBehind();
        ConvertCapture();
        {
            SpinLockGuard pass(&m_passLock);
            WriteShared(m_suspend, 0u);
        }
        SpinLockGuard slot(&m_slotLock);
        StartDevices();
        return STATUS_SUCCESS;
    }

    if (monitorActive && m_analog.channel != nullptr) {
        SuspendMonitorPlayback();
    }
    if (m_monitorEnabled != 0) {
        StopMonitorChannels();
    }
    RequestTimerResolution(0);
    KeCancelTimer(&m_timer);
    {
        SpinLockGuard pass(&m_passLock);
        WriteShared(m_suspend, kSuspended);
    }
    {
        SpinLockGuard slot(&m_slotLock);
        UpdateDeviceStates();
    }
    if (flush != nullptr) {
        flush();
    }
    return STATUS_SUCCESS;
}

}  // namespace qhda
