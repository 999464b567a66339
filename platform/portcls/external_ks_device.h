#pragma once
// A simulated external audio device (a USB or Bluetooth headset) as kernel streaming shows it: a filter
// under KSCATEGORY_RENDER and/or KSCATEGORY_CAPTURE with a link name, a configurable pin list, and pins
// that a driver creates with a format. Stream requests (writes for render pins, reads for capture pins)
// are held while the pin is not in run, and in run complete paced by the device's own clock: the
// format's byte rate with a drift in parts per million. Tests can stall the pin, make it complete at
// once, refuse pin creation, fail the topology query or the state property, and read back every byte
// the device received. A machine may have several (they are test objects, not services).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kernel/ke_types.h"
#include "portcls/ks_records.h"

namespace sim {

class ExternalKsPin;

struct ExternalPinConfig {
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_SINK;
    KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_IN;   // IN: the device renders what it is sent
};

struct ExternalKsDeviceConfig {
    std::u16string linkName;                    // "\??\USB#VID_...#{category}\..."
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

    const ExternalKsDeviceConfig& Config() const { return m_config; }
    std::vector<GUID> Categories() const;

    // KSPROPERTY_TOPOLOGY_NODES as the filter answers it.
    NTSTATUS TopologyNodes(std::vector<GUID>* nodes) const;
    // Pin creation: STATUS_INVALID_PARAMETER for a pin the filter has not, STATUS_NO_MATCH for a format
    // without a wave format, the refusal status when one is armed. Every attempt is recorded.
    NTSTATUS CreatePin(ULONG pinId, std::span<const BYTE> format, std::unique_ptr<ExternalKsPin>* pin);

    // Test controls.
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

    ExternalKsDeviceConfig m_config;
    NTSTATUS m_refuseCreate = STATUS_SUCCESS;
    NTSTATUS m_failTopology = STATUS_SUCCESS;
    NTSTATUS m_failState = STATUS_SUCCESS;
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
