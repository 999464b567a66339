#pragma once
// The fields and operations that the effect classes share, and the create pattern.
#include <atomic>
#include <cstring>
#include <new>

#include "effects/effect_module.h"

// The ring bindings and positions change under the effect's own lock: the engine re-binds an effect
// (a new ring after a format change, a restart position) while its Process may run on another processor.
class EffectCommon : public EffectModule {
public:
    NTSTATUS SetInputBuffer(float* buffer, ULONG length) override;
    // InputPosition = position rounded down to a whole input frame (a step of 0 keeps the position).
    NTSTATUS SyncInputPosition(ULONGLONG position) override;
    NTSTATUS GetInputPosition(ULONGLONG* position) override;
    NTSTATUS GetOutputBuffer(float** buffer, ULONG* length) override;
    NTSTATUS SetOutputBuffer(float* buffer, ULONG length) override;
    NTSTATUS GetOutputPosition(ULONGLONG* position) override;
    // OutputPosition = the next frame boundary strictly above position (a step of 0 keeps the position).
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;
    NTSTATUS QueryExtension(ULONG_PTR key, ULONG_PTR* out) override;
    // Stores the record, re-derives the steps and sets Resync.
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS GetFormat(EffectFormat* format) override;
    NTSTATUS OnChainRestart() override;
    // Stores the flag; 1 also sets Resync.
    NTSTATUS SetEnabled(ULONG flag) override;
    ULONG IsEnabled() override;
    BufferRole GetOutputRole() override;
    BufferRole GetInputRole() override;
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

protected:
    using EffectModule::EffectModule;

    // Init's common part: format, steps, adapter and engine; disabled, Resync set.
    void InitCommon(const EffectFormat& format, AdapterServices* adapter);

    // SyncOutputPosition's work, with the effect's own lock already held.
    void SetOutputPositionLocked(ULONGLONG position);

    // The window the effects that work on the render mix in place start each pass with (own lock held):
    // the device frames and the counter of counterRole. False, with the counter query's status in *status,
    // while the counter lies behind the device or a whole ring ahead of it, or no step is set, or a
    // resynchronisation still waits for the counter to be kResyncMinimumWords ahead; a resynchronisation
    // (asked for, or the device past the input position) restarts both positions kResyncLeadFrames frames
    // past the device and sets *resynced.
    static constexpr ULONG kResyncLeadFrames = 100;
    static constexpr ULONG kResyncMinimumWords = 100;
    bool EnterRenderWindow(BufferRole counterRole, ULONGLONG* counter, NTSTATUS* status, bool* resynced = nullptr);

    // The shape of an in-place Process on the output ring, with the effect's own lock already held:
    // resynchronise when asked (reset() then restarts the DSP state), read the counter, and hand the
    // whole frames up to it to piece(samples, count) in pieces that end at the ring's end, under the
    // ring lock. An overrun of more than a ring sets Resync and skips the words in between. At most
    // maxFrames frames are done; returns true when that limit left frames for another call.
    template <class Reset, class Piece>
    bool ProcessInPlace(EffectSpinLock* ringLock, Reset&& reset, Piece&& piece, ULONGLONG maxFrames = ~0ull);

    // Written from requests at PASSIVE_LEVEL while Process reads them in the chain DPC.
    std::atomic<ULONG> m_enabled { 0 };
    float* m_inputBuffer = nullptr;
    ULONG m_inputLength = 0;
    ULONGLONG m_inputPosition = 0;
    ULONG m_inputStep = 2;
    ULONG m_outputStep = 2;
    float* m_outputBuffer = nullptr;
    ULONG m_outputLength = 0;
    ULONGLONG m_outputPosition = 0;
    EffectFormat m_format {};

    AdapterServices* m_adapter = nullptr;
    EngineServices* m_engine = nullptr;
    std::atomic<bool> m_resync { false };
    // Guards what Process reads; taken before any ring lock the engine handed over.
    EffectSpinLock m_ownLock = 0;
};

template <class Reset, class Piece>
bool EffectCommon::ProcessInPlace(EffectSpinLock* ringLock, Reset&& reset, Piece&& piece, ULONGLONG maxFrames)
{
    if (m_engine == nullptr || m_outputBuffer == nullptr || m_outputLength == 0 || m_outputStep == 0) {
        return false;
    }
    const BufferRole role = GetOutputRole();
    if (m_resync) {
        m_engine->UpdateDevicePositions();
        ULONGLONG device = 0;
        m_engine->GetDeviceFrames(role, &device);
        SetOutputPositionLocked(device);
        reset();
        m_resync = false;
    }
    ULONGLONG limit = 0;
    if (!NT_SUCCESS(m_engine->GetCounter(role, &limit)) || limit <= m_outputPosition) {
        return false;
    }
    if (limit - m_outputPosition > m_outputLength) {
        m_resync = true;
        return false;
    }
    ULONGLONG frames = (limit - m_outputPosition) / m_outputStep;
    const bool limited = frames > maxFrames;
    ULONGLONG words = (limited ? maxFrames : frames) * m_outputStep;
    EffectLockGuard ring(m_host, ringLock);
    while (words != 0) {
        const ULONG index = ULONG(m_outputPosition % m_outputLength);
        const ULONG count = ULONG(words < m_outputLength - index ? words : m_outputLength - index);
        piece(m_outputBuffer + index, count);
        m_outputPosition += count;
        words -= count;
    }
    return limited;
}

// The create operation of a class: a block of the class's tag, the object constructed in it from
// (host, tag, args...). The block's contents are undefined: every member starts from its initialiser.
template <class Effect, class... Args>
NTSTATUS CreateEffect(EffectHost& host, EffectClass id, EffectModule** slot, Args... args)
{
    static_assert(alignof(Effect) <= 16, "pool blocks are 16-byte aligned");
    if (slot == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG tag = ClassInfo(id).tag;
    void* block = host.AllocateNonPaged(sizeof(Effect), tag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *slot = new (block) Effect(host, tag, args...);
    return STATUS_SUCCESS;
}
