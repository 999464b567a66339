/*
 * Connects to a pin on a kernel streaming filter and moves audio between that pin and a ring
 * shared with a bridge. The engine's pass calls Advance, which moves the client position and
 * queues the worker; the worker sends ring regions as asynchronous requests, feeds the device
 * position to the drift tracker, and starts or restarts the device. The two sides share only
 * interlocked counters and flags, and m_resync hands the setup of positions to the next Advance.
 * For render, m_available is what the bridge wrote and the device was not yet sent; for capture it
 * is what was requested and the client has not yet passed.
 */
#include "engine/bridge_pin.h"

#include <cstring>

#include "adapter/pool_object.h"
#include "engine/external_audio_bridge.h"
#include "portcls/ks_client.h"
#include "portcls/ks_guids.h"

namespace qhda {

namespace {

constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
// Limits on requests in flight while the device runs. The low bounds are inclusive and the high
// ones are not: a render pin goes on with 3 to 72, a capture pin with 2 to 90, and anything
// outside restarts the stream.
constexpr ULONG kRenderLowOutstanding = 2;
constexpr ULONG kRenderHighOutstanding = 72;
constexpr ULONG kCaptureLowOutstanding = 1;
constexpr ULONG kCaptureHighOutstanding = 90;
constexpr LONGLONG kCloseRetry = -5'000;            // 0.5 ms, relative

// Exchanging 0 for 0 never changes the value, so this is an atomic read that also orders the
// memory accesses around it.
LONG Read(const volatile LONG& value) { return InterlockedCompareExchange(const_cast<volatile LONG*>(&value), 0, 0); }

// Kernel streaming expects the data format directly behind the connect structure, and KsCreatePin
// gets a pointer to the first member only, so the order and adjacency of the two matter.
struct PinConnectRequest {
    KSPIN_CONNECT connect;
    KSDATAFORMAT_WAVEFORMATEX format;
};

}  // namespace

// On any failure the caller gets a null pin and STATUS_UNSUCCESSFUL, whatever Init returned. A
// half-built pin goes through the same Shutdown as a complete one, so each resource Init acquires
// has to be recognisable there as present or absent.
NTSTATUS BridgePin::Create(ULONG flags, HANDLE filter, PFILE_OBJECT filterFile, BridgeRingRequest* ring,
                           volatile LONG* captureRestart, BridgePin** pin)
{
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *pin = nullptr;
    BridgePin* made = NewPoolObject<BridgePin>(NonPagedPool, kTagBridge);
    if (made == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    made->m_captureRestart = captureRestart;
    if (!NT_SUCCESS(made->Init(flags, filter, filterFile, ring))) {
        made->Shutdown();
        DeletePoolObject(made, kTagBridge);
        return STATUS_UNSUCCESSFUL;
    }
    *pin = made;
    return STATUS_SUCCESS;
}

// Blocks until queued runs and outstanding requests have drained, so call it at passive level and
// only once no further Advance can reach the pin.
NTSTATUS BridgePin::Destroy(BridgePin* pin)
{
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    pin->Shutdown();
    DeletePoolObject(pin, kTagBridge);
    return STATUS_SUCCESS;
}

// Takes the first pin of the filter that accepts a client connection, has the right data direction
// and agrees to the format, then leaves it paused with a resync pending. It releases nothing
// itself on failure; Create does that through Shutdown.
NTSTATUS BridgePin::Init(ULONG flags, HANDLE filter, PFILE_OBJECT filterFile, BridgeRingRequest* ring)
{
    // The event and the DPC are set up before the first possible return, because Shutdown uses the
    // DPC even when Init fails at once.
    KeInitializeEvent(&m_idle, SynchronizationEvent, FALSE);
    KeInitializeDpc(&m_dpc, &BridgePin::QueueDpc, this);
    m_drift.Reset();
    // Request sizes are in bytes. With the 16-bit formats built in Connect, 1200 bytes at 8 kHz
    // mono last 75 ms, and 2048 bytes at 48 kHz stereo about 10.7 ms.
    if (flags & kBridgePinBluetooth) {
        m_renderRequest = 1200;
        m_captureRequest = 1024;
    } else if (flags & kBridgePinUsb) {
        m_renderRequest = 2048;
        m_captureRequest = 2048;
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || filterFile == nullptr || ring == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_filterFile = filterFile;

    KSP_PIN query {};
    query.PinId = 0;
    ULONG pinCount = 0;
    ULONG returned = 0;
    NTSTATUS status = Property(filterFile, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &query,
                               sizeof query, &pinCount, sizeof pinCount, &returned);
    // Without a usable count the loop below does not run, and the missing pin file then turns into
    // the error return.
    if (!NT_SUCCESS(status) || returned < sizeof pinCount) {
        pinCount = 0;
    }
    status = STATUS_UNSUCCESSFUL;
    for (ULONG id = 0; id < pinCount && m_pinFile == nullptr; ++id) {
        query.PinId = id;
        ULONG communication = 0;
        // Only a sink pin, or one that can be both, takes requests from a client; the others are
        // passed over.
        if (!NT_SUCCESS(Property(filterFile, KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, KSPROPERTY_TYPE_GET,
                                 &query, sizeof query, &communication, sizeof communication, &returned)) ||
            (communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_BOTH)) {
            continue;
        }
        ULONG dataFlow = 0;
        // The direction is seen from the filter: data to be rendered flows into it, captured data
        // flows out.
        const ULONG wanted = (flags & kBridgePinRender) ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
        if (!NT_SUCCESS(Property(filterFile, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, &query,
                                 sizeof query, &dataFlow, sizeof dataFlow, &returned)) ||
            dataFlow != wanted) {
            continue;
        }
        // A refused format is not final, as a later pin may accept it. Success sets m_pinFile,
        // which also ends the loop.
        if (!NT_SUCCESS(Connect(filter, id, flags))) {
            continue;
        }
        KSPROPERTY nodes {};
        auto* answer = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, kTopologyAnswerBytes, kTagBridge));
        if (answer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The node list is discarded and only the status counts: if this query fails, Init fails
        // although the pin is already connected.
        status = Property(filterFile, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET, &nodes,
                          sizeof nodes, answer, kTopologyAnswerBytes, &returned);
        ExFreePoolWithTag(answer, kTagBridge);
    }
    if (m_pinFile == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }

    m_flags = flags;
    // An own ring stays the pin's property through m_ownRing, and its address is handed back in
    // the request. Otherwise the ring comes later through SetRing and is never freed here.
    if (flags & kBridgePinOwnRing) {
        m_ownRing = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, ring->ringBytes, kTagBridgeRing));
        if (m_ownRing == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        std::memset(m_ownRing, 0, ring->ringBytes);
        m_ring = m_ownRing;
        m_ringSize = ring->ringBytes;
        ring->ring = m_ownRing;
    }
    InterlockedExchange(&m_clientPosition, 0);
    InterlockedExchange(&m_requestPosition, 0);
    InterlockedExchange(&m_available, 0);
    // Makes the first Advance place the request position and clear the byte counters before any
    // request goes out.
    InterlockedExchange(&m_resync, 1);
    m_latencyPeriods = ring->latencyPeriods;
    InterlockedExchange(&m_sampleShift, 0);
    if (Read(m_state) != KSSTATE_ACQUIRE) {
        SetState(KSSTATE_ACQUIRE);
    }
    // SetState records a state only if the device accepts it. Setting pause here first means
    // m_state reads as paused in either case, and SendIrp refuses to send only in the stop state.
    InterlockedExchange(&m_state, KSSTATE_PAUSE);
    SetState(KSSTATE_PAUSE);
    // Without a work item the pin could never run its requests.
    m_workItem = IoAllocateWorkItem(IoGetRelatedDeviceObject(m_pinFile));
    return m_workItem != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Sends one synchronous property request. The set, id and verb are written into a local copy, so a
// caller can reuse its request, as Init does with one KSP_PIN for several queries. requestBytes
// must cover a KSPROPERTY and may not exceed sizeof(KSP_PIN), the size of that copy.
NTSTATUS BridgePin::Property(PFILE_OBJECT file, const GUID& set, ULONG id, ULONG verb, const void* request,
                             ULONG requestBytes, void* value, ULONG valueBytes, ULONG* returned)
{
    PAGED_CODE();
    BYTE buffer[sizeof(KSP_PIN)] {};
    std::memcpy(buffer, request, requestBytes);
    auto* property = reinterpret_cast<KSPROPERTY*>(buffer);
    property->Set = set;
    property->Id = id;
    property->Flags = verb;
    *returned = 0;
    return KsSynchronousIoControlDevice(file, KernelMode, IOCTL_KS_PROPERTY, buffer, requestBytes, value, valueBytes,
                                        returned);
}

// Builds a PCM format from the flags and opens the pin with it. The members are filled in only
// when both the handle and the file reference exist, so after a failure the pin still counts as
// unconnected.
NTSTATUS BridgePin::Connect(HANDLE filter, ULONG pinId, ULONG flags)
{
    PinConnectRequest request {};
    request.connect.Interface.Set = KSINTERFACESETID_Standard;
    request.connect.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
    request.connect.Medium.Set = KSMEDIUMSETID_Standard;
    request.connect.Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
    request.connect.PinId = pinId;
    request.connect.PinToHandle = nullptr;
    request.connect.Priority = { KSPRIORITY_NORMAL, 1 };

    WORD channels = 2;
    DWORD rate = 48'000;
    if (flags & kBridgePinBluetooth) {
        channels = 1;
        rate = 8'000;
    } else if ((flags & kBridgePinUsb) && !(flags & kBridgePinRender)) {
        channels = (flags & kBridgePinStereoCapture) ? 2 : 1;
    }
    const WORD bits = (flags & kBridgePin16Bit) ? 16 : 8;
    KSDATAFORMAT& format = request.format.DataFormat;
    format.FormatSize = kKsDataFormatWaveFormatExSize;
    format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& wave = request.format.WaveFormatEx;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = channels;
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = bits;
    // Bytes per frame, from which the byte rate follows: 16-bit mono gives 1 * 16 / 8 = 2, so
    // 16,000 bytes a second at 8 kHz; 16-bit stereo gives 4, so 192,000 at 48 kHz.
    wave.nBlockAlign = WORD(channels * bits / 8);
    wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
    wave.cbSize = 0;

    HANDLE pinHandle = nullptr;
    NTSTATUS status = KsCreatePin(filter, &request.connect, kGenericWrite, &pinHandle);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID object = nullptr;
    // The reference keeps the file object valid for the requests independently of the handle. Both
    // are held until Shutdown releases them.
    status = ObReferenceObjectByHandle(pinHandle, kGenericRead | kGenericWrite, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        (void)ZwClose(pinHandle);   // the pin goes with its handle
        return status;
    }
    m_pinHandle = pinHandle;
    m_pinFile = static_cast<PFILE_OBJECT>(object);
    m_blockAlign = wave.nBlockAlign;
    m_byteRate = wave.nAvgBytesPerSec;
    return STATUS_SUCCESS;
}

// Must follow a successful Create, as the drift tracker is given the block align that Connect
// worked out.
void BridgePin::SetRing(ULONG ringSize, ULONG periodSize, BYTE* ring)
{
    m_ringSize = ringSize;
    m_periodSize = periodSize;
    m_ring = ring;
    m_drift.SetGeometry(ringSize, periodSize, m_blockAlign);
}

// Shifts render samples right by 1 for modes 0 and 1, right by 8 for mode 2 and left by 1 for mode
// 3; other modes keep the current shift. Init resets the shift to 0, so a mode has to be set after
// it.
void BridgePin::SetSampleShift(ULONG mode)
{
    switch (mode) {
    case 0:
    case 1: InterlockedExchange(&m_sampleShift, 1); break;
    case 2: InterlockedExchange(&m_sampleShift, 8); break;
    case 3: InterlockedExchange(&m_sampleShift, -1); break;
    default: break;
    }
}

// A render pin counts as running while its prefill is still being counted down, before the device
// itself has been started.
bool BridgePin::IsRunning() const
{
    return (Render() && Read(m_prefill) > 0) || Read(m_state) == KSSTATE_RUN;
}

// Consumes the pending correction and books it as one frame in the total, without moving any data.
// The sign is the reverse of the render path, where a positive correction lowers the total. Call
// it with a correction pending, since 0 takes the negative branch.
void BridgePin::NudgeCorrection()
{
    const LONG correction = m_drift.Correction();
    m_drift.SetCorrection(0);
    InterlockedExchangeAdd64(&m_correctionTotal, correction > 0 ? LONG64(m_blockAlign) : -LONG64(m_blockAlign));
}

// One step of the engine's pass. It may run above DISPATCH_LEVEL, so it only changes counters and
// queues work; nothing here waits.
NTSTATUS BridgePin::Advance(ULONG bytes)
{
    if (m_pinFile == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    auto moveClient = [&] {
        const ULONG old = ULONG(Read(m_clientPosition));
        ULONG next = old + bytes;
        // One subtraction is enough for the wrap as long as bytes does not exceed the ring size.
        if (m_ringSize != 0 && next >= m_ringSize) {
            next -= m_ringSize;
        }
        InterlockedExchange(&m_clientPosition, LONG(next));
    };
    // A stopped pin still follows the bridge's position, but no request is prepared and the caller
    // sees a failure.
    if (Read(m_state) == KSSTATE_STOP) {
        moveClient();
        m_drift.Advanced(bytes);
        return STATUS_UNSUCCESSFUL;
    }
    LONG counted = LONG(bytes);
    // A count of 2 or more means a queued run has not begun yet. Queuing again is then pointless,
    // and the single work item may not be queued twice.
    if (Read(m_pendingWorkers) < 2) {
        if (InterlockedCompareExchange(&m_resync, 0, 0) != 0) {
            InterlockedExchange(&m_available, 0);
            if (Render()) {
                // Sending starts where the client stands now, and the prefill is the amount the
                // client has to advance before it is used up.
                InterlockedExchange(&m_requestPosition, Read(m_clientPosition));
                InterlockedExchange(&m_bytesSent, 0);
                InterlockedExchange(&m_prefill, LONG(m_renderRequest * m_latencyPeriods));
            } else {
                // Reads are placed the whole latency ahead of the client: with the client at 1000,
                // 4 periods of 1024 bytes and a ring of 16384, the first goes to 5096.
                ULONG position = ULONG(Read(m_clientPosition)) + m_latencyPeriods * m_periodSize;
                InterlockedExchange(&m_requestPosition, LONG(m_ringSize != 0 ? position % m_ringSize : 0));
            }
            InterlockedExchange(&m_resync, 0);
            // The counters have just been started afresh, so the bytes of this step are left out
            // of m_available and the prefill.
            counted = 0;
        }
        if (InterlockedExchange(&m_schedulingGate, 1) == 0) {
            if (Read(m_closing) == 0) {
                QueueWorker();
            }
            InterlockedExchange(&m_schedulingGate, 0);
        }
    }
    if (Render()) {
        InterlockedExchangeAdd(&m_available, counted);
        if (Read(m_prefill) > 0) {
            InterlockedExchangeAdd(&m_prefill, -counted);
        }
    } else {
        InterlockedExchangeAdd(&m_available, -counted);
        // What the completed reads brought into the ring is the pass's to take from here on: their
        // completions counted the requests down after the data was in place.
        (void)Read(m_outstanding);
    }
    moveClient();
    m_drift.Advanced(bytes);
    InterlockedExchange64(&m_movedAt, LONG64(KeQueryInterruptTime()));
    return STATUS_SUCCESS;
}

// A run is counted as 2: Worker takes off one when it begins and one when it ends, so 1 means
// running and 2 or more means one still waits. The count goes up before queuing because the worker
// may start at once.
void BridgePin::QueueWorker()
{
    InterlockedExchangeAdd(&m_pendingWorkers, 2);
    // IoQueueWorkItem may be called only up to DISPATCH_LEVEL, so above that a DPC does it.
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        (void)KeInsertQueueDpc(&m_dpc, nullptr, nullptr);
    } else {
        IoQueueWorkItem(m_workItem, &BridgePin::WorkerRoutine, HyperCriticalWorkQueue, this);
    }
}

void BridgePin::QueueDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* pin = static_cast<BridgePin*>(context);
    IoQueueWorkItem(pin->m_workItem, &BridgePin::WorkerRoutine, HyperCriticalWorkQueue, pin);
}

void BridgePin::WorkerRoutine(PDEVICE_OBJECT, PVOID context) { static_cast<BridgePin*>(context)->Worker(); }

// Does nothing above passive level or without a pin, and m_state changes only when the device
// accepted the request. Callers that need the result have to read m_state.
void BridgePin::SetState(KSSTATE state)
{
    if (m_pinFile == nullptr || KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return;
    }
    KSPROPERTY property {};
    KSSTATE value = state;
    ULONG returned = 0;
    if (NT_SUCCESS(Property(m_pinFile, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET,
                            &property, sizeof property, &value, sizeof value, &returned))) {
        InterlockedExchange(&m_state, LONG(state));
    }
}

// Stops and pauses the device and forgets the drift estimate, whose positions no longer apply. The
// pending resync then keeps the worker's loops from sending until the next Advance has placed the
// positions anew.
void BridgePin::Restart()
{
    SetState(KSSTATE_STOP);
    SetState(KSSTATE_PAUSE);
    m_drift.Reset();
    InterlockedExchange(&m_resync, 1);
    InterlockedIncrement(&m_restarts);
}

void BridgePin::Worker()
{
    // Only one run works at a time. A run that finds the gate taken gives back both of its counts
    // and leaves; once TryClose holds the gate, this also drains the runs still queued.
    if (InterlockedExchange(&m_workerGate, 1) != 0) {
        if (InterlockedExchangeAdd(&m_pendingWorkers, -2) == 2) {
            (void)KeSetEvent(&m_idle, IO_NO_INCREMENT, FALSE);
        }
        return;
    }
    InterlockedExchangeAdd(&m_pendingWorkers, -1);
    if (m_pinFile != nullptr) {
        bool position = true;
        if (Render()) {
            const ULONG latencyBytes = m_latencyPeriods * m_periodSize;
            for (ULONG i = 0; i < kMaxIterations && Read(m_available) >= LONG(m_renderRequest) && Read(m_resync) == 0; ++i) {
                const LONG outstanding = Read(m_outstanding);
                if (Read(m_state) == KSSTATE_RUN &&
                    (outstanding <= LONG(kRenderLowOutstanding) || outstanding > LONG(kRenderHighOutstanding))) {
                    // The position flag stays true on this path, so the old byte count would meet
                    // the start condition at the end of this same run and set the device going
                    // before the resync.
                    InterlockedExchange(&m_bytesSent, 0);
                    Restart();   // underrun: the device ran dry or stopped completing
                    break;
                }
                if (Read(m_available) > LONG(latencyBytes)) {
                    Restart();   // overrun: the bridge wrote more than the device takes
                    // The flag is shared with a capture pin, which restarts too when it sees 1 and
                    // then clears it, so both ends of the bridge begin again.
                    if (m_captureRestart != nullptr) {
                        InterlockedExchange(m_captureRestart, 1);
                    }
                    position = false;
                    break;
                }
                const bool sent = NT_SUCCESS(SendRenderRequest());
                // A correction lasts for one request only; left in place, it would move another
                // frame with the next.
                m_drift.SetCorrection(0);
                if (!sent) {
                    break;
                }
            }
        } else {
            // Reads are sent ahead until less than a period of the ring remains unrequested, so
            // they do not run into data the client has yet to take.
            for (ULONG i = 0; i < kMaxIterations && Read(m_available) < LONG(m_ringSize - m_periodSize) &&
                              Read(m_resync) == 0;
                 ++i) {
                if (m_captureRestart != nullptr && InterlockedCompareExchange(m_captureRestart, 0, 0) == 1) {
                    Restart();
                    InterlockedExchange(m_captureRestart, 0);
                    position = false;
                    break;
                }
                const LONG outstanding = Read(m_outstanding);
                if (Read(m_state) == KSSTATE_RUN &&
                    (outstanding <= LONG(kCaptureLowOutstanding) || outstanding > LONG(kCaptureHighOutstanding))) {
                    Restart();
                    position = false;
                    break;
                }
                const ULONG at = ULONG(Read(m_requestPosition));
                // A request covers one contiguous range, so the one that reaches the ring's end is
                // cut there: at 15360 in a ring of 16384, a 2048-byte request becomes 1024 bytes.
                const ULONG size = at + m_captureRequest >= m_ringSize ? m_ringSize - at : m_captureRequest;
                if (!NT_SUCCESS(SendIrp(size, 0))) {
                    break;
                }
            }
        }
        // The position is asked for at once: the pass queued this run as it moved the client position.
        // Waiting here for the device's next completion would hold the worker for up to a request's
        // duration, leave one sample per request and take it anywhere in the pass's block.
        if (position && KeGetCurrentIrql() == PASSIVE_LEVEL) {
            KSPROPERTY property {};
            KSAUDIO_POSITION answer {};
            ULONG returned = 0;
            if (NT_SUCCESS(Property(m_pinFile, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET,
                                    &property, sizeof property, &answer, sizeof answer, &returned))) {
                // The device counts the bytes it played, including repeated frames and without
                // dropped ones. Adding the correction total turns that into bytes of ring data. If
                // the query fails, the last position and its time stay paired and are used again.
                m_devicePosition = ULONGLONG(CorrectionTotal() + LONGLONG(answer.PlayOffset));
                m_positionAt = KeQueryInterruptTime();
            }
            const LONGLONG total = CorrectionTotal();
            if (Read(m_state) == KSSTATE_RUN && m_positionAt != 0 && m_ringSize != 0) {
                // The client position and the moment the pass set it, read as one.
                LONG64 movedAt = 0;
                ULONG c = 0;
                do {
                    movedAt = InterlockedCompareExchange64(&m_movedAt, 0, 0);
                    c = ULONG(Read(m_clientPosition));
                } while (movedAt != InterlockedCompareExchange64(&m_movedAt, 0, 0));
                const LONGLONG ring = LONGLONG(m_ringSize);
                if (!Render()) {
                    // The total can be negative and % keeps the sign: with c = 10, total = -14 and
                    // a ring of 4096 the remainder is -4, which becomes 4092.
                    const LONGLONG corrected = (LONGLONG(c) + total) % ring;
                    c = ULONG(corrected < 0 ? corrected + ring : corrected);
                }
                // The device's position as it stood when the client position was moved, at the format's
                // nominal rate: a run that starts late, or a second run for the same move, still pairs them.
                const LONGLONG since = LONGLONG(m_positionAt) - movedAt;   // 100 ns, either sign
                // For example, a position read 5 ms after the move is since = 50,000; at 192,000
                // bytes a second that is 960 bytes to take back. A device position of 500 in a
                // ring of 16384 then gives -460, wrapped to 15924.
                const LONGLONG moved = since * LONGLONG(m_byteRate) / 10'000'000;
                LONGLONG at = (LONGLONG(m_devicePosition & 0xFFFF'FFFF) % ring - moved % ring) % ring;
                at = at < 0 ? at + ring : at;
                // Track comes first because it may produce the estimate from which Apply arms its
                // countdown or asks for a correction.
                m_drift.Track(c, ULONGLONG(at), total);
                m_drift.Apply(Render());
            }
        }
        if (position) {
            if (Render()) {
                // A render device is started only once a full latency of data has been sent, so
                // that it does not run dry at once. A capture device needs no such stock and
                // starts straight away.
                if (Read(m_bytesSent) >= LONG(m_latencyPeriods * m_periodSize) && Read(m_state) != KSSTATE_RUN) {
                    SetState(KSSTATE_RUN);
                }
            } else if (Read(m_state) != KSSTATE_RUN) {
                SetState(KSSTATE_RUN);
            }
        }
    }
    if (InterlockedExchangeAdd(&m_pendingWorkers, -1) == 1) {
        (void)KeSetEvent(&m_idle, IO_NO_INCREMENT, FALSE);
    }
    // Released last: until then TryClose cannot succeed, so the pin stays in existence for as long
    // as this run uses it.
    InterlockedExchange(&m_workerGate, 0);
}

// Sends one request's worth of ring data and, if a correction is pending, hands the device one
// frame more or less for it. In both cases the request position and m_available end up as after a
// plain request. Corrections are made only where the data does not reach the ring's end.
NTSTATUS BridgePin::SendRenderRequest()
{
    const ULONG at = ULONG(Read(m_requestPosition));
    const ULONG size = m_renderRequest;
    const ULONG frame = m_blockAlign;
    const LONG correction = m_drift.Correction();
    if (correction > 0 && at + size < m_ringSize) {
        // One frame more for the device: the last frame before the second request goes out twice.
        NTSTATUS status = SendIrp(size - 2 * frame, 0);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        const ULONG back = ULONG(Read(m_requestPosition));
        InterlockedExchange(&m_requestPosition, LONG(back >= frame ? back - frame : back + m_ringSize - frame));
        InterlockedExchangeAdd(&m_available, LONG(frame));
        InterlockedExchangeAdd64(&m_correctionTotal, -LONG64(frame));
        return SendIrp(3 * frame, frame);   // its first frame is already shifted
    }
    if (correction < 0 && at + size + frame < m_ringSize) {
        // One frame less: the last two frames sent take in the dropped one.
        BlendLastFrames(size);
        NTSTATUS status = SendIrp(size - frame, 0);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The dropped frame is skipped in the ring and counted as sent, though the device never
        // gets it; the total rises by a frame to match.
        const ULONG next = ULONG(Read(m_requestPosition)) + frame;
        InterlockedExchange(&m_requestPosition, LONG(next >= m_ringSize ? next - m_ringSize : next));
        InterlockedExchangeAdd(&m_available, -LONG(frame));
        InterlockedExchangeAdd64(&m_correctionTotal, LONG64(frame));
        return STATUS_SUCCESS;
    }
    return SendIrp(at + size >= m_ringSize ? m_ringSize - at : size, 0);
}

// Turns the last three frames of the request into two, in place, with weights of about 2/3 and
// 1/3. The ramp 300, 600, 900 becomes 399, 799, so a following 1200 still continues it without a
// jump. It needs 16-bit samples and at least three frames.
void BridgePin::BlendLastFrames(ULONG requestBytes)
{
    const ULONG channels = m_blockAlign / sizeof(SHORT);
    const ULONG frames = requestBytes / m_blockAlign;
    auto* s = reinterpret_cast<SHORT*>(m_ring + Read(m_requestPosition));
    for (ULONG ch = 0; ch < channels; ++ch) {
        SHORT& a = s[(frames - 3) * channels + ch];
        SHORT& b = s[(frames - 2) * channels + ch];
        const LONG c = s[(frames - 1) * channels + ch];
        const LONG oldB = b;
        // 0x5555 and 0x2AAB add up to exactly 0x8000, so after the shift by 15 a full-scale signal
        // stays within 16 bits.
        a = SHORT((LONG(a) * 0x5555 >> 15) + (oldB * 0x2AAB >> 15));
        b = SHORT((c * 0x5555 >> 15) + (oldB * 0x2AAB >> 15));
    }
}

// Works in place on the ring, so a sample sent twice must be shifted only once. A sample of 1000
// becomes 500 with shift 1, 3 with shift 8 and 2000 with shift -1.
void BridgePin::ShiftSamples(SHORT* samples, ULONG count) const
{
    const LONG shift = Read(m_sampleShift);
    if (shift > 0) {
        for (ULONG i = 0; i < count; ++i) {
            samples[i] = SHORT(samples[i] >> shift);
        }
    } else if (shift < 0) {
        for (ULONG i = 0; i < count; ++i) {
            samples[i] = SHORT(USHORT(samples[i]) << -shift);
        }
    }
}

// Sends one contiguous piece of the ring from the request position, which moves on only if the
// driver accepts it. The first unshiftedBytes of a render request are left as they are because an
// earlier request has already shifted them. The caller keeps the piece within the ring's end.
NTSTATUS BridgePin::SendIrp(ULONG bytes, ULONG unshiftedBytes)
{
    if (m_pinFile == nullptr || Read(m_state) == KSSTATE_STOP || bytes == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(m_pinFile);
    if (device == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG at = ULONG(Read(m_requestPosition));
    BYTE* data = m_ring + at;
    // Passing the IRP attaches the MDL to it, which is where the completion routine finds it to
    // free. The ring has to be nonpaged memory, as the MDL is built without locking pages.
    PMDL mdl = IoAllocateMdl(data, bytes, FALSE, FALSE, irp);
    if (mdl == nullptr) {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    MmBuildMdlForNonPagedPool(mdl);

    // The device may use the header long after this call returns, so it lives in the pin and the
    // slots are taken in turn. kHeaderSlots has to exceed the number of requests in flight.
    KSSTREAM_HEADER* header = &m_headers[m_nextHeader];
    m_nextHeader = (m_nextHeader + 1) % kHeaderSlots;
    *header = {};
    header->Size = sizeof(KSSTREAM_HEADER);
    header->FrameExtent = bytes;
    header->DataUsed = Render() ? bytes : 0;
    header->Data = data;

    irp->RequestorMode = KernelMode;
    irp->AssociatedIrp.SystemBuffer = header;
    irp->UserBuffer = header;
    irp->Tail.Overlay.OriginalFileObject = m_pinFile;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = m_pinFile;
    next->Parameters.DeviceIoControl.IoControlCode = Render() ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM;
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof(KSSTREAM_HEADER);
    next->Parameters.DeviceIoControl.OutputBufferLength = sizeof(KSSTREAM_HEADER);
    IoSetCompletionRoutine(irp, &BridgePin::CompleteIrp, this, TRUE, TRUE, TRUE);

    // Counted before the call because the completion can run before IofCallDriver returns, and
    // would otherwise count down first.
    InterlockedIncrement(&m_outstanding);
    if (Render() && bytes > unshiftedBytes) {
        ShiftSamples(reinterpret_cast<SHORT*>(data + unshiftedBytes), (bytes - unshiftedBytes) / sizeof(SHORT));
    }
    NTSTATUS status = IofCallDriver(device, irp);
    // Nothing is freed here: the completion routine is registered for success, error and cancel
    // alike and has released the IRP, which must not be touched after the call. A pending status
    // counts as success.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Render()) {
        InterlockedExchangeAdd(&m_available, -LONG(bytes));
        InterlockedExchangeAdd(&m_bytesSent, LONG(bytes));
    } else {
        InterlockedExchangeAdd(&m_available, LONG(bytes));
    }
    const ULONG moved = at + bytes;
    InterlockedExchange(&m_requestPosition, LONG(moved >= m_ringSize ? moved - m_ringSize : moved));
    return STATUS_SUCCESS;
}

// Frees what SendIrp allocated, then counts the request down. Shutdown waits on that count before
// it frees the ring.
NTSTATUS BridgePin::CompleteIrp(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* pin = static_cast<BridgePin*>(context);
    if (irp->MdlAddress != nullptr) {
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = nullptr;
    }
    IoFreeIrp(irp);
    if (InterlockedDecrement(&pin->m_outstanding) == 0) {
        (void)KeSetEvent(&pin->m_idle, IO_NO_INCREMENT, FALSE);
    }
    // The IRP is already freed, so the I/O manager must be stopped from processing it any further.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Needs both gates at once and gives the first back if the second is taken. On success neither is
// released again: later runs leave at once and Advance can queue no more.
bool BridgePin::TryClose()
{
    if (InterlockedExchange(&m_workerGate, 1) != 0) {
        return false;
    }
    if (InterlockedExchange(&m_schedulingGate, 1) != 0) {
        InterlockedExchange(&m_workerGate, 0);
        return false;
    }
    InterlockedExchange(&m_closing, 1);
    return true;
}

void BridgePin::Shutdown()
{
    PAGED_CODE();
    while (!TryClose()) {
        LARGE_INTEGER retry;
        retry.QuadPart = kCloseRetry;
        (void)KeDelayExecutionThread(KernelMode, FALSE, &retry);
    }
    // A DPC removed from the queue will never reach the worker, so its 2 counts are taken off
    // here, or the wait below would not end.
    if (KeRemoveQueueDpc(&m_dpc)) {
        InterlockedExchangeAdd(&m_pendingWorkers, -2);   // that run never comes
    }
    // The stop request goes through m_pinFile, so it has to come before that reference is dropped.
    if (Read(m_state) != KSSTATE_STOP) {
        SetState(KSSTATE_STOP);
    }
    if (m_pinFile != nullptr) {
        ObDereferenceObject(m_pinFile);
        m_pinFile = nullptr;
    }
    if (m_pinHandle != nullptr) {
        (void)ZwClose(m_pinHandle);
        m_pinHandle = nullptr;
    }
    // The idle event serves both counts, so each wait is repeated until its count is 0.
    for (volatile LONG* count : { &m_pendingWorkers, &m_outstanding, &m_pendingWorkers }) {
        while (Read(*count) != 0) {
            // The event is cleared before the count is read again: a run or request that finishes
            // in between either shows in the second read or leaves the event set, so the wait
            // cannot miss it.
            KeClearEvent(&m_idle);
            if (Read(*count) != 0) {
                (void)KeWaitForSingleObject(&m_idle, Executive, KernelMode, FALSE, nullptr);
            }
        }
    }
    KeFlushQueuedDpcs();   // a completion that has just counted down may still be setting its events
    // Freed only now, as outstanding requests describe this memory directly. The work item
    // likewise has to outlast the last queued run.
    if (m_ownRing != nullptr) {
        ExFreePoolWithTag(m_ownRing, kTagBridgeRing);
        m_ownRing = nullptr;
        m_ring = nullptr;
    }
    if (m_workItem != nullptr) {
        IoFreeWorkItem(m_workItem);
        m_workItem = nullptr;
    }
}

}  // namespace qhda
