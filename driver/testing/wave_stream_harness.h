#pragma once
// Doubles around one WaveStream, so a test drives the stream phase by phase: an engine whose positions
// the test sets, a port stream that hands out the test's blocks as mappings, and a miniport that checks
// formats with the client-format checks and counts the calls the stream makes on it.
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/kernel_machine.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "engine/stream_engine.h"
#include "wave/wave_miniport_private.h"
#include "wave/wave_stream.h"

namespace qhda::test {

class TestEngine : public StreamEngineOperations {
public:
    // The positions the stream reads, in engine units.
    // Atomic: a stream serviced in a DPC reads them while a test thread moves them.
    std::atomic<ULONGLONG> writeLimit { 0 };     // GetPositionFrames: how far render may write, capture read
    std::atomic<ULONGLONG> deviceFrames { 0 };   // GetDeviceFrames
    std::atomic<ULONGLONG> counter { 0 };        // GetCounter
    std::atomic<ULONGLONG> bufferBytes { 0 };    // GetBufferBytes
    ULONG statusWord = 0;           // pre-roll ms
    ULONG directionWord = 1000;     // read-ahead ms
    std::vector<std::pair<ULONG, LONG>> slotStates;
    std::vector<ULONG> freedSlots;
    ULONG options = 0;
    ULONG options2 = 0;
    ULONG reconfigures = 0;
    ULONG allocations = 0;
    NTSTATUS allocateStatus = STATUS_SUCCESS;
    NTSTATUS attachStatus = STATUS_SUCCESS;
    bool bindStreams = false;
    std::vector<float> ring = std::vector<float>(96'000);
    KSPIN_LOCK ringLock = 0;
    std::vector<ULONG> attached;
    std::vector<StreamRights> modeFlags;
    bool inUse[kStreamSlotCount] {};

    void Destroy(ULONG) override {}
    NTSTATUS Init(ULONG, AudioAdapter*) override { return STATUS_SUCCESS; }
    // Lowest free id of the type's range, as the slot table hands them out.
    NTSTATUS AllocateSlot(StreamSlotType type, PULONG id) override
    {
        ++allocations;
        if (!NT_SUCCESS(allocateStatus)) {
            return allocateStatus;
        }
        ULONG first = 0;
        ULONG last = kFirstTapSlot - 1;
        switch (type) {
        case StreamSlotType::Tap: first = kFirstTapSlot; last = kCaptureSlot - 1; break;
        case StreamSlotType::Capture: first = last = kCaptureSlot; break;
        case StreamSlotType::Exclusive: first = last = kExclusiveSlot; break;
        default: break;
        }
        for (ULONG candidate = first; candidate <= last; ++candidate) {
            if (!inUse[candidate]) {
                inUse[candidate] = true;
                *id = candidate;
                return STATUS_SUCCESS;
            }
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // With bindStreams the engine gives an attached stream its own 48 kHz float ring, as a slot would.
    NTSTATUS AttachStream(IMiniportWavePciStreamPrivate* stream, ULONG id) override;
    NTSTATUS FreeSlot(ULONG id) override
    {
        freedSlots.push_back(id);
        if (id < kStreamSlotCount) {
            inUse[id] = false;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS RunPass() override { return STATUS_SUCCESS; }
    NTSTATUS SetSlotState(ULONG id, LONG state) override { slotStates.emplace_back(id, state); return STATUS_SUCCESS; }
    NTSTATUS GetPositionBytes(ULONG, ULONGLONG* out) override { *out = writeLimit; return STATUS_SUCCESS; }
    NTSTATUS GetPositionFrames(ULONG, ULONGLONG* out) override { *out = writeLimit; return STATUS_SUCCESS; }
    NTSTATUS GetDeviceBytes(ULONG, ULONGLONG* out) override { *out = deviceFrames; return STATUS_SUCCESS; }
    NTSTATUS GetDeviceFrames(ULONG, ULONGLONG* out) override { *out = deviceFrames; return STATUS_SUCCESS; }
    NTSTATUS GetCounter(ULONG, ULONGLONG* out) override { *out = counter; return STATUS_SUCCESS; }
    NTSTATUS GetBufferBytes(ULONG, ULONGLONG* out) override { *out = bufferBytes; return STATUS_SUCCESS; }
    NTSTATUS ApplyOutputRouting() override { return STATUS_SUCCESS; }
    NTSTATUS SetStreamModeFlags(const StreamRights* rights) override
    {
        modeFlags.push_back(*rights);
        return STATUS_SUCCESS;
    }
    NTSTATUS RescanStreamModeFlags() override { return STATUS_SUCCESS; }
    ULONG GetPassPhase() override { return 0; }
    NTSTATUS HandleRequest(ULONG, ULONG, ULONG, PVOID) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS HandleEvent(ULONG, ULONG, ULONG, PVOID) override { return STATUS_SUCCESS; }
    NTSTATUS MarkReconfigure() override { ++reconfigures; return STATUS_SUCCESS; }
    NTSTATUS SetPowerState(ULONG) override { return STATUS_SUCCESS; }
    void UpdateDevicePositions() override {}
    bool IsDuplexActive() override { return false; }
    ULONG GetStatusWord() override { return statusWord; }
    ULONG GetDirectionWord(ULONG) override { return directionWord; }
    NTSTATUS WakeBridge() override { return STATUS_SUCCESS; }
    NTSTATUS SetBridgeGainB(ULONG, LONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetBridgeGainA(ULONG, LONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetBridgeGainC(ULONG, LONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetStatusRecord(EngineStatus*) override { return STATUS_SUCCESS; }
    NTSTATUS GetOption(PULONG out) override { *out = options; return STATUS_SUCCESS; }
    NTSTATUS SetOption(ULONG value) override { options = value; return STATUS_SUCCESS; }
    NTSTATUS SetOption2(ULONG value) override { options2 = value; return STATUS_SUCCESS; }
    LONG IsCaptureActive() override { return 0; }
    LONG IsRenderActive() override { return 0; }
    LONG IsSecondRenderActive() override { return 0; }
};

// Hands out the queued blocks in order, one mapping each, and records what came back.
class FakePortStream : public IPortWavePciStream, public CUnknown {
public:
    FakePortStream() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress, PULONG ByteCount,
                        PULONG Flags) override;
    NTSTATUS ReleaseMapping(PVOID Tag) override;
    NTSTATUS TerminatePacket() override { return STATUS_SUCCESS; }

    // Blocks stay owned here, so a test can read what capture wrote into them.
    void Queue(std::vector<BYTE> block) { m_blocks.push_back(std::move(block)); }
    // Splits `data` into mappings of the sizes given, repeated.
    void QueueSplit(const std::vector<BYTE>& data, const std::vector<ULONG>& sizes);
    std::vector<BYTE>& Block(size_t index) { return m_blocks[index]; }
    size_t Served() const { return m_next; }
    size_t Released() const { return m_released.size(); }
    const std::vector<size_t>& ReleaseOrder() const { return m_released; }
    ULONG GetMappingCalls() const { return m_calls; }
    std::function<void()> onGetMapping;       // runs inside GetMapping (once), e.g. a second fetch

private:
    std::vector<std::vector<BYTE>> m_blocks;
    std::vector<std::pair<PVOID, size_t>> m_outstanding;
    std::vector<size_t> m_released;
    size_t m_next = 0;
    ULONG m_calls = 0;
};

class FakeMiniport : public IMiniportWavePciPrivate, public CUnknown {
public:
    FakeMiniport() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVEPCI, PSERVICEGROUP*) override { return STATUS_SUCCESS; }
    NTSTATUS NewStream(PMINIPORTWAVEPCISTREAM*, PUNKNOWN, POOL_TYPE, PPORTWAVEPCISTREAM, ULONG, BOOLEAN,
                       PKSDATAFORMAT, PDMACHANNEL*, PSERVICEGROUP*) override
    {
        return STATUS_NOT_SUPPORTED;
    }
    void Service() override {}

    NTSTATUS ReleaseStreamSlot(ULONG slotId) override { releasedSlots.push_back(slotId); return STATUS_SUCCESS; }
    void NotifyPort(PSERVICEGROUP) override { ++notifies; }
    const WAVEFORMATEX* FindWaveFormat(const KSDATAFORMAT* dataFormat) override;
    NTSTATUS ValidateFormat(ULONG pin, const WAVEFORMATEX* format) override;
    EndpointPin* GetPinRecord(ULONG) override { return reinterpret_cast<EndpointPin*>(this); }
    ULONG GetMaxChannels(ULONG) override { return 2; }
    ULONG QueryReserved() override { return 0; }
    ULONG GetSpareWordA() override { return 0; }
    void SetSpareWordA(ULONG) override {}
    ULONG GetSpareWordB() override { return 0; }
    NTSTATUS GetStreamFormat(ULONG, WAVEFORMATEXTENSIBLE*) override { return STATUS_UNSUCCESSFUL; }
    ULONG IsAgcOff() override { return 0; }
    const DRMRIGHTS* GetStreamDrmRights(ULONG) override { return nullptr; }
    NTSTATUS ApplyOutputRouting() override { return STATUS_SUCCESS; }
    void WaitStreamsIdle() override {}
    NTSTATUS UpdateMixedContent() override { ++mixUpdates; return STATUS_SUCCESS; }

    std::vector<ULONG> releasedSlots;
    ULONG notifies = 0;
    ULONG mixUpdates = 0;
};

std::vector<BYTE> PcmFormatBytes(WORD channels, WORD bits, DWORD rate);

// A machine thread, the doubles and one stream initialised with a format and bound to an engine
// buffer of the given format (48 kHz stereo float by default).
class StreamHarness {
public:
    StreamHarness();
    ~StreamHarness();

    // Creates and initialises the stream; false with the status in `status` when Init refused.
    // Pin 2 binds the stream to a byte buffer of the digital device, as the exclusive slot does; pin 3
    // makes a pin-3 stream in the first slot of the second render bank, bound to a tap buffer.
    bool Open(const std::vector<BYTE>& format, bool capture, bool mixing, NTSTATUS* status = nullptr,
              ULONG engineRate = 48'000, USHORT engineChannels = 2, ULONG engineWords = 48'000, ULONG pin = 0);
    void CloseStream();
    // Runs one pass over the stream: fetch (4) then transfer (5); the statuses of both calls.
    std::pair<NTSTATUS, NTSTATUS> Pass();
    ULONGLONG Position();

    sim::Context ctx;
    sim::AttachThread thread { ctx };
    TestEngine engine;
    FakePortStream* port = nullptr;       // referenced
    FakeMiniport* miniport = nullptr;     // referenced
    WaveStream* stream = nullptr;         // referenced
    std::vector<float> engineBuffer;
    KSPIN_LOCK bankLock = 0;
    PSERVICEGROUP group = nullptr;        // what Init handed out
};

}  // namespace qhda::test
