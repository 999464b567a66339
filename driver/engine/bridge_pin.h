#pragma once
// A kernel-streaming client pin on an external audio device's filter: one direction, a fixed 16-bit PCM
// format, a ring that the bridge writes render samples into or reads capture samples from, and a chain of
// stream requests over that ring kept running by a system work item. It starts and stops the device's
// pin, restarts it after an underrun or overrun, and inserts or drops one frame at the rate the drift
// tracking measures. Sizes and positions are bytes.
//
// Create, SetRing and Destroy run at PASSIVE_LEVEL under the bridge's device lock; IsRunning and Advance
// from the engine's pass at DISPATCH_LEVEL; Worker in a system worker thread; CompleteIrp at
// DISPATCH_LEVEL or below in any thread.
#include "base/ntstatus.h"
#include "base/types.h"
#include "engine/bridge_drift.h"
#include "kernel/wdm.h"
#include "portcls/ks_records.h"

namespace qhda {

constexpr ULONG kTagBridgeRing = PoolTag("Wdm ");

// Flag words of a bridge pin.
constexpr ULONG kBridgePin16Bit = 0x2;
constexpr ULONG kBridgePinRender = 0x20;
constexpr ULONG kBridgePinOwnRing = 0x40;
constexpr ULONG kBridgePinBluetooth = 0x100;
constexpr ULONG kBridgePinUsb = 0x200;
constexpr ULONG kBridgePinStereoCapture = 0x400;
constexpr ULONG kBridgePinMonoCapture = 0x800;

struct BridgeRingRequest {
    ULONG ringBytes;        // in
    ULONG latencyPeriods;   // in
    BYTE* ring;             // out: the pin's own ring
};

class BridgePin {
public:
    static constexpr ULONG kHeaderSlots = 89;
    static constexpr ULONG kMaxIterations = 10;
    static constexpr ULONG kTopologyAnswerBytes = 2408;

    // captureRestart: the driver-wide word a render pin sets after an overrun and a capture pin clears
    // when it restarts for it. STATUS_UNSUCCESSFUL when anything fails (everything is released again);
    // STATUS_INVALID_PARAMETER without `pin`.
    static NTSTATUS Create(ULONG flags, HANDLE filter, PFILE_OBJECT filterFile, BridgeRingRequest* ring,
                           volatile LONG* captureRestart, BridgePin** pin);
    static NTSTATUS Destroy(BridgePin* pin);

    void SetRing(ULONG ringSize, ULONG periodSize, BYTE* ring);
    void SetSampleShift(ULONG mode);
    bool IsRunning() const;
    NTSTATUS Advance(ULONG bytes);

    // The capture nudge: the pending correction, and a move of the correction total by one frame.
    LONG PendingCorrection() const { return m_drift.Correction(); }
    void NudgeCorrection();

    KSSTATE State() const { return KSSTATE(Load(m_state)); }
    ULONG BlockAlign() const { return m_blockAlign; }
    ULONG Flags() const { return m_flags; }
    LONGLONG CorrectionTotal() const { return InterlockedCompareExchange64(const_cast<volatile LONG64*>(&m_correctionTotal), 0, 0); }
    const BridgeDrift& Drift() const { return m_drift; }
    BridgeDrift& DriftForTest() { return m_drift; }
    LONG Available() const { return Load(m_available); }
    ULONG ClientPosition() const { return ULONG(Load(m_clientPosition)); }
    ULONG RequestPosition() const { return ULONG(Load(m_requestPosition)); }
    LONG Outstanding() const { return Load(m_outstanding); }
    ULONG NextHeader() const { return m_nextHeader; }
    ULONG Restarts() const { return ULONG(Load(m_restarts)); }

    static LONG Load(const volatile LONG& word) { return InterlockedCompareExchange(const_cast<volatile LONG*>(&word), 0, 0); }

    BridgePin() = default;   // only Create makes one
    ~BridgePin() = default;
    BridgePin(const BridgePin&) = delete;
    BridgePin& operator=(const BridgePin&) = delete;

private:

    bool Render() const { return (m_flags & kBridgePinRender) != 0; }
    NTSTATUS Init(ULONG flags, HANDLE filter, PFILE_OBJECT filterFile, BridgeRingRequest* ring);
    NTSTATUS Property(PFILE_OBJECT file, const GUID& set, ULONG id, ULONG verb, const void* request,
                      ULONG requestBytes, void* value, ULONG valueBytes, ULONG* returned);
    NTSTATUS Connect(HANDLE filter, ULONG pinId, ULONG flags);
    void Shutdown();
    bool TryClose();
    void SetState(KSSTATE state);
    void Restart();
    NTSTATUS SendIrp(ULONG bytes, ULONG unshiftedBytes);
    NTSTATUS SendRenderRequest();
    void QueueWorker();
    void Worker();
    void ShiftSamples(SHORT* samples, ULONG count) const;
    void BlendLastFrames(ULONG requestBytes);

    static NTSTATUS CompleteIrp(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void WorkerRoutine(PDEVICE_OBJECT device, PVOID context);
    static void QueueDpc(PKDPC dpc, PVOID context, PVOID, PVOID);

    PFILE_OBJECT m_pinFile = nullptr;
    HANDLE m_pinHandle = nullptr;
    PFILE_OBJECT m_filterFile = nullptr;
    ULONG m_flags = 0;
    ULONG m_blockAlign = 2;
    ULONG m_renderRequest = 0;
    ULONG m_captureRequest = 0;
    volatile LONG m_state = KSSTATE_STOP;
    BYTE* m_ring = nullptr;
    BYTE* m_ownRing = nullptr;
    ULONG m_ringSize = 0;
    ULONG m_periodSize = 0;
    ULONG m_latencyPeriods = 0;
    volatile LONG m_clientPosition = 0;     // the pass moves it, the worker reads it
    volatile LONG m_requestPosition = 0;    // the worker moves it, the pass sets it at a resync
    volatile LONG m_available = 0;
    volatile LONG m_bytesSent = 0;
    volatile LONG m_prefill = 0;
    volatile LONG m_resync = 1;
    volatile LONG64 m_movedAt = 0;          // interrupt time of the pass's last move of the client position
    volatile LONG m_outstanding = 0;
    volatile LONG m_pendingWorkers = 0;
    volatile LONG m_workerGate = 0;
    volatile LONG m_schedulingGate = 0;
    volatile LONG m_closing = 0;
    KSSTREAM_HEADER m_headers[kHeaderSlots] {};
    ULONG m_nextHeader = 0;
    KEVENT m_idle {};
    KDPC m_dpc {};
    PIO_WORKITEM m_workItem = nullptr;
    volatile LONG m_sampleShift = 0;
    ULONGLONG m_devicePosition = 0;
    ULONGLONG m_positionAt = 0;             // interrupt time of the last position answer
    ULONG m_byteRate = 0;                   // of the pin's format
    volatile LONG64 m_correctionTotal = 0;   // the worker moves it, the capture nudge too
    BridgeDrift m_drift;
    volatile LONG* m_captureRestart = nullptr;
    volatile LONG m_restarts = 0;
};

}  // namespace qhda
