// The node operations that reach the codec: the mux selection, the input-branch volumes, amplifier
// writes for the event handlers and the external-amplifier power.
#include "adapter/audio_adapter.h"
#include "models/codec_model.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_node.h"
#include "endpoint/endpoint_settings.h"

namespace qhda {
namespace {

constexpr ULONG kSides[2] = { kAmpSideLeft, kAmpSideRight };

struct RolePair {
    ULONG volume;
    ULONG mute;
};
// Render volume/mute role pairs: master, microphone playback, line-in playback, CD playback, a further pair.
constexpr RolePair kRolePairs[] = {
    { .volume = 0, .mute = 1 }, { .volume = 2, .mute = 3 }, { .volume = 4, .mute = 5 },
    { .volume = 6, .mute = 7 }, { .volume = 9, .mute = 10 },
};

CodecModel* ModelOf(AudioAdapter* adapter) { return adapter != nullptr ? adapter->Model() : nullptr; }

ULONG AmpCaps(const CodecWidget& widget, ULONG direction)
{
    ULONG caps = 0;
    (void)widget.GetCachedParameter(direction == kAmpDirInput ? kParamInAmpCaps : kParamOutAmpCaps, &caps);
    return caps;
}

// The capture event that re-sends one channel of a branch: scaled by the channel's percentage and
// rounded to an amplifier step.
NTSTATUS SendBranchChannel(AudioAdapter* adapter, const EndpointNode& branch, ULONG branchRow, ULONG role,
                           ULONG channel, ULONG direction, const ULONG* fixedIndex, ULONG adcNode, ULONG adcIndex)
{
    ULONG side = 0;
    ULONG index = 0;
    CodecWidget* widget = branch.FindChannelWidget(channel, &side, &index);
    if (widget == nullptr) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (fixedIndex != nullptr) {
        index = *fixedIndex;
    }
    const ULONG caps = AmpCaps(*widget, direction);
    LONG scaled = 0;
    NTSTATUS status = branch.ScaleChannelValue(caps, channel, LoadRelaxed(branch.values[channel]), &scaled);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LONG reached = 0;
    const ULONG step = AmpCapsToStep(caps, scaled, &reached);
    CodecEvent event {};
    event.EndpointNode = branchRow;
    event.Type = role;
    event.NodeId = adcNode != 0 ? adcNode : widget->Node();
    event.RequestedGain = scaled;
    event.Flags = direction;
    event.Channel = LONG(channel);
    event.Side = side + 1;
    event.AmpIndex = adcNode != 0 ? adcIndex : index;
    event.Step = step;
    event.RequestFlag = 1;
    return adapter->BroadcastCodecEvent(&event);
}

}  // namespace

CodecWidget* EndpointNode::FindInputWidget(AudioAdapter* adapter, ULONG channel, PULONG side, PULONG connection) const
{
    if (widgets == nullptr || widgetCount <= 0) {
        return nullptr;
    }
    CodecModel* model = ModelOf(adapter);
    if (model != nullptr) {
        for (LONG i = 0; i < widgetCount; ++i) {
            ULONG pair = 0;
            if (NT_SUCCESS(model->GetNodeChannelPair(widgets[i]->Node(), &pair)) && channel / 2 == pair) {
                *side = channel & 1;
                ULONG select = 0;
                *connection = NT_SUCCESS(widgets[i]->GetConnectionSelect(&select)) ? select : 0;
                return widgets[i];
            }
        }
    }
    return widgets[0];
}

ULONG EndpointNode::FindPartnerVolumeRow(AudioAdapter* adapter, ULONG row) const
{
    CodecModel* model = ModelOf(adapter);
    if (model == nullptr) {
        return kNoPartnerRow;
    }
    const ULONG role = model->MapPin(kMapRenderRole, row);
    for (const RolePair& pair : kRolePairs) {
        if (pair.mute == role) {
            return model->MapPin(kMapRenderRow, pair.volume);
        }
    }
    return kNoPartnerRow;
}

ULONG EndpointNode::FindPartnerMuteRow(AudioAdapter* adapter, ULONG row) const
{
    CodecModel* model = ModelOf(adapter);
    if (model == nullptr) {
        return kNoPartnerRow;
    }
    const ULONG role = model->MapPin(kMapRenderRole, row);
    for (const RolePair& pair : kRolePairs) {
        if (pair.volume == role) {
            return model->MapPin(kMapRenderRow, pair.mute);
        }
    }
    return kNoPartnerRow;
}

NTSTATUS EndpointNode::SelectInput(AudioAdapter* adapter, LONG input)
{
    PAGED_CODE();
    if (muxInputMap == nullptr) {
        if (input != 1) {
            return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        return SetChannelValue(0, 1);
    }
    if (widgets == nullptr || widgetCount <= 0) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    CodecModel* model = ModelOf(adapter);
    if (model == nullptr || endpoint == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // A client's number: refused before the model or any row changes.
    if (input < 1 || ULONG(input) > muxInputCount) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG number = ULONG(input);
    const bool sourceMap = model->UsesInputSourceMap() != FALSE;
    const ULONG sel = sourceMap ? model->MapInputSource(number, 1) : number;
    const ULONG role = model->MapPin(kMapCaptureRole, sel);
    if (sel > muxInputCount) {
        return STATUS_INVALID_PARAMETER;
    }
    CodecWidget* widget = widgets[0];
    NTSTATUS status = model->SelectInputSource(number, sel);
    if (NT_SUCCESS(status)) {
        // The selection first: the widget broadcast has the capture endpoint send the selected branch.
        (void)SetChannelValue(0, input);
        for (ULONG row = 1; row < endpoint->topologyNodeCount; ++row) {
            endpoint->topologyNodes[row].selected = 0;
        }
        if (number < endpoint->topologyNodeCount) {
            endpoint->topologyNodes[number].selected = 1;
        }
        CodecEvent event {};
        event.RequestFlag = 1;
        (void)adapter->BroadcastWidgetEvent(&event);
        return status;
    }
    if (status != STATUS_NOT_IMPLEMENTED) {
        return status;
    }

    // The model leaves the selection to the node: route the selector widget itself.
    const ULONG direction = AmpDirection();
    // The selector input of the selected source, when the mux map gives it one.
    const bool mapped = sourceMap && sel >= 1 && sel <= muxInputCount && muxInputMap[sel - 1] != -1;
    if (!sourceMap) {
        for (ULONG side : kSides) {
            ULONG gain = 0;
            ULONG mute = 0;
            if (NT_SUCCESS(widget->GetRequestedAmpGain(direction, side, 0, &gain, &mute))) {
                (void)widget->CacheAmpGain(direction, side, 0, gain, mute);
                (void)widget->SetAmpGain(direction, side, 0, gain, mute);
            }
        }
    } else if (mapped) {
        for (ULONG i = 1; i <= muxInputCount; ++i) {
            if (muxInputMap[i - 1] == -1) {
                continue;
            }
            const ULONG index = ULONG(muxInputMap[i - 1]);
            for (ULONG side : kSides) {
                ULONG gain = 0;
                ULONG mute = 0;
                if (NT_SUCCESS(widget->GetRequestedAmpGain(direction, side, index, &gain, &mute))) {
                    (void)widget->CacheAmpGain(direction, side, index, gain, i == sel ? 0 : 1);
                    (void)widget->SetAmpGain(direction, side, index, gain, i == sel ? 0 : 1);
                }
            }
        }
    }
    for (ULONG row = 1; row <= muxInputCount && row < endpoint->topologyNodeCount; ++row) {
        endpoint->topologyNodes[row].selected = 0;
    }
    if (number < endpoint->topologyNodeCount) {
        EndpointNode& branch = endpoint->topologyNodes[number];
        branch.selected = 1;
        // Amplifier index of the events: the mapped selector input, 0 without a source map, else the
        // one the branch's widget gives.
        const ULONG fixed = mapped ? ULONG(muxInputMap[sel - 1]) : 0;
        const ULONG* index = sourceMap && !mapped ? nullptr : &fixed;
        for (ULONG channel = 0; channel < branch.GetChannelCount(); ++channel) {
            (void)SendBranchChannel(adapter, branch, sel, role, channel, direction, index, 0, 0);
        }
    }
    const ULONG connection = !sourceMap ? model->MapInputSource(number, 1) : mapped ? ULONG(muxInputMap[sel - 1]) : sel;
    status = widget->SelectConnection(connection);
    if (NT_SUCCESS(status)) {
        (void)SetChannelValue(0, input);
    }
    return status;
}

NTSTATUS EndpointNode::ApplyInputVolume(AudioAdapter* adapter, LONG input, ULONG)
{
    PAGED_CODE();
    CodecModel* model = ModelOf(adapter);
    if (model == nullptr || endpoint == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (input < 1 || ULONG(input) > muxInputCount || muxInputMap == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const bool sourceMap = model->UsesInputSourceMap() != FALSE;
    const ULONG sel = sourceMap ? model->MapInputSource(ULONG(input), 0) : ULONG(input);
    if (sel < 1 || sel > muxInputCount) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG branchRow = model->MapSourceIndex(sel, sel);
    EndpointNode* branch = endpoint->TopologyNode(branchRow);
    if (branch == nullptr || branch->GetChannelCount() == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG role = model->MapPin(kMapCaptureRole, sel);
    const ULONG fixed = sourceMap && muxInputMap[sel - 1] != -1 ? ULONG(muxInputMap[sel - 1]) : 0;
    const ULONG adcNode = model->GetActiveAdcNode();
    const ULONG adcIndex = adcNode != 0 ? model->GetRouteState(1, sel) : 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG channel = 0; channel < branch->GetChannelCount(); ++channel) {
        status = SendBranchChannel(adapter, *branch, branchRow, role, channel, AmpDirection(), &fixed, adcNode, adcIndex);
    }
    return status;
}

NTSTATUS EndpointNode::MuteSelectedInput(AudioAdapter* adapter, ULONG mute)
{
    PAGED_CODE();
    if (muxInputMap == nullptr || valueCount == 0) {
        return STATUS_SUCCESS;
    }
    CodecModel* model = ModelOf(adapter);
    if (model == nullptr || widgets == nullptr || widgetCount <= 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const LONG current = LoadRelaxed(values[0]);
    if (current < 1) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG sel = model->UsesInputSourceMap() ? model->MapInputSource(ULONG(current), 0) : ULONG(current);
    constexpr ULONG kMaxMutedInput = 7;
    if ((mute != 0 && (sel < 1 || sel > kMaxMutedInput)) || sel < 1 || sel > muxInputCount) {
        return STATUS_INVALID_PARAMETER;
    }
    if (muxInputMap[sel - 1] == -1) {
        return STATUS_SUCCESS;
    }
    const ULONG index = ULONG(muxInputMap[sel - 1]);
    const ULONG muted = mute != 0 && sel <= kMaxMutedInput ? 1 : 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG side : kSides) {
        ULONG gain = 0;
        ULONG oldMute = 0;
        if (!NT_SUCCESS(widgets[0]->GetRequestedAmpGain(AmpDirection(), side, index, &gain, &oldMute))) {
            continue;
        }
        const AmpGainRequest request = { .Node = widgets[0]->Node(), .DirectionMask = AmpDirection(),
                                         .SideMask = side, .Index = index, .Gain = gain, .Mute = muted };
        status = adapter->SetAmpGain(request, 0);
    }
    return status;
}

NTSTATUS EndpointNode::ApplyVolume(AudioAdapter* adapter, ULONG channel, LONG value, ULONG mute)
{
    PAGED_CODE();
    CodecModel* model = ModelOf(adapter);
    if (model == nullptr) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (LONG i = 0; i < widgetCount; ++i) {
        CodecWidget* widget = widgets[i];
        (void)model->QueryPinState(widget->Node(), mute, channel, ULONG(value));
        ULONG pair = 0;
        if (!NT_SUCCESS(model->GetNodeChannelPair(widget->Node(), &pair)) || channel / 2 != pair) {
            continue;
        }
        AmpGainRequest request = { .Node = widget->Node(), .DirectionMask = kAmpDirOutput,
                                   .SideMask = (channel & 1) == 0 ? kAmpSideLeft : kAmpSideRight, .Index = 0,
                                   .Gain = ULONG(value), .Mute = mute };
        const ULONG connections = widget->ConnectionListLength();
        for (ULONG index = 0; index < (connections != 0 ? connections : 1); ++index) {
            request.Index = index;
            status = adapter->SetAmpGain(request, 0);
        }
    }
    return status;
}

NTSTATUS EndpointNode::ApplyEapd(AudioAdapter* adapter, ULONG on)
{
    PAGED_CODE();
    SettingsSnapshot settings {};
    if (!ReadEndpointSettings(adapter, &settings) || (settings.Flags2 & kFlags2NoEapd) != 0) {
        return STATUS_SUCCESS;
    }
    const ULONG eapd = (settings.Flags & kFlagsEapdFollowsOn) != 0 ? (on != 0 ? 1 : 0) : (on != 0 ? 0 : 1);
    bool taken = false;
    for (LONG i = 0; i < widgetCount; ++i) {
        ULONG current = 0;
        ULONG btl = 0;
        if (NT_SUCCESS(widgets[i]->GetEapd(&current, &btl))) {
            (void)widgets[i]->SetEapd(eapd, btl);
            taken = true;
        }
    }
    CodecModel* model = ModelOf(adapter);
    if (!taken && model != nullptr) {
        return model->SetExternalAmpEnable(on);
    }
    return STATUS_SUCCESS;
}

}  // namespace qhda
