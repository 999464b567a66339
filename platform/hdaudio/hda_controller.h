#pragma once
// The machine's HD Audio controller: the codecs on its link, its stream DMA engines, and the bus
// interface a function driver gets for one codec. A machine has one (Context::Service).
//
// Time and IRQL: DMA positions and the wall clock follow the virtual clock. The controller observes the
// clock and brings every running engine up to date each time the clock moves, before any thread runs at
// the new time, so a register read is always the position at the time of the read (in the real-time
// mode, at the clock's last step, at most 50 ms behind, and at every bus call). Asynchronous
// transfers and unsolicited responses are delivered on the controller's DPCs, at DISPATCH_LEVEL.
//
// Locks: m_lock guards the controller's state. Nothing of the kernel or the scheduler is called
// while it is held; the clock observer runs under the scheduler's lock and takes m_lock inside it.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "hdaudio/codec.h"
#include "hdaudio/dma_engine.h"
#include "hdaudio/hda_bus_client.h"
#include "hdaudio/hdaudio.h"
#include "hdaudio/pin_capture_sources.h"
#include "kernel/io_types.h"
#include "kernel/ke_types.h"
#include "sim/duration.h"

namespace sim {

class Context;

struct DmaEngineInfo {
    HANDLE handle = nullptr;
    UCHAR codecAddress = 0;
    DmaDirection direction = DmaDirection::Render;
    UCHAR streamTag = 0;
    HDAUDIO_STREAM_FORMAT format {};
    USHORT converterFormat = 0;
    HDAUDIO_STREAM_STATE state = ResetState;
    ULONG bufferSize = 0;
    ULONG linkPosition = 0;
    ULONGLONG bytesTransferred = 0;
};

// How a DMA buffer is described to the driver (AllocateDmaBuffer's MDL). Without a describer the
// controller describes each buffer itself, as pages with no system mapping: the driver maps the MDL
// (MmMapLockedPagesSpecifyCache) to reach the buffer, and must unmap it before the buffer is freed.
struct BufferDescriber {
    std::function<_MDL*(void* address, ULONG size)> describe;
    std::function<void(_MDL*)> release;
};

using RenderSinkFactory = std::function<std::shared_ptr<RenderSink>(const DmaEngineInfo&)>;
using CaptureSourceFactory = std::function<std::shared_ptr<CaptureSource>(const DmaEngineInfo&)>;

class HdaController {
public:
    explicit HdaController(Context& context);
    ~HdaController();
    HdaController(const HdaController&) = delete;
    HdaController& operator=(const HdaController&) = delete;

    static constexpr ULONG kEnginesPerDirection = 4;

    // The link. A codec answers at the address its description gives; one codec per address.
    Codec& AttachCodec(CodecDescription description);
    Codec* CodecAt(UCHAR address);
    std::vector<UCHAR> CodecAddresses() const;

    // What the PDO of a codec's function hands out for IRP_MN_QUERY_INTERFACE with
    // GUID_HDAUDIO_BUS_INTERFACE: fills the caller's record and takes one interface reference.
    // STATUS_NOT_SUPPORTED for a size or version this bus does not offer, STATUS_NO_SUCH_DEVICE
    // without a codec at the address.
    NTSTATUS QueryBusInterface(UCHAR codecAddress, HDAUDIO_BUS_INTERFACE* interface,
                               USHORT size = sizeof(HDAUDIO_BUS_INTERFACE), USHORT version = HDAUDIO_BUS_INTERFACE_VERSION);
    LONG InterfaceReferences(UCHAR codecAddress) const;   // references taken minus released

    // Where render engines play to and capture engines record from, asked when an engine is
    // allocated. Without a factory render data is dropped and capture records silence.
    void SetRenderSinkFactory(RenderSinkFactory factory);
    void SetCaptureSourceFactory(CaptureSourceFactory factory);
    void SetRenderSink(std::shared_ptr<RenderSink> sink);          // every render engine plays here
    // The first render engine allocated (a driver's analog device, as a rule) plays into `first`, the
    // later ones into `others`, or each into a memory sink of its own when `others` is null.
    void SetFirstRenderSink(std::shared_ptr<RenderSink> first, std::shared_ptr<RenderSink> others = nullptr);
    void SetCaptureSource(std::shared_ptr<CaptureSource> source);  // every capture engine records this
    // Every capture engine records the pin its stream's converter selects (pin_capture_sources.h).
    void SetPinCaptureSources(std::shared_ptr<PinCaptureSources> pins);

    // Test controls. Besides these, fault points fail the DMA routines: "hdaudio.dma.engine" (subject
    // "render" or "capture"), "hdaudio.dma.bandwidth", "hdaudio.dma.buffer", "hdaudio.dma.position" and
    // "hdaudio.dma.state" (subject "reset", "stop" or "run").
    // The next `count` registrations fail with `status`, once `after` more have succeeded.
    void FailRegisterEventCallback(ULONG count = 1, NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES, ULONG after = 0);
    std::vector<UCHAR> RegisteredTags(UCHAR codecAddress) const;
    // Sets a pin's presence at a virtual time (through a timer and its DPC, as a plug would come).
    void SchedulePresence(UCHAR codecAddress, UCHAR node, bool present, Ticks at);
    // Sets a GPIO input line's level at a virtual time, the same way.
    void ScheduleGpioInput(UCHAR codecAddress, UCHAR line, bool level, Ticks at);
    std::vector<DmaEngineInfo> Engines() const;
    std::span<BYTE> EngineBuffer(HANDLE handle);                   // the memory behind an engine's buffer
    void SetBufferDescriber(BufferDescriber describer);
    ULONG WallClock() const;
    void Update();                                                 // positions up to now

    // The bus interface routines, for one codec (the interface's context is its HdaBusClient).
    NTSTATUS TransferCodecVerbs(HdaBusClient& client, ULONG count, PHDAUDIO_CODEC_TRANSFER transfers,
                                PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID context);
    NTSTATUS AllocateDmaEngine(HdaBusClient& client, DmaDirection direction, PHDAUDIO_STREAM_FORMAT format,
                               PHANDLE handle, PHDAUDIO_CONVERTER_FORMAT converterFormat);
    NTSTATUS ChangeBandwidthAllocation(HdaBusClient& client, HANDLE handle, PHDAUDIO_STREAM_FORMAT format,
                                       PHDAUDIO_CONVERTER_FORMAT converterFormat);
    NTSTATUS AllocateDmaBuffer(HdaBusClient& client, HANDLE handle, SIZE_T size, _MDL** mdl, PSIZE_T allocated,
                               PUCHAR streamId, PULONG fifoSize);
    NTSTATUS FreeDmaBuffer(HdaBusClient& client, HANDLE handle);
    NTSTATUS FreeDmaEngine(HdaBusClient& client, HANDLE handle);
    NTSTATUS SetDmaEngineState(HdaBusClient& client, HDAUDIO_STREAM_STATE state, ULONG count, PHANDLE handles);
    void GetWallClockRegister(PULONG* wallClock);
    NTSTATUS GetLinkPositionRegister(HdaBusClient& client, HANDLE handle, PULONG* position);
    NTSTATUS RegisterEventCallback(HdaBusClient& client, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine, PVOID context,
                                   PUCHAR tag);
    NTSTATUS UnregisterEventCallback(HdaBusClient& client, UCHAR tag);
    NTSTATUS GetDeviceInformation(HdaBusClient& client, PHDAUDIO_DEVICE_INFORMATION information);

private:
    struct Engine {
        std::unique_ptr<DmaEngine> dma;
        UCHAR codecAddress = 0;
        _MDL* mdl = nullptr;
        std::unique_ptr<_MDL> ownMdl;          // the controller's own description of the buffer
    };
    struct Registration {
        PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine = nullptr;
        PVOID context = nullptr;
    };
    struct Link {
        std::unique_ptr<Codec> codec;
        std::unique_ptr<HdaBusClient> client;
        std::array<std::optional<Registration>, 64> registrations;   // by tag; tag 0 is never handed out
    };
    struct PendingTransfer {
        UCHAR codecAddress = 0;
        std::span<HDAUDIO_CODEC_TRANSFER> transfers;
        PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback = nullptr;
        PVOID context = nullptr;
        KIRQL irql = 0;
        ULONG batch = 0;
    };
    struct PendingUnsolicited {
        UCHAR codecAddress = 0;
        ULONG response = 0;
    };
    struct ScheduledPresence {
        KTIMER timer {};
        KDPC dpc {};
        HdaController* controller = nullptr;
        UCHAR codecAddress = 0;
        UCHAR node = 0;           // the pin, or the GPIO line
        bool present = false;     // or the line's level
        bool gpio = false;
    };
    void Schedule(UCHAR codecAddress, UCHAR node, bool present, bool gpio, Ticks at);

    static void TransferDpc(KDPC*, PVOID context, PVOID, PVOID);
    static void EventDpc(KDPC*, PVOID context, PVOID, PVOID);
    static void PresenceDpc(KDPC*, PVOID context, PVOID, PVOID);

    Engine* FindEngineLocked(HdaBusClient& client, HANDLE handle);
    void UpdateLocked(Ticks now);
    void OnClock(Ticks now);                   // under the scheduler's lock
    void RefreshActiveLocked();
    void QueueUnsolicited(UCHAR codecAddress, ULONG response);
    UCHAR FreeStreamTagLocked(DmaDirection direction) const;
    DmaEngineInfo InfoLocked(HANDLE handle, const Engine& engine) const;

    Context& m_context;
    mutable std::mutex m_lock;
    std::map<UCHAR, Link> m_links;
    std::map<HANDLE, Engine> m_engines;
    ULONG_PTR m_handlesIssued = 0;
    std::vector<PendingTransfer> m_transfers;
    std::vector<PendingUnsolicited> m_unsolicited;
    std::vector<std::unique_ptr<ScheduledPresence>> m_presence;
    ULONG m_failRegistrations = 0;
    ULONG m_registrationsBeforeFailure = 0;
    NTSTATUS m_failRegistrationStatus = STATUS_INSUFFICIENT_RESOURCES;
    RenderSinkFactory m_sinkFactory;
    CaptureSourceFactory m_sourceFactory;
    BufferDescriber m_describer;
    ULONG m_wallClock = 0;
    bool m_wallClockInUse = false;
    std::atomic<bool> m_active { false };      // an engine runs or the wall clock is in use
    KDPC m_transferDpc {};
    KDPC m_eventDpc {};
};

}  // namespace sim
