#include "test_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

TestEngine::TestEngine(EffectHost& host, TestHost* accounting) : m_host(host), m_accounting(accounting) {}

TestEngine::~TestEngine()
{
    StopDpcThread();
    Teardown();
}

void TestEngine::SetRing(BufferRole ring, RingFormat format, ULONG lengthWords)
{
    RingState& r = Ring(ring);
    r.format = format;
    r.words.assign(lengthWords, 0.0f);
}

void TestEngine::SetRingFormat(BufferRole ring, RingFormat format)
{
    Ring(ring).format = format;
}

void TestEngine::SetDevicePosition(BufferRole ring, ULONGLONG words)
{
    std::lock_guard<std::mutex> lock(m_positionLock);
    Ring(ring).device = words;
}

ULONGLONG TestEngine::DevicePosition(BufferRole ring)
{
    std::lock_guard<std::mutex> lock(m_positionLock);
    return Ring(ring).device;
}

void TestEngine::SetStreamWrite(BufferRole ring, ULONGLONG words)
{
    std::lock_guard<std::mutex> lock(m_positionLock);
    Ring(ring).streamWrite = words;
}

void TestEngine::CaptureWords(std::span<const float> words)
{
    RingState& r = Ring(BufferRole::Capture);
    EffectLockGuard ring(m_host, &r.lock);
    ULONGLONG device = DevicePosition(BufferRole::Capture);
    for (const float w : words) {
        r.words[device % r.words.size()] = w;
        ++device;
    }
    SetDevicePosition(BufferRole::Capture, device);
}

std::vector<float> TestEngine::ReadRing(BufferRole ring, ULONGLONG position, ULONG count)
{
    RingState& r = Ring(ring);
    EffectLockGuard lock(m_host, &r.lock);
    std::vector<float> out(count);
    for (ULONG i = 0; i < count; ++i) {
        out[i] = r.words[(position + i) % r.words.size()];
    }
    return out;
}

void TestEngine::FillFormatHalf(EffectFormat& format, bool input, const RingFormat& ring)
{
    ULONG* words = input ? &format.InputRate : &format.OutputRate;
    words[0] = ring.rate;
    words[1] = ring.channels;
    words[2] = ring.validBits;
    words[3] = ring.containerBits;
}

EffectModule* TestEngine::Build(const ChainEntry& entry, AdapterServices* adapter)
{
    EffectModule* effect = nullptr;
    if (!NT_SUCCESS(entry.create(m_host, &effect))) {
        return nullptr;
    }
    EffectFormat format {};
    FillFormatHalf(format, true, Ring(entry.inputRole).format);
    FillFormatHalf(format, false, Ring(entry.outputRole).format);
    format.Class = entry.moduleClass;
    format.OutputRole = entry.outputRole;
    format.InputRole = entry.inputRole;
    if (!NT_SUCCESS(effect->Init(&format, adapter, entry.extra))) {
        effect->Destroy(kDestroyFree);
        return nullptr;
    }
    for (const ChainEntry::Lock& lock : entry.locks) {
        effect->Request(lock.request, 0, 0, RingLock(lock.ring));
    }
    effect->SetEnabled(0);
    RingState& in = Ring(entry.inputRole);
    RingState& out = Ring(entry.outputRole);
    effect->SetInputBuffer(in.words.data(), ULONG(in.words.size()));
    effect->SetOutputBuffer(out.words.data(), ULONG(out.words.size()));
    {
        std::lock_guard<std::mutex> chainLock(m_chainLock);
        EffectModule*& head = m_heads[size_t(entry.chain)];
        EffectModule* tail = head;
        while (tail != nullptr && tail->Next != nullptr) {
            tail = tail->Next;
        }
        effect->Next = nullptr;
        effect->Previous = tail;
        (tail != nullptr ? tail->Next : head) = effect;
    }
    if (entry.enable) {
        effect->SetEnabled(1);
    }
    return effect;
}

void TestEngine::Reattach(BufferRole ringRole, ULONG newLength)
{
    const BufferRole ring = RingOf(ringRole);
    RingState& r = Ring(ring);
    {
        EffectLockGuard lock(m_host, &r.lock);
        r.words.assign(newLength, 0.0f);
    }
    const ULONGLONG device = DevicePosition(ring);
    std::lock_guard<std::mutex> chainLock(m_chainLock);
    for (EffectModule* head : m_heads) {
        for (EffectModule* e = head; e != nullptr; e = e->Next) {
            EffectFormat format {};
            e->GetFormat(&format);
            const bool input = RingOf(e->GetInputRole()) == ring;
            const bool output = RingOf(e->GetOutputRole()) == ring;
            if (input) {
                FillFormatHalf(format, true, r.format);
                e->SetInputBuffer(r.words.data(), newLength);
                e->SyncInputPosition(device);
            }
            if (output) {
                FillFormatHalf(format, false, r.format);
                e->SetOutputBuffer(r.words.data(), newLength);
                e->SyncOutputPosition(device);
            }
            if ((input || output) && !NT_SUCCESS(e->SetFormat(&format))) {
                e->SetEnabled(0);
            }
        }
    }
}

void TestEngine::BroadcastBufferState(BufferRole role, ULONG state)
{
    std::lock_guard<std::mutex> chainLock(m_chainLock);
    for (EffectModule* head : m_heads) {
        for (EffectModule* e = head; e != nullptr; e = e->Next) {
            e->OnBufferState(role, state);
        }
    }
}

void TestEngine::Teardown()
{
    std::lock_guard<std::mutex> chainLock(m_chainLock);
    for (EffectModule*& head : m_heads) {
        EffectModule* e = head;
        while (e != nullptr) {
            EffectModule* next = e->Next;
            e->Destroy(kDestroyFree);
            e = next;
        }
        head = nullptr;
    }
}

std::vector<EffectModule*> TestEngine::Chain(EffectChainKind chain) const
{
    std::lock_guard<std::mutex> chainLock(m_chainLock);
    std::vector<EffectModule*> out;
    for (EffectModule* e = m_heads[size_t(chain)]; e != nullptr; e = e->Next) {
        out.push_back(e);
    }
    return out;
}

void TestEngine::ComputeCounters()
{
    std::lock_guard<std::mutex> lock(m_positionLock);
    for (ULONG kind = 0; kind < kBufferRoleCount; ++kind) {
        const BufferRole ring = RingOf(BufferRole(kind));
        const RingState& r = m_rings[size_t(ring)];
        if (ring == BufferRole::TapA || ring == BufferRole::TapB || ring == BufferRole::TapSpare) {
            m_counters[kind] = r.streamWrite;
            continue;
        }
        // Positions of the running effects already processed on this ring.
        std::vector<ULONGLONG> positions;
        for (EffectModule* e : m_processed) {
            if (e->IsEnabled() != 1) {
                continue;
            }
            ULONGLONG p = 0;
            if (RingOf(e->GetOutputRole()) == ring && NT_SUCCESS(e->GetOutputPosition(&p))) {
                positions.push_back(p);
            }
            if (RingOf(e->GetInputRole()) == ring && NT_SUCCESS(e->GetInputPosition(&p))) {
                positions.push_back(p);
            }
        }
        if (ring == BufferRole::Capture) {
            // The furthest behind among the effects before; the device when there is none.
            m_counters[kind] = positions.empty() ? r.device : *std::min_element(positions.begin(), positions.end());
            continue;
        }
        // Render rings: the nearest ahead of the device among the streams and the effects before.
        positions.push_back(r.streamWrite);
        ULONGLONG best = r.device;
        bool found = false;
        for (const ULONGLONG p : positions) {
            if (p > r.device && (!found || p < best)) {
                best = p;
                found = true;
            }
        }
        m_counters[kind] = best;
    }
}

void TestEngine::RunChain(EffectChainKind chain)
{
    for (EffectModule* e = m_heads[size_t(chain)]; e != nullptr; e = e->Next) {
        ComputeCounters();
        m_lastCounters.emplace_back(e, m_counters);
        ULONG calls = 0;
        NTSTATUS status;
        do {
            if (m_accounting != nullptr) {
                m_accounting->EnterProcess();
            }
            status = e->Process();
            if (m_accounting != nullptr) {
                m_accounting->LeaveProcess();
            }
            ++m_processCalls;
        } while (CallProcessAgain(status) && ++calls < kMaxCallsPerEffect);
        EXPECT_LT(calls, kMaxCallsPerEffect) << "an effect asked to be called again without end";
        m_processed.push_back(e);
    }
}

void TestEngine::RunPass()
{
    std::lock_guard<std::mutex> chainLock(m_chainLock);
    m_processed.clear();
    m_lastCounters.clear();
    RunChain(EffectChainKind::Capture);
    RunChain(EffectChainKind::Render);
    RunChain(EffectChainKind::SecondRender);
}

ULONGLONG TestEngine::LastCounter(const EffectModule* effect, BufferRole ring) const
{
    for (const auto& [e, counters] : m_lastCounters) {
        if (e == effect) {
            return counters[size_t(ring)];
        }
    }
    return 0;
}

void TestEngine::StartDpcThread()
{
    m_dpcStop = false;
    m_dpc = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_dpcMutex);
        for (;;) {
            m_dpcWake.wait(lock, [this] { return m_dpcStop || m_passesQueued > m_passesDone; });
            if (m_passesQueued == m_passesDone) {
                return;
            }
            lock.unlock();
            RunPass();
            lock.lock();
            ++m_passesDone;
            m_dpcWake.notify_all();
        }
    });
}

void TestEngine::RunPassOnDpc()
{
    std::unique_lock<std::mutex> lock(m_dpcMutex);
    const int ticket = ++m_passesQueued;
    m_dpcWake.notify_all();
    m_dpcWake.wait(lock, [&] { return m_passesDone >= ticket; });
}

void TestEngine::StopDpcThread()
{
    if (!m_dpc.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_dpcMutex);
        m_dpcStop = true;
    }
    m_dpcWake.notify_all();
    m_dpc.join();
}

void TestEngine::UpdateDevicePositions()
{
    ++m_updateCalls;
}

NTSTATUS TestEngine::GetDeviceFrames(BufferRole kind, ULONGLONG* position)
{
    const ULONG k = ULONG(kind);
    const bool known = k <= ULONG(BufferRole::SecondRender) || kind == BufferRole::TapA || kind == BufferRole::TapB;
    std::lock_guard<std::mutex> lock(m_positionLock);
    *position = known ? m_rings[size_t(RingOf(kind))].device : 0;
    return known ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS TestEngine::GetCounter(BufferRole kind, ULONGLONG* counter)
{
    if (ULONG(kind) >= kBufferRoleCount) {
        *counter = 0;
        return STATUS_INVALID_PARAMETER;
    }
    *counter = m_counters[size_t(kind)];
    return STATUS_SUCCESS;
}

NTSTATUS TestEngine::GetPositionFrames(BufferRole kind, ULONGLONG* position)
{
    std::lock_guard<std::mutex> lock(m_positionLock);
    switch (kind) {
    case BufferRole::RenderMix:
    case BufferRole::SecondRender:
    case BufferRole::TapA:
    case BufferRole::TapB:
        *position = m_rings[size_t(kind)].streamWrite;
        return STATUS_SUCCESS;
    case BufferRole::Capture:
        *position = m_rings[size_t(kind)].device;
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
