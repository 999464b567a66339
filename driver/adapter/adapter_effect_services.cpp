#include "adapter/adapter_effect_services.h"

#include "adapter/audio_adapter.h"
#include "adapter/map_range_to_steps.h"
#include "adapter/registry_access.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "engine/stream_engine.h"
#include "models/codec_model.h"

namespace qhda {
namespace {

KSPROPERTY_STEPPING_LONG Stepping(const GainRange& range)
{
    KSPROPERTY_STEPPING_LONG stepping {};
    stepping.SteppingDelta = ULONG(range.Step);
    stepping.Reserved = ULONG(range.Reserved);
    stepping.Bounds.SignedMinimum = range.Minimum;
    stepping.Bounds.SignedMaximum = range.Maximum;
    return stepping;
}

UNICODE_STRING Counted(PCWSTR text)
{
    UNICODE_STRING string {};
    RtlInitUnicodeString(&string, text);
    return string;
}

}  // namespace

AdapterEffectServices::AdapterEffectServices(AudioAdapter* adapter) : m_adapter(adapter)
{
    for (ULONG node = 0; node < kEffectWidgetNodes; ++node) {
        m_widgets[node].adapter = adapter;
        m_widgets[node].node = node;
    }
}

EngineServices* AdapterEffectServices::GetEngine()
{
    // The engine under construction already: its effects are built during its Init.
    return m_adapter->Engine();
}

CodecGroupServices* AdapterEffectServices::GetFunctionGroup()
{
    return m_adapter->FunctionGroup() != nullptr ? this : nullptr;
}

CodecModelServices* AdapterEffectServices::GetModel()
{
    return m_adapter->Model() != nullptr ? this : nullptr;
}

NTSTATUS AdapterEffectServices::GetSettings(EffectSettings* settings)
{
    SettingsSnapshot snapshot {};
    if (settings == nullptr || !NT_SUCCESS(m_adapter->GetSettings(&snapshot))) {
        return STATUS_UNSUCCESSFUL;
    }
    *settings = {
        .DefaultAECMicHighLevel = LONG(snapshot.DefaultAECMicHighLevel),
        .EqProfile = snapshot.EqProfile,
        .OVEQProfile = snapshot.OVEQProfile,
        .AppsUpdates = snapshot.FeatureWord,
        .Flags3 = snapshot.Flags3,
        .Flags5 = snapshot.Flags5,
        .OneKeySoundMode = snapshot.OneKeySoundMode,
        .DisableHpAEC = snapshot.DisableHpAEC,
        .InitMicMuteOptions = m_adapter->InitMicMuteOptions(),
        .MIC_ENABLE_HPF = m_adapter->MicEnableHpf(),
    };
    return STATUS_SUCCESS;
}

NTSTATUS AdapterEffectServices::GetPrivateSettings(EffectPrivateSettings* settings)
{
    PrivateSettingsRecord record {};
    if (settings == nullptr || !NT_SUCCESS(m_adapter->GetPrivateSettings(&record))) {
        return STATUS_UNSUCCESSFUL;
    }
    *settings = { .BeamWidth = record.BeamWidth, .MicNrAgressivenessLevel = record.MicNrAgressivenessLevel };
    return STATUS_SUCCESS;
}

NTSTATUS AdapterEffectServices::GetDirectionRecord(CodecEvent records[2], ULONG direction)
{
    return m_adapter->GetDirectionRecord(reinterpret_cast<CodecEvent(*)[2]>(records), direction);
}

NTSTATUS AdapterEffectServices::RegisterCodecEventListener(ULONG id, ULONG priority, CodecEventCallback callback,
                                                           void* context)
{
    return m_adapter->RegisterCodecEventListener(id, priority, callback, context);
}

NTSTATUS AdapterEffectServices::BroadcastCodecEvent(CodecEvent* event) { return m_adapter->BroadcastCodecEvent(event); }

NTSTATUS AdapterEffectServices::BroadcastWidgetEvent(CodecEvent* event) { return m_adapter->BroadcastWidgetEvent(event); }

NTSTATUS AdapterEffectServices::ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG* length, void* buffer)
{
    return m_adapter->ReadRegistryValue(subPath, valueName, length, buffer);
}

NTSTATUS AdapterEffectServices::ReadRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, void* buffer, ULONG length)
{
    if (keyPath == nullptr || valueName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING path = Counted(keyPath);
    UNICODE_STRING name = Counted(valueName);
    return qhda::ReadRegistryPathValue(m_adapter, &path, &name, buffer, length);
}

NTSTATUS AdapterEffectServices::WriteRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, ULONG type, const void* data,
                                                       ULONG length)
{
    if (keyPath == nullptr || valueName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING path = Counted(keyPath);
    UNICODE_STRING name = Counted(valueName);
    return qhda::WriteRegistryPathValue(m_adapter, &path, &name, type, data, length);
}

ULONG AdapterEffectServices::MapRangeToSteps(const GainRange& ampRange, const GainRange& targetRange, LONG value,
                                             LONG* remainder)
{
    return qhda::MapRangeToSteps(Stepping(ampRange), Stepping(targetRange), value, remainder);
}

bool AdapterEffectServices::IsHeadphonePresent()
{
    const CodecFunctionGroup* group = m_adapter->FunctionGroup();
    return group != nullptr && group->IsHeadphonePresent();
}

bool AdapterEffectServices::IsLineOutPresent()
{
    const CodecFunctionGroup* group = m_adapter->FunctionGroup();
    return group != nullptr && group->IsLineOutPresent();
}

ULONG AdapterEffectServices::SubsystemId()
{
    const CodecFunctionGroup* group = m_adapter->FunctionGroup();
    return group != nullptr ? group->SubsystemId() : 0;
}

NTSTATUS AdapterEffectServices::GetWidget(ULONG nodeId, CodecWidgetServices** widget)
{
    if (widget == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *widget = nullptr;
    const CodecFunctionGroup* group = m_adapter->FunctionGroup();
    CodecWidget* found = nullptr;
    if (group == nullptr || nodeId >= kEffectWidgetNodes || !NT_SUCCESS(group->GetWidget(nodeId, &found)) ||
        found == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *widget = &m_widgets[nodeId];
    return STATUS_SUCCESS;
}

ULONG AdapterEffectServices::ReadGroupConfigDefault()
{
    const CodecModel* model = m_adapter->Model();
    return model != nullptr ? model->ReadGroupConfigDefault() : 0;
}

NTSTATUS AdapterEffectServices::GetMicInputRange(GainRange* range)
{
    CodecModel* model = m_adapter->Model();
    if (range == nullptr || model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    KSPROPERTY_STEPPING_LONG stepping {};
    const NTSTATUS status = model->GetMicInputRange(&stepping);
    if (NT_SUCCESS(status)) {
        *range = { .Step = LONG(stepping.SteppingDelta), .Reserved = LONG(stepping.Reserved),
                   .Minimum = stepping.Bounds.SignedMinimum, .Maximum = stepping.Bounds.SignedMaximum };
    }
    return status;
}

NTSTATUS AdapterEffectServices::UpdateMicGain(ULONG nodeId, CodecEvent* event, LONG level, LONG* extra)
{
    CodecModel* model = m_adapter->Model();
    return model != nullptr ? model->UpdateMicGain(nodeId, event, level, extra) : STATUS_UNSUCCESSFUL;
}

NTSTATUS AdapterEffectServices::Widget::GetCachedParameter(ULONG index, ULONG* value)
{
    const CodecFunctionGroup* group = adapter->FunctionGroup();
    CodecWidget* widget = nullptr;
    if (group == nullptr || !NT_SUCCESS(group->GetWidget(node, &widget)) || widget == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return widget->GetCachedParameter(index, value);
}

NTSTATUS AdapterEffectServices::Widget::GetAppliedAmpGain(AmpKind kind, AmpChannel channel, ULONG ampIndex, ULONG* step,
                                                          ULONG* mute)
{
    const CodecFunctionGroup* group = adapter->FunctionGroup();
    CodecWidget* widget = nullptr;
    if (group == nullptr || !NT_SUCCESS(group->GetWidget(node, &widget)) || widget == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG direction = kind == AmpKind::Input ? kAmpDirInput : kAmpDirOutput;
    const ULONG side = channel == AmpChannel::Left ? kAmpSideLeft : kAmpSideRight;
    return widget->GetAppliedAmpGain(direction, side, ampIndex, step, mute);
}

}  // namespace qhda
