// How BuildTopology brings one node channel to its saved or default value.
#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "models/codec_model.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/topology_miniport.h"
#include "endpoint/topology_node_rules.h"
#include "wave/wave_miniport_private.h"

namespace qhda {
namespace {

// Default volume levels by role: an InitialSliderPositions index, or a fixed level.
constexpr LONG kCdPlaybackDefault = 1485373;        // about +22.66 dB
constexpr LONG kMasterUnread = -196608;             // -3 dB when the settings cannot be read
constexpr LONG kMicPlaybackUnread = 983040;         // +15 dB
// Marks a row whose level comes from its fixed field. DefaultLevel has to test for it before
// indexing, because as an index it would be 4294967295.
constexpr ULONG kNoSlider = ULONG(-1);

// One row gives a role its starting level from one of two sources: the settings entry at slider,
// or fixed when slider is kNoSlider. The unread field replaces both when there are no settings.
// Levels are in units of 1/65536 dB.
struct RoleDefault {
    ULONG role;
    ULONG slider;
    LONG fixed;
    LONG unread;
};
constexpr RoleDefault kRenderDefaults[] = {
    { .role = 0, .slider = 0, .fixed = 0, .unread = kMasterUnread },
    { .role = 9, .slider = 0, .fixed = 0, .unread = kMasterUnread },
    { .role = 2, .slider = 2, .fixed = 0, .unread = kMicPlaybackUnread },
    { .role = 4, .slider = 1, .fixed = 0, .unread = 0 },
    { .role = 6, .slider = kNoSlider, .fixed = kCdPlaybackDefault, .unread = 0 },
    { .role = kRoleBeepVolume, .slider = 8, .fixed = 0, .unread = 0 },
};
// For these roles the slider index is the role plus 2, so role 1 reads entry 3 and role 5 reads
// entry 7. Role numbers are counted separately from the render ones: role 2 reads entry 2 there
// and entry 4 here.
constexpr RoleDefault kCaptureDefaults[] = {
    { .role = 1, .slider = 3, .fixed = 0, .unread = 0 }, { .role = 2, .slider = 4, .fixed = 0, .unread = 0 },
    { .role = 3, .slider = 5, .fixed = 0, .unread = 0 }, { .role = 4, .slider = 6, .fixed = 0, .unread = 0 },
    { .role = 5, .slider = 7, .fixed = 0, .unread = 0 },
};

// Picks the first row with the role; a null settings pointer means the settings could not be read.
// That test comes before the slider test, so render role 6 gives 1485373 with settings and 0
// without. A role that has no row gives 0, which is 0 dB.
template <size_t N>
LONG DefaultLevel(const RoleDefault (&rows)[N], ULONG role, const SettingsSnapshot* settings)
{
    for (const RoleDefault& row : rows) {
        if (row.role == role) {
            if (settings == nullptr) {
                return row.unread;
            }
            return row.slider == kNoSlider ? row.fixed : LONG(settings->InitialSliderPositions[row.slider]);
        }
    }
    return 0;
}

// Reads the amplifier capabilities for one direction; a direction other than kAmpDirInput selects
// the output parameter. The result may be used only after checking status, since a failed read can
// leave it at 0.
ULONG CapsOf(const CodecWidget& widget, ULONG direction, NTSTATUS* status)
{
    ULONG caps = 0;
    *status = widget.GetCachedParameter(direction == kAmpDirInput ? kParamInAmpCaps : kParamOutAmpCaps, &caps);
    return caps;
}

constexpr ULONG kTypeAudioInput = 1;
constexpr ULONG kTypeMixer = 2;
constexpr ULONG kTypePin = 4;

}  // namespace

// Brings one volume channel to its level along one of two paths. A null saved pointer means a
// default: the method writes the amplifier itself and then saves the level. With a saved value it
// makes no SetAmpGain call and saves nothing; the level leaves in the codec event, which both
// paths send. On failure the value is not written, so BuildTopology leaves the node's value as it
// was.
NTSTATUS TopologyMiniport::ApplyVolume(ULONG row, EndpointNode& node, ULONG channel, const LONG* saved, LONG* value)
{
    CodecModel* model = m_adapter->Model();
    const bool render = m_endpoint->IsRenderKind() != FALSE;
    const ULONG role = model != nullptr ? model->MapPin(render ? kMapRenderRole : kMapCaptureRole, row) : kNoRole;
    SettingsSnapshot settings {};
    const bool read = ReadEndpointSettings(m_adapter, &settings);
    const LONG level = saved != nullptr ? *saved
                       : render         ? DefaultLevel(kRenderDefaults, role, read ? &settings : nullptr)
                                        : DefaultLevel(kCaptureDefaults, role, read ? &settings : nullptr);
    // The default is stored as it stands and before the widget lookup, so the gain word is set
    // even if a later step fails. A saved level has to wait until GainStep has worked out what the
    // amplifier can reach.
    if (saved == nullptr) {
        StoreBridgeGain(role, channel, level);
    }
    ULONG side = 0;
    ULONG index = 0;
    CodecWidget* widget = node.FindChannelWidget(channel, &side, &index);
    // The model is tested this late because the steps above manage without one: the role becomes
    // kNoRole and the level is still found. From here on the route lookups need it.
    if (widget == nullptr || model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG direction = node.AmpDirection();
    CodecWidget* target = widget;
    const ULONG adcNode = model->GetActiveAdcNode();
    // The default path takes its amplifier index from the route state, map 0 for render and 1 for
    // capture, and replaces the one FindChannelWidget gave. Capture also moves to the active
    // converter, where node 0 means there is none and the widget stays. A saved value leaves both
    // choices to EventTarget.
    if (saved == nullptr) {
        index = model->GetRouteState(render ? 0 : 1, row);
        if (!render && adcNode != 0) {
            target = WidgetOfNode(adcNode, widget);
        }
    } else {
        target = EventTarget(row, widget, direction, &index);
    }
    ULONG gain = 0;
    ULONG mute = 0;
    // Fetches the mute that goes with the gain, so that the write further down can hand it back
    // unchanged and a volume default does not alter the mute. The side counts from 0 here and from
    // 1 in the call.
    NTSTATUS status = target->GetRequestedAmpGain(direction, side + 1, index, &gain, &mute);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The capabilities must come from target, not widget: after the switch to the active converter
    // the two can differ, and the step has to fit the amplifier that is written.
    const ULONG caps = CapsOf(*target, direction, &status);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LONG scaled = 0;
    status = node.ScaleChannelValue(caps, channel, level, &scaled);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LONG reached = 0;
    const ULONG step = GainStep(role, caps, scaled, &reached);
    if (saved != nullptr) {
        StoreBridgeGain(role, channel, reached);      // the level the amplifier's steps reach
    }
    ULONG eventMute = 0;
    // The paired mute row matters to render endpoints only. When restoring a saved volume, the
    // amplifier's mute is first copied into the partner node, so the value read back below
    // reflects the hardware request. The event reports 1 only if that read succeeds with exactly
    // 1; a missing partner gives 0.
    if (render) {
        if (EndpointNode* partner = m_endpoint->TopologyNode(node.FindPartnerMuteRow(m_adapter, row))) {
            if (saved != nullptr) {
                (void)partner->SetChannelValue(channel, LONG(mute));
            }
            LONG partnerValue = 0;
            eventMute = NT_SUCCESS(partner->GetChannelValue(channel, &partnerValue)) && partnerValue == 1 ? 1 : 0;
        }
    }
    CodecEvent event = NodeEvent(row, role, *target, scaled, direction, channel, side, index, step, eventMute);
    (void)m_adapter->BroadcastCodecEvent(&event);
    if (saved == nullptr) {
        // The amplifier is written before the level is saved. If the write fails nothing is
        // stored, so the next build finds no saved value and tries the default again.
        status = target->SetAmpGain(direction, side + 1, index, step, mute);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        SaveNodeValue(row, channel, level);
    }
    *value = level;
    return STATUS_SUCCESS;
}

// Restores one mute channel, where 1 is muted and a missing saved value means 0 unless the monitor
// rule below changes it. Unlike ApplyVolume it makes no SetAmpGain call for defaults either; the
// mute goes out in the codec event.
NTSTATUS TopologyMiniport::ApplyMute(ULONG row, EndpointNode& node, ULONG channel, const LONG* saved, LONG* value)
{
    CodecModel* model = m_adapter->Model();
    const bool render = m_endpoint->IsRenderKind() != FALSE;
    const ULONG role = model != nullptr ? model->MapPin(render ? kMapRenderRole : kMapCaptureRole, row) : kNoRole;
    ULONG side = 0;
    ULONG index = 0;
    CodecWidget* widget = node.FindChannelWidget(channel, &side, &index);
    if (widget == nullptr || model == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG direction = node.AmpDirection();
    LONG muted = saved != nullptr ? *saved : 0;
    // The monitor's mute switches start from the input mutes: a saved one on any amplifier, the settings'
    // default on an input amplifier.
    if (HasInputMonitor() && (role == kRoleMicMute || role == kRoleLineInMute) &&
        (saved != nullptr || direction == kAmpDirInput)) {
        if (saved == nullptr) {
            SettingsSnapshot settings {};
            const ULONG bit = role == kRoleMicMute ? kFlagsMicMuted : kFlagsLineInMuted;
            // Settings that cannot be read count as not muted, the same as a clear flag.
            muted = ReadEndpointSettings(m_adapter, &settings) && (settings.Flags & bit) != 0 ? 1 : 0;
        }
        StoreMonitorMute(role, muted);
    }
    // On these two kinds of amplifier the index follows the model's route state from map 0, for
    // capture endpoints as well, and replaces the one found with the widget.
    if ((direction == kAmpDirInput && widget->Type() == kTypeMixer) ||
        (direction == kAmpDirOutput && widget->Type() == kTypePin)) {
        index = model->GetRouteState(0, row);
        ULONG gain = 0;
        ULONG current = 0;
        (void)widget->GetRequestedAmpGain(direction, side + 1, index, &gain, &current);
    }
    if (render && role == kRoleMasterMute) {
        StoreRelaxed(m_endpoint->masterMuteState, ULONG(muted));
    }
    // The event carries the paired volume's level and its step: the render volume handler writes the
    // step together with the mute, so a mute event must not take the volume down to step 0.
    LONG level = 0;
    ULONG step = 0;
    (void)PartnerVolumeLevel(row, node, channel, false, &level, &step);
    CodecEvent event = NodeEvent(row, role, *widget, level, direction, channel, side, index, step, ULONG(muted));
    (void)m_adapter->BroadcastCodecEvent(&event);
    if (saved == nullptr) {
        SaveNodeValue(row, channel, muted);
    }
    *value = muted;
    return STATUS_SUCCESS;
}

// Without a saved input the model's present selection is used, or input 0 when there is no model.
// This method saves nothing itself.
NTSTATUS TopologyMiniport::ApplyMux(EndpointNode& node, const LONG* saved, LONG* value)
{
    CodecModel* model = m_adapter->Model();
    const LONG input = saved != nullptr ? *saved : model != nullptr ? LONG(model->SelectedOutput()) : 0;
    NTSTATUS status = node.SelectInput(m_adapter, input);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The model is told of a restored input only after the node has accepted it. A default needs
    // no such call, since it was read from the model.
    if (saved != nullptr && model != nullptr) {
        model->SelectOutput(ULONG(input), 0);
    }
    *value = input;
    return STATUS_SUCCESS;
}

// Restores the one-channel switch from the saved value or the kFlagsAgcOn setting; unreadable
// settings mean off. The endpoint's switch is stored before the wave filter is looked up, so it
// keeps the new state even when the method returns STATUS_NOT_SUPPORTED, while the registry and
// the node value do not.
NTSTATUS TopologyMiniport::ApplyAgc(ULONG row, const LONG* saved, LONG* value)
{
    SettingsSnapshot settings {};
    const LONG on = saved != nullptr                                                          ? *saved
                    : ReadEndpointSettings(m_adapter, &settings) && (settings.Flags & kFlagsAgcOn) != 0 ? 1
                                                                                              : 0;
    StoreRelaxed(m_endpoint->speakerOffSwitch, ULONG(on));
    // The speaker-off decision goes on through the wave filter; without its private interface the
    // channel stays as it is.
    PVOID wave = nullptr;
    if (m_endpoint->waveMiniport == nullptr ||
        !NT_SUCCESS(m_endpoint->waveMiniport->QueryInterface(IID_IMiniportWavePciPrivate, &wave)) || wave == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    // The query only proves that the interface exists. Its reference is given back at once because
    // the pointer is not used again.
    static_cast<IMiniportWavePciPrivate*>(wave)->Release();
    (void)m_adapter->NotifySpeakerOff(m_adapter->EvaluateSpeakerOff());
    if (saved == nullptr) {
        SaveNodeValue(row, 0, on);
    }
    *value = on;
    return STATUS_SUCCESS;
}

ULONG TopologyMiniport::NodeRole(ULONG row) const
{
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    return model != nullptr ? model->MapPin(m_endpoint->IsRenderKind() ? kMapRenderRole : kMapCaptureRole, row) : kNoRole;
}

// Leaves index untouched except for the input amplifier of a converter or mixer, so the caller
// must pass in a usable one. For a converter the index changes to the capture route even when no
// converter is active and the widget itself is returned.
CodecWidget* TopologyMiniport::EventTarget(ULONG row, CodecWidget* widget, ULONG direction, ULONG* index) const
{
    CodecModel* model = m_adapter->Model();
    if (model == nullptr || direction != kAmpDirInput) {
        return widget;
    }
    if (widget->Type() == kTypeAudioInput) {
        const ULONG adcNode = model->GetActiveAdcNode();
        *index = model->GetRouteState(1, row);
        return adcNode != 0 ? WidgetOfNode(adcNode, widget) : widget;
    }
    if (widget->Type() == kTypeMixer) {
        *index = model->GetRouteState(0, row);
    }
    return widget;
}

// Also reports the level that the step really stands for. For the beep volume that is the scaled
// level unchanged, since the boost table is not expressed in amplifier steps; a level the table
// does not know gives step 2.
ULONG TopologyMiniport::GainStep(ULONG role, ULONG caps, LONG scaled, LONG* reached) const
{
    CodecModel* model = m_adapter->Model();
    *reached = scaled;
    if (role == kRoleBeepVolume && model != nullptr) {
        ULONG boost = 0;
        return NT_SUCCESS(model->LookupBoostStep(scaled, 1, &boost)) ? boost : 2;
    }
    return AmpCapsToStep(caps, scaled, reached);
}

// Fills the event from values the caller has already settled. The row goes into EndpointNode and
// the role into Type, while NodeId is the codec widget. Side is shifted by one, so sides 0 and 1
// are sent as 1 and 2.
CodecEvent TopologyMiniport::NodeEvent(ULONG row, ULONG role, const CodecWidget& target, LONG level, ULONG direction,
                                       ULONG channel, ULONG side, ULONG index, ULONG step, ULONG mute) const
{
    CodecEvent event {};
    event.EndpointNode = row;
    event.Type = role;
    event.NodeId = target.Node();
    event.RequestedGain = level;
    event.Flags = direction;
    event.Channel = LONG(channel);
    event.Side = side + 1;
    event.AmpIndex = index;
    event.Step = step;
    event.Mute = mute;
    event.RequestFlag = m_endpoint->IsRenderKind() ? 0 : 1;
    return event;
}

// Finds the paired volume row, reads its stored value and scales it with that row's own widget,
// not the mute's. Callers should preset level and step: several exits leave them alone, and the
// raw case sets level but not step.
bool TopologyMiniport::PartnerVolumeLevel(ULONG row, const EndpointNode& node, ULONG channel, bool rawWithoutWidget,
                                          LONG* level, ULONG* step) const
{
    EndpointNode* partner = m_endpoint->TopologyNode(node.FindPartnerVolumeRow(m_adapter, row));
    LONG value = 0;
    if (partner == nullptr || !NT_SUCCESS(partner->GetChannelValue(channel, &value))) {
        return false;
    }
    ULONG partnerSide = 0;
    ULONG partnerIndex = 0;
    CodecWidget* widget = partner->FindChannelWidget(channel, &partnerSide, &partnerIndex);
    if (widget == nullptr) {
        if (rawWithoutWidget) {
            *level = value;
        }
        return rawWithoutWidget;
    }
    NTSTATUS status = STATUS_SUCCESS;
    const ULONG caps = CapsOf(*widget, partner->AmpDirection(), &status);
    if (!NT_SUCCESS(status) || !NT_SUCCESS(partner->ScaleChannelValue(caps, channel, value, level))) {
        return false;
    }
    LONG reached = 0;
    *step = AmpCapsToStep(caps, *level, &reached);
    return true;
}

}  // namespace qhda
