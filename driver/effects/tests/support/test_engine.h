#pragma once
// EngineServices for tests: the engine's rings with formats, locks and settable positions, the counter
// rule, chain building, re-attachment, buffer-state broadcast, teardown, and a chain runner that calls
// Process in chain order (re-calling on STATUS_MORE_PROCESSING_REQUIRED), on the calling thread or on
// a DPC thread of its own.
#include <array>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "effects/effect_module.h"
#include "test_host.h"

struct RingFormat {
    ULONG rate = 48000;
    ULONG channels = 2;
    ULONG validBits = 24;
    ULONG containerBits = 32;
};

struct ChainEntry {
    const char* name;
    NTSTATUS (*create)(EffectHost& host, EffectModule** slot);
    EffectChainKind chain;
    ModuleClass moduleClass;
    BufferRole inputRole;
    BufferRole outputRole;
    struct Lock { ULONG request; BufferRole ring; };
    std::vector<Lock> locks;
    bool enable = true;
    void* extra = nullptr;
};

// The chain entry of one of the product's classes, from the class table.
inline ChainEntry EntryFor(EffectClass id, NTSTATUS (*create)(EffectHost&, EffectModule**), bool enable = true)
{
    const EffectClassInfo& info = ClassInfo(id);
    ChainEntry entry { .name = info.name, .create = create, .chain = info.chain, .moduleClass = info.moduleClass,
                       .inputRole = info.inputRole, .outputRole = info.outputRole, .enable = enable };
    for (ULONG i = 0; i < info.lockCount; ++i) {
        entry.locks.push_back({ info.locks[i].request, info.locks[i].ring });
    }
    return entry;
}

class TestEngine final : public EngineServices {
public:
    static constexpr ULONG kMaxCallsPerEffect = 64;      // more re-queues than this is a runaway effect

    // accounting, when given, counts the pool calls made inside Process.
    explicit TestEngine(EffectHost& host, TestHost* accounting = nullptr);
    ~TestEngine();

    // Rings: render mix, capture, second render, tap A, tap B (pairs fold onto the first value).
    void SetRing(BufferRole ring, RingFormat format, ULONG lengthWords);
    void SetRingFormat(BufferRole ring, RingFormat format);
    float* RingData(BufferRole ring) { return Ring(ring).words.data(); }
    ULONG RingLength(BufferRole ring) { return ULONG(Ring(ring).words.size()); }
    EffectSpinLock* RingLock(BufferRole ring) { return &Ring(ring).lock; }
    void SetDevicePosition(BufferRole ring, ULONGLONG words);
    ULONGLONG DevicePosition(BufferRole ring);
    // Render and tap rings: how far the streams have written.
    void SetStreamWrite(BufferRole ring, ULONGLONG words);
    // The capture device: writes the words into the ring at its device position and moves it on, under
    // the ring's lock.
    void CaptureWords(std::span<const float> words);
    // Reads `count` words of a ring starting at position (under its lock).
    std::vector<float> ReadRing(BufferRole ring, ULONGLONG position, ULONG count);
    void SetDuplexActive(bool active) { m_duplex = active; }

    // Chain building as the engine's Init does it; null when the effect was not created or its Init
    // failed (it is then destroyed and never chained).
    EffectModule* Build(const ChainEntry& entry, AdapterServices* adapter);
    // A ring re-allocated with a new length: every chained effect that names it is re-attached and
    // re-formatted, and disabled when SetFormat fails.
    void Reattach(BufferRole ring, ULONG newLength);
    void BroadcastBufferState(BufferRole role, ULONG state);
    void Teardown();
    std::vector<EffectModule*> Chain(EffectChainKind chain) const;

    // One processing pass: the capture chain, then the render and the second render chains.
    void RunPass();
    void StartDpcThread();
    void RunPassOnDpc();          // queues a pass on the DPC thread and waits for it
    void StopDpcThread();

    // The counter of a ring as computed before the effect's Process in the last pass.
    ULONGLONG LastCounter(const EffectModule* effect, BufferRole ring) const;
    int UpdateCalls() const { return m_updateCalls; }
    int ProcessCalls() const { return m_processCalls; }

    void UpdateDevicePositions() override;
    NTSTATUS GetDeviceFrames(BufferRole kind, ULONGLONG* position) override;
    NTSTATUS GetCounter(BufferRole kind, ULONGLONG* counter) override;
    NTSTATUS GetPositionFrames(BufferRole kind, ULONGLONG* position) override;
    bool IsDuplexActive() override { return m_duplex; }

private:
    struct RingState {
        std::vector<float> words;
        RingFormat format;
        ULONGLONG device = 0;
        ULONGLONG streamWrite = 0;
        EffectSpinLock lock = 0;
    };
    RingState& Ring(BufferRole role) { return m_rings[size_t(RingOf(role))]; }
    void ComputeCounters();
    void RunChain(EffectChainKind chain);
    void FillFormatHalf(EffectFormat& format, bool input, const RingFormat& ring);

    EffectHost& m_host;
    TestHost* m_accounting;
    std::array<RingState, kBufferRoleCount> m_rings;
    mutable std::mutex m_positionLock;
    mutable std::mutex m_chainLock;
    std::array<EffectModule*, kEffectChainCount> m_heads {};
    bool m_duplex = false;

    // Pass state (the DPC thread's).
    std::vector<EffectModule*> m_processed;
    std::array<ULONGLONG, kBufferRoleCount> m_counters {};
    std::vector<std::pair<const EffectModule*, std::array<ULONGLONG, kBufferRoleCount>>> m_lastCounters;
    int m_updateCalls = 0;
    int m_processCalls = 0;

    std::thread m_dpc;
    std::mutex m_dpcMutex;
    std::condition_variable m_dpcWake;
    bool m_dpcStop = false;
    int m_passesQueued = 0;
    int m_passesDone = 0;
};
