#pragma once
// The contract between the stream engine and its effects.
//
// The engine creates each effect (Create...Effect), sends the requests that precede Init, calls Init,
// hands over its ring locks by Request, disables it, binds its rings, appends it to a chain through
// Next/Previous under its chain lock (effects never touch the links), and enables it. During a pass
// it calls Process on one effect at a time from its effect-chain DPC, in chain order:
// STATUS_MORE_PROCESSING_REQUIRED asks to be called again at once; any other status ends the effect's
// work for this pass. STATUS_MORE_PROCESSING_REQUIRED fails NT_SUCCESS, so compare it explicitly.
// Process never allocates or blocks; it takes spin locks only.
//
// Rings are the engine's, of 32-bit float words; lengths are in words and positions count words
// since the ring started (the word of position p lies at index p mod length).
#include "base/ntstatus.h"
#include "base/types.h"
#include "effects/adapter_services.h"
#include "effects/effect_classes.h"
#include "effects/effect_format.h"
#include "effects/effect_host.h"
#include "effects/effect_requests.h"
#include "effects/engine_services.h"

static_assert(!NT_SUCCESS(STATUS_MORE_PROCESSING_REQUIRED));

constexpr bool CallProcessAgain(NTSTATUS status) { return status == STATUS_MORE_PROCESSING_REQUIRED; }

// OnBufferState's states.
enum class BufferState : ULONG { Stopped = 0, Started = 1, Paused = 2 };

// Destroy's flags: bit 0 also gives the object back to the pool.
constexpr ULONG kDestroyFree = 1;

class EffectModule {
public:
    // Slot 0: releases what Init acquired; with kDestroyFree the object's block goes back to the pool.
    void Destroy(ULONG flags);

    // Slots 1-19, in table order. Every status is NTSTATUS (0 = success) unless said otherwise.
    virtual NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) = 0;
    // Must work before Init too: the engine sends some requests first.
    virtual NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) = 0;
    virtual NTSTATUS SetInputBuffer(float* buffer, ULONG length) = 0;
    virtual NTSTATUS SyncInputPosition(ULONGLONG position) = 0;
    virtual NTSTATUS GetInputPosition(ULONGLONG* position) = 0;
    virtual NTSTATUS GetOutputBuffer(float** buffer, ULONG* length) = 0;
    virtual NTSTATUS SetOutputBuffer(float* buffer, ULONG length) = 0;
    virtual NTSTATUS GetOutputPosition(ULONGLONG* position) = 0;
    virtual NTSTATUS SyncOutputPosition(ULONGLONG position) = 0;
    virtual NTSTATUS Process() = 0;                                   // DISPATCH_LEVEL
    virtual NTSTATUS QueryExtension(ULONG_PTR key, ULONG_PTR* out) = 0;
    virtual NTSTATUS SetFormat(const EffectFormat* format) = 0;        // a failure disables the effect
    virtual NTSTATUS GetFormat(EffectFormat* format) = 0;
    virtual NTSTATUS OnChainRestart() = 0;
    virtual NTSTATUS SetEnabled(ULONG flag) = 0;
    // The Enabled word; it may be 2, and only exactly 1 counts as running.
    virtual ULONG IsEnabled() = 0;
    virtual BufferRole GetOutputRole() = 0;
    virtual BufferRole GetInputRole() = 0;
    virtual NTSTATUS OnBufferState(BufferRole role, ULONG state) = 0;

    // The chain links, the engine's alone.
    EffectModule* Next = nullptr;
    EffectModule* Previous = nullptr;

protected:
    EffectModule(EffectHost& host, ULONG poolTag) : m_host(host), m_poolTag(poolTag) {}
    virtual ~EffectModule() = default;
    EffectModule(const EffectModule&) = delete;
    EffectModule& operator=(const EffectModule&) = delete;

    EffectHost& m_host;
    const ULONG m_poolTag;
};

inline void EffectModule::Destroy(ULONG flags)
{
    EffectHost& host = m_host;
    const ULONG tag = m_poolTag;
    this->~EffectModule();
    if (flags & kDestroyFree) {
        host.FreePool(this, tag);
    }
}

// Create operations: an object of the class from non-paged pool with the class's tag, stored in
// *slot. STATUS_INSUFFICIENT_RESOURCES without pool, and then *slot is untouched.
NTSTATUS CreateVolumeEffect(EffectHost& host, EffectModule** slot);
