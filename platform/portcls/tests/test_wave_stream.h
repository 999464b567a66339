#pragma once
// The stream of TestWaveMiniport. In run a 5 ms periodic timer's DPC takes mappings from the port and
// consumes them in order: into the render DMA engine's cyclic buffer, kept full up to one buffer ahead
// of the link position (silence once the client runs dry), or without an engine at the format's byte
// rate. Every byte taken is also kept, so tests can compare what reached the miniport with what the
// client sent. Mappings are released as soon as their bytes are consumed.
#include <array>
#include <mutex>
#include <vector>

#include "hdaudio/hdaudio.h"
#include "kernel/ke_types.h"
#include "portcls/portcls.h"

namespace sim::test {

class TestWaveMiniport;

class TestWaveStream : public IMiniportWavePciStream, public CUnknown {
public:
    TestWaveStream(PUNKNOWN outer, TestWaveMiniport& miniport, PPORTWAVEPCISTREAM portStream, const WAVEFORMATEX& format);
    ~TestWaveStream() override;

    DECLARE_STD_UNKNOWN()

    NTSTATUS Init();

    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PULONGLONG Position) override;
    NTSTATUS NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
    NTSTATUS GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming) override;
    NTSTATUS RevokeMappings(PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked) override;
    void MappingAvailable() override { ++m_mappingAvailable; }
    void Service() override { ++m_services; }

    // What the tests read.
    std::vector<BYTE> Received() const;           // every byte taken from mappings, in order
    std::vector<ULONG> MappingSizes() const;      // the size of each mapping as it was handed out
    std::vector<KSSTATE> States() const;
    HANDLE DmaEngine() const { return m_engine; }
    ULONG HeldMappings() const;
    ULONG MappingAvailableCalls() const { return m_mappingAvailable; }
    // Takes what is due now (the DPC's work), for tests that drive the stream without the timer.
    void Pump();

private:
    struct Held {
        PVOID virtualAddress = nullptr;
        ULONG size = 0;
        ULONG consumed = 0;
        bool inUse = false;
    };

    static void TimerDpc(KDPC*, PVOID context, PVOID, PVOID);
    void PumpLocked();
    void FetchLocked();
    ULONGLONG DueBytesLocked();          // total bytes the consumer should have taken by now
    void ConsumeLocked(ULONGLONG upTo);  // takes mapping bytes (and silence with an engine) up to `upTo`
    void ReleaseAllLocked();
    void StopTimer();

    TestWaveMiniport& m_miniport;       // referenced
    PPORTWAVEPCISTREAM m_portStream;    // referenced
    WAVEFORMATEX m_format;
    HDAUDIO_BUS_INTERFACE* m_bus;
    HANDLE m_engine = nullptr;
    BYTE* m_buffer = nullptr;
    ULONG m_bufferSize = 0;
    PULONG m_linkPosition = nullptr;

    mutable KSPIN_LOCK m_lock = 0;   // zero-filled: a released lock
    KTIMER m_timer {};
    KDPC m_dpc {};
    KSSTATE m_state = KSSTATE_STOP;
    std::array<Held, 16> m_ring {};
    ULONG m_consumeIndex = 0;           // oldest held mapping
    ULONG m_fillIndex = 0;              // next free entry
    ULONG m_held = 0;
    ULONGLONG m_taken = 0;              // bytes taken from mappings
    ULONGLONG m_written = 0;            // bytes written to the engine buffer (mapping bytes and silence)
    ULONGLONG m_played = 0;             // bytes the link position passed
    ULONG m_lastLink = 0;
    LONGLONG m_runStart = 0;            // interrupt time of the last run (no engine)
    ULONGLONG m_dueAtRun = 0;

    mutable std::mutex m_recordLock;
    std::vector<BYTE> m_received;
    std::vector<ULONG> m_mappingSizes;
    std::vector<KSSTATE> m_states;
    std::atomic<ULONG> m_mappingAvailable { 0 };
    std::atomic<ULONG> m_services { 0 };
};

}  // namespace sim::test
