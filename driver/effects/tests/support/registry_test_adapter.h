#pragma once
// AdapterServices whose three registry routines run over the kernel's Zw calls of a simulated machine, as
// the adapter provides them: the driver-key read walks its sub-path one component at a time and leaves
// no key behind, reads are exact-length, a write creates only the last component of its key, and every
// key opened is closed again. Everything else goes to a TestAdapter. A registry call made while the
// calling thread holds one of the watched host's spin locks fails the test. The calling thread must be
// attached to the machine (sim::AttachThread).
#include <atomic>
#include <string>

#include "effects/adapter_services.h"
#include "lock_watch_host.h"
#include "test_adapter.h"

class RegistryTestAdapter final : public AdapterServices {
public:
    static constexpr std::u16string_view kDriverKey =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

    RegistryTestAdapter(TestAdapter& rest, const LockWatchHost* watch) : m_rest(rest), m_watch(watch) {}

    EngineServices* GetEngine() override { return m_rest.GetEngine(); }
    CodecGroupServices* GetFunctionGroup() override { return m_rest.GetFunctionGroup(); }
    CodecModelServices* GetModel() override { return m_rest.GetModel(); }
    NTSTATUS GetSettings(EffectSettings* settings) override { return m_rest.GetSettings(settings); }
    NTSTATUS GetPrivateSettings(EffectPrivateSettings* settings) override { return m_rest.GetPrivateSettings(settings); }
    NTSTATUS GetDirectionRecord(CodecEvent records[2], ULONG direction) override
    {
        return m_rest.GetDirectionRecord(records, direction);
    }
    NTSTATUS RegisterCodecEventListener(ULONG id, ULONG priority, CodecEventCallback callback, void* context) override
    {
        return m_rest.RegisterCodecEventListener(id, priority, callback, context);
    }
    NTSTATUS BroadcastCodecEvent(CodecEvent* event) override { return m_rest.BroadcastCodecEvent(event); }
    NTSTATUS BroadcastWidgetEvent(CodecEvent* event) override { return m_rest.BroadcastWidgetEvent(event); }
    ULONG MapRangeToSteps(const GainRange& amp, const GainRange& target, LONG value, LONG* remainder) override
    {
        return m_rest.MapRangeToSteps(amp, target, value, remainder);
    }

    NTSTATUS ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG* length, void* buffer) override;
    NTSTATUS ReadRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, void* buffer, ULONG length) override;
    NTSTATUS WriteRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, ULONG type, const void* data, ULONG length) override;

    int Reads() const { return m_reads.load(); }
    int Writes() const { return m_writes.load(); }

private:
    void CheckCaller();

    TestAdapter& m_rest;
    const LockWatchHost* m_watch;
    std::atomic<int> m_reads { 0 };
    std::atomic<int> m_writes { 0 };
};
