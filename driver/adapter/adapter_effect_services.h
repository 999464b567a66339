#pragma once
// What the adapter offers its effects (AdapterServices), as AdapterUnknown offers its IUnknown: a small
// object the adapter holds, leading back to the adapter, its function group, widgets and codec model.
// The function group and the model are served by the same object; each widget node has a small object
// of its own, so that a widget handed out stays valid without anything allocated.
#include "effects/adapter_services.h"

namespace qhda {

class AudioAdapter;

// Widget nodes the services reach; the kinds' nodes lie well below.
constexpr ULONG kEffectWidgetNodes = 128;

class AdapterEffectServices final : public AdapterServices, public CodecGroupServices, public CodecModelServices {
public:
    explicit AdapterEffectServices(AudioAdapter* adapter);

    // AdapterServices
    EngineServices* GetEngine() override;
    CodecGroupServices* GetFunctionGroup() override;
    CodecModelServices* GetModel() override;
    NTSTATUS GetSettings(EffectSettings* settings) override;
    NTSTATUS GetPrivateSettings(EffectPrivateSettings* settings) override;
    NTSTATUS GetDirectionRecord(CodecEvent records[2], ULONG direction) override;
    NTSTATUS RegisterCodecEventListener(ULONG id, ULONG priority, CodecEventCallback callback, void* context) override;
    NTSTATUS BroadcastCodecEvent(CodecEvent* event) override;
    NTSTATUS BroadcastWidgetEvent(CodecEvent* event) override;
    NTSTATUS ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG* length, void* buffer) override;
    NTSTATUS ReadRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, void* buffer, ULONG length) override;
    NTSTATUS WriteRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, ULONG type, const void* data, ULONG length) override;
    ULONG MapRangeToSteps(const GainRange& ampRange, const GainRange& targetRange, LONG value, LONG* remainder) override;
    void* GetDeviceObject() override;
    // The library's entry points as the machine's stand-in has them (adapter_effect_services_kit.cpp).
    const MicArrayKitOps* GetMicArrayKit() override;
    NTSTATUS GetMicArrayTable(MicArrayTableKind kind, MicArrayDebugTable* table) override;

    // CodecGroupServices
    bool IsHeadphonePresent() override;
    bool IsLineOutPresent() override;
    ULONG SubsystemId() override;
    NTSTATUS GetWidget(ULONG nodeId, CodecWidgetServices** widget) override;

    // CodecModelServices
    ULONG ReadGroupConfigDefault() override;
    NTSTATUS GetMicInputRange(GainRange* range) override;
    NTSTATUS UpdateMicGain(ULONG nodeId, CodecEvent* event, LONG level, LONG* extra) override;

private:
    class Widget final : public CodecWidgetServices {
    public:
        NTSTATUS GetCachedParameter(ULONG index, ULONG* value) override;
        NTSTATUS GetAppliedAmpGain(AmpKind kind, AmpChannel channel, ULONG ampIndex, ULONG* step, ULONG* mute) override;

        AudioAdapter* adapter = nullptr;
        ULONG node = 0;
    };

    AudioAdapter* m_adapter;
    Widget m_widgets[kEffectWidgetNodes];
};

}  // namespace qhda
