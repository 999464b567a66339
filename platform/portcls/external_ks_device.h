#pragma once
// A simulated external audio device (a USB or Bluetooth headset) as kernel streaming shows it: a filter
// under KSCATEGORY_RENDER and/or KSCATEGORY_CAPTURE, a configurable pin list, and pins that a driver
// creates with a format. Stream requests (writes for render pins, reads for capture pins) are held while
// the pin is not in run, and in run complete paced by the device's own clock: the format's byte rate with
// a drift in parts per million. Tests can stall the pin, make it complete at once, refuse pin creation,
// fail the topology query or the state property, and read back every byte the device received.
//
// Plug() makes it a device of the machine: its own driver and device object on a Plug and Play node of
// the configured instance id, interfaces (link "\??\<instance, '\' as '#'>#{category}\<reference>") and
// the requests another driver sends: IRP_MJ_CREATE of the filter and, relative to it, of a pin (the
// connect request and format in the file name, as KsCreatePin sends them), IRP_MJ_CLOSE,
// IOCTL_KS_PROPERTY (pin types, communication and data flow, topology nodes, connection state, audio
// position) and IOCTL_KS_WRITE_STREAM/READ_STREAM (the KSSTREAM_HEADER as system buffer, the data through
// the MDL), completed with IoCompleteRequest. Ledgers count open files and requests in flight. A machine
// may have several.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kernel/io_types.h"
#include "kernel/ke_types.h"
#include "portcls/ks_records.h"

namespace sim {

class ExternalKsPin;

struct ExternalPinConfig {
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_SINK;
    KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_IN;   // IN: the device renders what it is sent
};

struct ExternalKsDeviceConfig {
    std::u16string instanceId;                  // "USB\Vid_0d8c&Pid_0001\5&1": the links contain it, '\' as '#'
    std::u16string reference = u"Wave";         // the interfaces' reference string
    bool enabled = true;                        // interfaces enabled at Plug
    bool render = true;                         // registered under KSCATEGORY_RENDER
    bool capture = false;                       // and/or KSCATEGORY_CAPTURE
    std::vector<ExternalPinConfig> pins;
    std::vector<GUID> topologyNodes;            // the node types the topology query answers
};

enum class ExternalPinMode {
    Paced,              // complete on the device clock
    Stall,              // complete nothing
    CompleteInstantly,  // complete as soon as a request arrives in run
};

// One read or write. The buffer stays the caller's until `complete` runs (at DISPATCH_LEVEL, from the
// device's DPC, or inline for the instant mode and for cancellation).
struct ExternalStreamRequest {
    std::span<BYTE> buffer;
    std::function<void(NTSTATUS status, ULONG bytes)> complete;
};

class ExternalKsDevice {
public:
    explicit ExternalKsDevice(ExternalKsDeviceConfig config);
    ~ExternalKsDevice();   // closes every pin still open (their requests are cancelled)
    ExternalKsDevice(const ExternalKsDevice&) = delete;
    ExternalKsDevice& operator=(const ExternalKsDevice&) = delete;

    // Puts the device into the calling thread's machine (PASSIVE_LEVEL); Unplug takes it out again (the
    // destructor does when still plugged). Open files are a test's fault and are not closed here.
    NTSTATUS Plug();
    void Unplug();
    NTSTATUS SetInterfacesEnabled(bool enabled);
    std::vector<std::u16string> Links() const;   // one per category, as registered

    // Filter opens fail with `status` while it is not STATUS_SUCCESS.
    void RefuseFilterOpen(NTSTATUS status) { m_refuseOpen = status; }
    // KSPROPERTY_AUDIO_POSITION adds a deterministic jitter of up to +-bytes (whole blocks).
    void SetPositionJitter(ULONG bytes) { m_jitter = bytes; }

    // Ledgers.
    size_t OpenFilters() const;
    size_t OpenPins() const;
    LONG RequestsInFlight() const { return m_inFlight.load(); }
    ULONG FilterOpens() const { return m_filterOpens.load(); }
    ULONG PropertyCount(const GUID& set, ULONG id) const;
    ExternalKsPin* PinOf(ULONG pinId) const;     // the open pin of that id, or null

    const ExternalKsDeviceConfig& Config() const { return m_config; }
    std::vector<GUID> Categories() const;

    // KSPROPERTY_TOPOLOGY_NODES as the filter answers it.
    NTSTATUS TopologyNodes(std::vector<GUID>* nodes) const;
    // Pin creation: STATUS_INVALID_PARAMETER for a pin the filter has not, STATUS_NO_MATCH for a format
    // without a wave format, the refusal status when one is armed. Every attempt is recorded.
    NTSTATUS CreatePin(ULONG pinId, std::span<const BYTE> format, std::unique_ptr<ExternalKsPin>* pin);

    // Test controls.
    // What the capture pins created from now on deliver (each pin may be given its own later).
    void SetCaptureSignal(std::function<void(std::span<BYTE> out, ULONGLONG offset)> signal) { m_signal = std::move(signal); }
    void RefusePinCreation(NTSTATUS status) { m_refuseCreate = status; }
    void FailTopologyQuery(NTSTATUS status) { m_failTopology = status; }
    void FailConnectionState(NTSTATUS status) { m_failState = status; }
    struct CreateRecord {
        ULONG pinId = 0;
        std::vector<BYTE> format;
        NTSTATUS status = STATUS_SUCCESS;
    };
    std::vector<CreateRecord> Creates() const;

private:
    friend class ExternalKsPin;

    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS Create(PIRP irp, PFILE_OBJECT file);
    NTSTATUS Property(PIRP irp, PFILE_OBJECT file);
    NTSTATUS Stream(PIRP irp, PFILE_OBJECT file, bool write);
    ExternalKsPin* PinOfFile(PFILE_OBJECT file) const;

    ExternalKsDeviceConfig m_config;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    ULONG m_node = 0;
    std::vector<std::u16string> m_links;
    NTSTATUS m_refuseOpen = STATUS_SUCCESS;
    ULONG m_jitter = 0;
    ULONG m_jitterSeed = 12345;
    std::atomic<LONG> m_inFlight { 0 };
    std::atomic<ULONG> m_filterOpens { 0 };
    std::vector<PFILE_OBJECT> m_filters;
    std::vector<std::pair<PFILE_OBJECT, std::unique_ptr<ExternalKsPin>>> m_pins;
    std::vector<std::pair<std::pair<GUID, ULONG>, ULONG>> m_propertyCounts;
    NTSTATUS m_refuseCreate = STATUS_SUCCESS;
    NTSTATUS m_failTopology = STATUS_SUCCESS;
    NTSTATUS m_failState = STATUS_SUCCESS;
    std::function<void(std::span<BYTE>, ULONGLONG)> m_signal;
    mutable std::mutex m_lock;
    std::vector<CreateRecord> m_creates;
};

class ExternalKsPin {
public:
    ExternalKsPin(ExternalKsDevice& device, ULONG pinId, const WAVEFORMATEX& format, bool render);
    ~ExternalKsPin();   // cancels what is pending, as a close does

    // KSPROPERTY_CONNECTION_STATE set. STOP cancels every pending request.
    NTSTATUS SetState(KSSTATE state);
    KSSTATE State() const;
    NTSTATUS Submit(ExternalStreamRequest request);   // write on a render pin, read on a capture pin

    // KSPROPERTY_AUDIO_POSITION: PlayOffset follows the device clock, in bytes since the last stop,
    // rounded down to the granularity.
    KSAUDIO_POSITION Position() const;

    void SetMode(ExternalPinMode mode);
    void SetDriftPpm(LONG ppm) { m_driftPpm = ppm; }
    void SetGranularity(ULONG bytes) { m_granularity = bytes == 0 ? 1 : bytes; }
    // What a capture pin delivers: the default is silence.
    void SetCaptureSignal(std::function<void(std::span<BYTE> out, ULONGLONG offset)> signal) { m_signal = std::move(signal); }

    std::vector<BYTE> Received() const;   // every byte a render pin completed, in order
    ULONG PinId() const { return m_pinId; }
    bool Renders() const { return m_render; }
    const WAVEFORMATEX& Format() const { return m_format; }
    size_t Pending() const;
    ULONGLONG Completed() const { return m_completedRequests; }

private:
    static void TimerDpc(KDPC*, PVOID context, PVOID, PVOID);
    void CompleteDue(bool everything);
    ULONGLONG ClockBytesLocked() const;   // bytes the device clock has passed since run
    void CancelAll();

    ExternalKsDevice& m_device;
    ULONG m_pinId;
    WAVEFORMATEX m_format;
    bool m_render;
    mutable std::mutex m_lock;
    KSSTATE m_state = KSSTATE_STOP;
    ExternalPinMode m_mode = ExternalPinMode::Paced;
    LONG m_driftPpm = 0;
    ULONG m_granularity = 1;
    LONGLONG m_runStart = 0;            // interrupt time of the last run
    ULONGLONG m_bytesAtRun = 0;         // clock bytes accumulated before it
    ULONGLONG m_bytesDone = 0;          // bytes of completed requests since stop
    std::deque<ExternalStreamRequest> m_pending;
    std::vector<BYTE> m_received;
    std::function<void(std::span<BYTE>, ULONGLONG)> m_signal;
    ULONGLONG m_completedRequests = 0;
    KTIMER m_timer {};
    KDPC m_dpc {};
};

}  // namespace sim
