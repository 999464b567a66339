#pragma once
// The carrier of the engine's streams to an external Bluetooth or USB audio device. The engine owns one,
// opens and closes it from its bridge thread and calls Render and Capture from its processing pass.
// Open and Close run at PASSIVE_LEVEL, Render and Capture at DISPATCH_LEVEL.
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/ex_pool.h"
#include "kernel/ke_interlocked.h"

namespace qhda {

constexpr ULONG kTagBridge = PoolTag("PcNw");
constexpr ULONG kBridgeCaptureBufferBytes = 12'288;

class ExternalAudioBridge {
public:
    // Bit 0 of flags also frees the object.
    virtual void Destroy(ULONG flags) = 0;
    // When no open is in progress, forgets the device handles (without closing them); returns 1.
    virtual ULONG Reset() = 0;
    virtual void Close() = 0;
    // 1 on success, 0 on failure.
    virtual ULONG Open(ULONG captureWanted, ULONG latencyPeriods) = 0;
    // Samples produced; without an open pin the count passes through.
    virtual ULONG Render(const float* samples, ULONG count) = 0;
    virtual ULONG Capture(SHORT* samples, ULONG count, ULONG captureRate) = 0;
    virtual ULONG NudgeCapture(ULONG mode) = 0;
    virtual void SetRenderAttenuation(ULONG mode) = 0;
    virtual ULONG IsAvailable() = 0;
    // 1 when the code is known.
    virtual ULONG SetControl(ULONG code) = 0;
    // Outside the table: the engine's analog render format (rate, channels of its mix) changed, and the
    // render converter follows it. Called at PASSIVE_LEVEL or from the pass while the bridge is not active.
    virtual void SetRenderRate(ULONG rate, ULONG channels) = 0;

    // 1 = USB device, any other value a Bluetooth device; set by a request while the bridge thread may be
    // opening, so read and written whole.
    ULONG DeviceChoice() const { return ULONG(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_deviceChoice), 0, 0)); }
    void SetDeviceChoice(ULONG choice) { InterlockedExchange(&m_deviceChoice, LONG(choice)); }
    // The driver-wide word a render pin sets after an overrun so that the capture pin restarts too.
    void SetCaptureRestartFlag(volatile LONG* flag) { m_captureRestart = flag; }

protected:
    ~ExternalAudioBridge() = default;
    volatile LONG m_deviceChoice = 0;
    volatile LONG* m_captureRestart = nullptr;
};

// Allocates and constructs the system's bridge (tag PcNw); STATUS_INSUFFICIENT_RESOURCES without pool.
NTSTATUS CreateExternalAudioBridge(ExternalAudioBridge** bridge);

}  // namespace qhda
