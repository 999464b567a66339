// The topology filter's node properties: the dispatch by property id, the volume and mute handlers and
// the CPU-resources answer. A SET stores the value in the node, sends it through the codec event chain,
// and saves it so that BuildTopology restores it at the next start. PASSIVE_LEVEL, no lock: requests of
// different nodes may run at once, and each word they share is written whole.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_guids.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/node_automation.h"
#include "endpoint/node_channel.h"
#include "endpoint/topology_miniport.h"
#include "endpoint/topology_node_rules.h"
#include "models/codec_model.h"
#include "wave/wave_miniport_private.h"
#include "portcls/ks_guids.h"

namespace qhda {
namespace {

constexpr ULONG kAudioWidgetAmps = 0x6;     // audio widget capabilities: input (bit 1), output (bit 2) amplifier

// The other side of the event, for channel 1.
CodecEvent MirrorEvent(const CodecEvent& event)
{
    CodecEvent mirror = event;
    mirror.Channel = 1;
    mirror.Side = event.Side == 1 ? 2 : 1;
    return mirror;
}

}  // namespace

bool ReadRequestChannel(const PCPROPERTY_REQUEST& request, LONG* channel)
{
    if (request.Instance == nullptr || request.InstanceSize < sizeof(LONG)) {
        return false;
    }
    std::memcpy(channel, request.Instance, sizeof *channel);
    return true;
}

bool TakeSwitchSet(PCPROPERTY_REQUEST* request, const EndpointNode& node, LONG* value, NTSTATUS* status)
{
    LONG channel = 0;
    if (!ReadRequestChannel(*request, &channel)) {
        *status = STATUS_INVALID_PARAMETER;
        return false;
    }
    if (channel != 0) {
        *status = STATUS_NOT_IMPLEMENTED;
        return false;
    }
    if (IsGet(*request)) {
        LONG stored = 0;
        *status = NT_SUCCESS(node.GetChannelValue(0, &stored)) ? STATUS_SUCCESS : Refuse(request, STATUS_UNSUCCESSFUL);
        if (NT_SUCCESS(*status)) {
            Answer(request, stored);
        }
        return false;
    }
    if (!IsSet(*request)) {
        *status = STATUS_NOT_SUPPORTED;
        return false;
    }
    *value = ValueOf(*request);
    return true;
}

bool NodeWidgetsHaveAmps(const EndpointNode& node)
{
    for (LONG i = 0; i < node.widgetCount; ++i) {
        if (node.widgets == nullptr || node.widgets[i] == nullptr || (node.widgets[i]->Capabilities() & kAudioWidgetAmps) == 0) {
            return false;
        }
    }
    return true;
}

NTSTATUS TopologyNodePropertyHandler(PPCPROPERTY_REQUEST request)
{
    if (request == nullptr || request->MajorTarget == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID priv = nullptr;
    if (!NT_SUCCESS(request->MajorTarget->QueryInterface(IID_IMiniportTopologyPrivate, &priv)) || priv == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* miniport = static_cast<IMiniportTopologyPrivate*>(priv);
    const NTSTATUS status = static_cast<TopologyMiniport*>(miniport)->HandleProperty(request);
    miniport->Release();
    return status;
}

NTSTATUS TopologyMiniport::HandleProperty(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    if (request == nullptr || request->PropertyItem == nullptr || request->PropertyItem->Set == nullptr ||
        *request->PropertyItem->Set != KSPROPSETID_Audio) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_endpoint == nullptr || m_adapter == nullptr || request->Node >= m_filter.NodeCount ||
        m_endpoint->TopologyNode(request->Node) == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (request->PropertyItem->Id) {
    case KSPROPERTY_AUDIO_VOLUMELEVEL:
        return HandleVolume(request);
    case KSPROPERTY_AUDIO_MUTE:
        return HandleMute(request);
    case KSPROPERTY_AUDIO_MUX_SOURCE:
        return HandleMuxSource(request);
    case KSPROPERTY_AUDIO_AGC:
        return HandleAgc(request);
    case KSPROPERTY_AUDIO_LOUDNESS:
        return HandleLoudness(request);
    case KSPROPERTY_AUDIO_CPU_RESOURCES:
        return GetCpuResources(request);
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS TopologyMiniport::HandleMuxSource(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    EndpointNode& node = *m_endpoint->TopologyNode(request->Node);
    if (request->ValueSize < sizeof(ULONG)) {
        request->ValueSize = sizeof(ULONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (IsGet(*request)) {
        ULONG input = 0;
        (void)node.GetSelectedInput(&input);
        Answer(request, LONG(input));
        return STATUS_SUCCESS;
    }
    if (!IsSet(*request)) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONG input = ValueOf(*request);
    const NTSTATUS status = node.SelectInput(m_adapter, input);
    if (!NT_SUCCESS(status)) {
        return status;          // a refused input moves neither the node nor the codec's selector
    }
    SaveNodeValue(request->Node, 0, input);
    CodecModel* model = m_adapter->Model();
    if (model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    model->SelectOutput(ULONG(input), 0);
    return status;
}

NTSTATUS TopologyMiniport::HandleAgc(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    const ULONG row = request->Node;
    EndpointNode& node = *m_endpoint->TopologyNode(row);
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG value = 0;
    if (NTSTATUS answer = STATUS_SUCCESS; !TakeSwitchSet(request, node, &value, &answer)) {
        return answer;
    }
    StoreRelaxed(m_endpoint->speakerOffSwitch, ULONG(value));
    // The speaker-off decision goes on through the wave filter's private interface, when it has one.
    PVOID wave = nullptr;
    if (m_endpoint->waveMiniport != nullptr &&
        NT_SUCCESS(m_endpoint->waveMiniport->QueryInterface(IID_IMiniportWavePciPrivate, &wave)) && wave != nullptr) {
        static_cast<IUnknown*>(wave)->Release();
        (void)m_adapter->NotifySpeakerOff(m_adapter->EvaluateSpeakerOff());
    }
    const NTSTATUS status = node.SetChannelValue(0, value);
    if (!NT_SUCCESS(status)) {
        return Refuse(request, status);
    }
    SaveNodeValue(row, 0, value);
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

NTSTATUS TopologyMiniport::GetCpuResources(PPCPROPERTY_REQUEST request)
{
    if (!IsGet(*request)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    Answer(request, 0);     // not on the host processor
    return STATUS_SUCCESS;
}

CodecWidget* TopologyMiniport::VolumeWidget(const EndpointNode& node, ULONG role, ULONG channel, ULONG* side,
                                            ULONG* index) const
{
    if (m_endpoint->IsRenderKind() && role == kRoleMasterVolume) {
        return node.FindInputWidget(m_adapter, channel, side, index);
    }
    return node.FindChannelWidget(channel, side, index);
}

NTSTATUS TopologyMiniport::HandleVolume(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    const ULONG row = request->Node;
    EndpointNode& node = *m_endpoint->TopologyNode(row);
    if (!NodeWidgetsHaveAmps(node)) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if ((request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) != 0) {
        return DescribeVolume(request);
    }
    if (!IsGet(*request) && !IsSet(*request)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (request->ValueSize < sizeof(LONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG channel = 0;
    if (!ReadRequestChannel(*request, &channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (CodecModel* model = m_adapter->Model()) {
        const NTSTATUS hook = model->OnNodeVolumeSet(row, request, this);
        if (!NT_SUCCESS(hook)) {
            return hook;
        }
    }
    const ULONG count = node.GetChannelCount();
    if (IsGet(*request)) {
        LONG value = 0;
        if (channel == kWholeNodeChannel) {
            return Refuse(request, STATUS_NOT_SUPPORTED);
        }
        if (ULONG(channel) >= count || !NT_SUCCESS(node.GetChannelValue(ULONG(channel), &value))) {
            return Refuse(request, STATUS_INVALID_PARAMETER);
        }
        Answer(request, value);
        return STATUS_SUCCESS;
    }
    const LONG value = ValueOf(*request);
    SettingsSnapshot settings {};
    const bool read = ReadEndpointSettings(m_adapter, &settings);
    if (!m_endpoint->IsRenderKind() && read && (settings.Flags2 & kFlags2MicWholeNode) != 0 &&
        NodeRole(row) == kCaptureRoleMicVolume) {
        StoreRelaxed(node.masterValue, value);
        if (!NT_SUCCESS(ApplyNodeVolume(node, row, value))) {
            return Refuse(request, STATUS_UNSUCCESSFUL);
        }
        request->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    if (channel == kWholeNodeChannel) {
        StoreRelaxed(node.masterValue, value);
        return Refuse(request, STATUS_NOT_SUPPORTED);
    }
    if (ULONG(channel) >= count) {
        return Refuse(request, STATUS_INVALID_PARAMETER);
    }
    const NTSTATUS status = SetVolumeChannel(row, node, ULONG(channel), value);
    request->ValueSize = NT_SUCCESS(status) ? sizeof(LONG) : 0;
    return status;
}

NTSTATUS TopologyMiniport::SetVolumeChannel(ULONG row, EndpointNode& node, ULONG channel, LONG value)
{
    const bool render = m_endpoint->IsRenderKind() != FALSE;
    const ULONG role = NodeRole(row);
    ULONG side = 0;
    ULONG index = 0;
    CodecWidget* widget = VolumeWidget(node, role, channel, &side, &index);
    if (widget == nullptr) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    const ULONG direction = node.AmpDirection();
    ULONG eventMute = 0;
    if (render) {
        if (EndpointNode* partner = m_endpoint->TopologyNode(node.FindPartnerMuteRow(m_adapter, row))) {
            LONG muted = 0;
            eventMute = NT_SUCCESS(partner->GetChannelValue(channel, &muted)) && muted == 1 ? 1 : 0;
        }
    }
    ULONG caps = 0;
    NTSTATUS status = widget->GetCachedParameter(direction == kAmpDirInput ? kParamInAmpCaps : kParamOutAmpCaps, &caps);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LONG scaled = 0;
    status = node.ScaleChannelValue(caps, channel, value, &scaled);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LONG reached = 0;
    const ULONG step = GainStep(render ? role : kNoRole, caps, scaled, &reached);
    SendBridgeGain(role, channel, reached);
    CodecEvent event {};
    const bool selected = node.selected != 0;
    if (selected) {
        CodecWidget* target = EventTarget(row, widget, direction, &index);
        event = NodeEvent(row, role, *target, scaled, direction, channel, side, index, step, eventMute);
        status = m_adapter->BroadcastCodecEvent(&event);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    (void)node.SetChannelValue(channel, value);
    SaveNodeValue(row, channel, value);
    SettingsSnapshot settings {};
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (render && ReadEndpointSettings(m_adapter, &settings) && (settings.Flags4 & kFlags4HeadphoneMirror) != 0 &&
        group != nullptr && group->IsHeadphonePresent()) {
        // Channel 1 follows on the codec and in the registry; its stored value stays.
        if (selected) {
            CodecEvent mirror = MirrorEvent(event);
            status = m_adapter->BroadcastCodecEvent(&mirror);
        }
        SaveNodeValue(row, 1, value);
    }
    return status;
}

NTSTATUS TopologyMiniport::ApplyNodeVolume(EndpointNode& node, ULONG row, LONG value)
{
    const ULONG role = NodeRole(row);
    const ULONG direction = node.AmpDirection();
    for (ULONG channel = 0; channel < node.GetChannelCount(); ++channel) {
        ULONG side = 0;
        ULONG index = 0;
        CodecWidget* widget = VolumeWidget(node, role, channel, &side, &index);
        ULONG caps = 0;
        LONG scaled = 0;
        if (widget == nullptr ||
            !NT_SUCCESS(widget->GetCachedParameter(direction == kAmpDirInput ? kParamInAmpCaps : kParamOutAmpCaps, &caps)) ||
            !NT_SUCCESS(node.ScaleChannelValue(caps, channel, value, &scaled))) {
            return STATUS_UNSUCCESSFUL;
        }
        LONG reached = 0;
        ULONG step = AmpCapsToStep(caps, scaled, &reached);
        if (direction == kAmpDirInput && (value < 0 || value == kMinusInfinity)) {
            step = 0;       // an input amplifier only boosts: below 0 dB it stays at its lowest step
        }
        if (node.selected != 0) {
            CodecWidget* target = EventTarget(row, widget, direction, &index);
            CodecEvent event = NodeEvent(row, role, *target, scaled, direction, channel, side, index, step, 0);
            if (!NT_SUCCESS(m_adapter->BroadcastCodecEvent(&event))) {
                return STATUS_UNSUCCESSFUL;
            }
        }
        (void)node.SetChannelValue(channel, value);
        SaveNodeValue(row, channel, value);
    }
    return STATUS_SUCCESS;
}

NTSTATUS TopologyMiniport::HandleMute(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    const ULONG row = request->Node;
    EndpointNode& node = *m_endpoint->TopologyNode(row);
    if ((request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) != 0) {
        return DescribeMute(request);
    }
    if (!IsGet(*request) && !IsSet(*request)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (request->ValueSize < sizeof(LONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG channel = 0;
    if (!ReadRequestChannel(*request, &channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!NodeWidgetsHaveAmps(node)) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    const ULONG count = node.GetChannelCount();
    if (channel != kWholeNodeChannel && ULONG(channel) >= count) {
        return Refuse(request, STATUS_INVALID_PARAMETER);
    }
    if (CodecModel* model = m_adapter->Model()) {
        const NTSTATUS hook = model->OnNodeMuteSet(row, request, this);
        if (!NT_SUCCESS(hook)) {
            return hook;
        }
    }
    if (IsGet(*request)) {
        LONG value = 0;
        if (channel == kWholeNodeChannel) {
            return Refuse(request, STATUS_NOT_SUPPORTED);
        }
        if (!NT_SUCCESS(node.GetChannelValue(ULONG(channel), &value))) {
            return Refuse(request, STATUS_INVALID_PARAMETER);
        }
        Answer(request, value);
        return STATUS_SUCCESS;
    }
    const LONG value = ValueOf(*request);
    if (channel == kWholeNodeChannel) {
        StoreRelaxed(node.masterValue, value);
        return Refuse(request, STATUS_NOT_SUPPORTED);
    }
    const NTSTATUS status = SetMuteChannel(row, node, ULONG(channel), value);
    request->ValueSize = NT_SUCCESS(status) ? sizeof(LONG) : 0;
    return status;
}

NTSTATUS TopologyMiniport::SetMuteChannel(ULONG row, EndpointNode& node, ULONG channel, LONG value)
{
    const bool render = m_endpoint->IsRenderKind() != FALSE;
    const ULONG role = NodeRole(row);
    ULONG side = 0;
    ULONG index = 0;
    CodecWidget* widget = nullptr;
    if (m_adapter->Model() != nullptr) {
        widget = render && role == kRoleMasterMute ? node.FindInputWidget(m_adapter, channel, &side, &index)
                                                   : node.FindChannelWidget(channel, &side, &index);
    }
    if (widget == nullptr) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    const ULONG direction = node.AmpDirection();
    ULONG gain = 0;
    ULONG current = 0;
    NTSTATUS status = widget->GetRequestedAmpGain(direction, side + 1, index, &gain, &current);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool send = true;
    PrivateSettingsRecord record {};
    if (render && ReadEndpointPrivateSettings(m_adapter, &record) && record.HpShutsOffRearSpeaker != 0) {
        ULONG adapterValue = 0;
        send = m_endpoint->IsEnabled() && !(NT_SUCCESS(m_endpoint->QueryAdapterValue(&adapterValue)) && adapterValue == 1);
    }
    if (send && SetMonitorMute(role, channel, value)) {
        send = false;       // the monitor's switches stand for the codec event
    }
    CodecEvent event {};
    if (send) {
        LONG level = 0;
        ULONG step = 0;
        CodecWidget* target = EventTarget(row, widget, direction, &index);
        status = target->GetRequestedAmpGain(direction, side + 1, index, &gain, &current);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The event carries the paired volume's level and step, so that the mute does not move the gain.
        if (!render || !PartnerVolumeLevel(row, node, channel, true, &level, &step)) {
            step = gain;
        }
        if (render && role == kRoleMasterMute) {
            StoreRelaxed(m_endpoint->masterMuteState, ULONG(value));
        }
        event = NodeEvent(row, role, *target, level, direction, channel, side, index, step, ULONG(value));
        status = m_adapter->BroadcastCodecEvent(&event);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    (void)node.SetChannelValue(channel, value);
    SaveNodeValue(row, channel, value);
    SettingsSnapshot settings {};
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (send && render && ReadEndpointSettings(m_adapter, &settings) && (settings.Flags4 & kFlags4HeadphoneMirror) != 0 &&
        group != nullptr && group->IsHeadphonePresent()) {
        CodecEvent mirror = MirrorEvent(event);
        status = m_adapter->BroadcastCodecEvent(&mirror);
        if (NT_SUCCESS(status)) {
            SaveNodeValue(row, 1, value);
        }
    }
    return status;
}

}  // namespace qhda
