#pragma once
// AdapterServices for tests: settable codec objects and settings, and an event chain that runs its
// listeners in ascending priority, refuses a duplicate id and copies listener changes back.
#include <map>
#include <mutex>
#include <vector>

#include "effects/adapter_services.h"

class TestWidget final : public CodecWidgetServices {
public:
    NTSTATUS GetCachedParameter(ULONG index, ULONG* value) override;
    NTSTATUS GetAppliedAmpGain(AmpKind kind, AmpChannel channel, ULONG ampIndex, ULONG* step, ULONG* mute) override;

    std::map<ULONG, ULONG> parameters;
    // Steps last written to the input amplifier, by channel; absent = no such amplifier.
    std::map<AmpChannel, ULONG> inputSteps;
};

class TestCodecGroup final : public CodecGroupServices {
public:
    bool IsHeadphonePresent() override { return headphone; }
    bool IsLineOutPresent() override { return lineOut; }
    ULONG SubsystemId() override { return subsystemId; }
    NTSTATUS GetWidget(ULONG nodeId, CodecWidgetServices** widget) override;

    bool headphone = false;
    bool lineOut = false;
    ULONG subsystemId = 0;
    std::map<ULONG, TestWidget> widgets;
};

class TestCodecModel final : public CodecModelServices {
public:
    ULONG ReadGroupConfigDefault() override { return configDefault; }
    NTSTATUS GetMicInputRange(GainRange* range) override;
    NTSTATUS UpdateMicGain(ULONG nodeId, CodecEvent* event, LONG level, LONG* extra) override;

    ULONG configDefault = 0;
    bool hasMicRange = true;
    GainRange micRange { .Step = 0x18000, .Reserved = 0, .Minimum = -12 * 65536, .Maximum = 30 * 65536 };
};

class TestAdapter final : public AdapterServices {
public:
    explicit TestAdapter(EngineServices* engine) : m_engine(engine) {}

    EngineServices* GetEngine() override { return m_engine; }
    CodecGroupServices* GetFunctionGroup() override { return group; }
    CodecModelServices* GetModel() override { return model; }
    NTSTATUS GetSettings(EffectSettings* out) override;
    NTSTATUS GetPrivateSettings(EffectPrivateSettings* out) override;
    NTSTATUS GetDirectionRecord(CodecEvent records[2], ULONG direction) override;
    NTSTATUS RegisterCodecEventListener(ULONG id, ULONG priority, CodecEventCallback callback, void* context) override;
    NTSTATUS BroadcastCodecEvent(CodecEvent* event) override;
    NTSTATUS BroadcastWidgetEvent(CodecEvent* event) override;
    NTSTATUS ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG* length, void* buffer) override;
    NTSTATUS ReadRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, void* buffer, ULONG length) override;
    NTSTATUS WriteRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, ULONG type, const void* data, ULONG length) override;
    ULONG MapRangeToSteps(const GainRange& ampRange, const GainRange& targetRange, LONG value, LONG* remainder) override;
    void* GetDeviceObject() override { return deviceObject; }
    const MicArrayKitOps* GetMicArrayKit() override { return kitOps; }

    struct Listener {
        ULONG id;
        ULONG priority;
        CodecEventCallback callback;
        void* context;
    };
    std::vector<Listener> Listeners() const;
    // The widget broadcasts seen so far, as sent (before the listeners).
    std::vector<CodecEvent> WidgetBroadcasts() const;

    TestCodecGroup* group = nullptr;
    TestCodecModel* model = nullptr;
    EffectSettings settings { .DefaultAECMicHighLevel = 0x180000 };
    EffectPrivateSettings privateSettings { .BeamWidth = 0x007F0014 };
    bool privateSettingsReadable = true;
    bool hasChain = true;
    CodecEvent directionRecords[2] {};
    bool directionValid[2] {};
    void* deviceObject = this;                  // null: no work items
    const MicArrayKitOps* kitOps = nullptr;

private:
    NTSTATUS Broadcast(CodecEvent* event);

    EngineServices* m_engine;
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
    std::vector<CodecEvent> m_widgetBroadcasts;
};
