#pragma once
// One open pin of a WavePci filter, on the port's side: the IPortWavePciStream through which the
// miniport's stream takes the client's buffers as mappings and gives them back, and the KS client's
// controls of the pin (state, buffers, position, revocation, close).
//
// Mappings never cross a client buffer. Their sizes follow a plan that repeats (by default one mapping
// per buffer), so a test can hand out blocks that are not a whole number of samples. A buffer completes
// when all of it was mapped and every mapping of it was released. GetMapping and ReleaseMapping may be
// called at DISPATCH_LEVEL; the client side runs at PASSIVE_LEVEL.
//
// States move one step at a time (stop, acquire, pause, run and back); a jump is refused with
// STATUS_INVALID_DEVICE_STATE before the miniport sees it. Stopping cancels the buffers still queued:
// mappings the miniport still holds are revoked first.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "portcls/unknown.h"

namespace sim {

class PortWavePci;

struct PinMappingStats {
    ULONGLONG mappingsServed = 0;
    ULONGLONG mappingsReleased = 0;
    ULONGLONG mappingsRevoked = 0;
    ULONGLONG bytesServed = 0;
    ULONGLONG bytesReleased = 0;
    ULONGLONG buffersCompleted = 0;
    ULONGLONG buffersCancelled = 0;
    ULONGLONG getMappingFailures = 0;   // asked while nothing was queued (or stopped)
    ULONGLONG mappingAvailableCalls = 0;
    ULONGLONG serviceCalls = 0;
};

class PortWavePciStream : public IPortWavePciStream, public IServiceSink, public CUnknown {
public:
    PortWavePciStream(PortWavePci& port, ULONG pin, bool capture, std::vector<BYTE> format);
    ~PortWavePciStream() override;

    DECLARE_STD_UNKNOWN()

    // IPortWavePciStream
    NTSTATUS GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress, PULONG ByteCount,
                        PULONG Flags) override;
    NTSTATUS ReleaseMapping(PVOID Tag) override;
    NTSTATUS TerminatePacket() override;
    // IServiceSink: the stream's service group asks for service
    void RequestService() override;

    // Creates the miniport's stream (IMiniportWavePci::NewStream) and joins its service group.
    NTSTATUS Connect(PMINIPORTWAVEPCI miniport);

    // KS client side.
    NTSTATUS SetState(KSSTATE state);
    KSSTATE State() const;
    // Queues a client buffer (copied). Capture buffers are filled by the miniport; completed ones are
    // read back with TakeCompleted.
    NTSTATUS QueueBuffer(std::span<const BYTE> data);
    NTSTATUS QueueCaptureBuffer(ULONG size);
    std::vector<std::vector<BYTE>> TakeCompleted();
    void SetMappingSizes(std::vector<ULONG> sizes);   // empty: a whole buffer per mapping
    NTSTATUS GetPosition(ULONGLONG* position);
    NTSTATUS SetFormat(std::span<const BYTE> format);
    // Asks the miniport to give back every mapping it holds (RevokeMappings over them); returns the
    // count it reported.
    ULONG RevokeOutstanding();
    // Walks the state back to stop and lets go of the miniport's stream. Idempotent.
    void Close();

    ULONG Pin() const { return m_pin; }
    bool Capture() const { return m_capture; }
    const std::vector<BYTE>& Format() const { return m_format; }
    PMINIPORTWAVEPCISTREAM MiniportStream() const { return m_stream; }
    PDMACHANNEL DmaChannel() const { return m_dma; }
    const KSALLOCATOR_FRAMING& Framing() const { return m_framing; }
    PinMappingStats Stats() const;
    size_t OutstandingMappings() const;
    size_t QueuedBuffers() const;
    std::vector<KSSTATE> StatesSeen() const;   // every state the miniport accepted, in order

private:
    struct ClientBuffer {
        std::vector<BYTE> data;
        ULONG mapped = 0;        // bytes handed out as mappings
        ULONG released = 0;      // bytes of released mappings
        bool terminated = false; // TerminatePacket: no more of it is mapped
    };
    struct Mapping {
        ClientBuffer* buffer;
        ULONG size;
        ULONGLONG order;
    };

    void CompleteFinishedLocked();
    void CancelQueuedLocked();

    PortWavePci& m_port;
    ULONG m_pin;
    bool m_capture;
    std::vector<BYTE> m_format;
    PMINIPORTWAVEPCISTREAM m_stream = nullptr;   // referenced
    PDMACHANNEL m_dma = nullptr;                 // referenced
    PSERVICEGROUP m_serviceGroup = nullptr;      // referenced
    KSALLOCATOR_FRAMING m_framing {};
    bool m_closed = false;

    mutable std::mutex m_lock;
    KSSTATE m_state = KSSTATE_STOP;
    std::vector<KSSTATE> m_statesSeen;
    std::deque<std::unique_ptr<ClientBuffer>> m_queue;
    std::vector<std::vector<BYTE>> m_completed;
    std::map<PVOID, Mapping> m_outstanding;
    std::vector<ULONG> m_sizes;
    size_t m_nextSize = 0;
    ULONGLONG m_mappingOrder = 0;
    bool m_starved = false;   // a GetMapping found nothing: MappingAvailable is owed
    PinMappingStats m_stats;
};

}  // namespace sim
