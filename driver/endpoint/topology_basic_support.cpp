// Basic support of the topology volumes and mutes: a KSPROPERTY_DESCRIPTION, a members header and, for a
// volume, one stepped range per member built from the amplifier behind that channel.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "base/var_types.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/topology_miniport.h"
#include "endpoint/topology_node_rules.h"
#include "models/codec_model.h"
#include "portcls/ks_guids.h"

namespace qhda {
namespace {

constexpr ULONG kAccess = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kHeaderSize = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);     // 56
// Size for a single member, 56 + 16. DescribeVolume names it for a size query, before the real
// member count is worked out.
constexpr ULONG kVolumeQuerySize = kHeaderSize + sizeof(KSPROPERTY_STEPPING_LONG);                   // 72
constexpr LONG kLineVolumeMaximum = 0x168000;       // +22.5 dB

// MembersListCount and DescriptionSize come from the caller because the two descriptions count
// differently: a volume passes its member count, a mute passes 0 or 1.
KSPROPERTY_DESCRIPTION Description(ULONG size, VARTYPE type, ULONG members)
{
    KSPROPERTY_DESCRIPTION description {};
    description.AccessFlags = kAccess;
    description.DescriptionSize = size;
    description.PropTypeSet.Set = KSPROPTYPESETID_General;
    description.PropTypeSet.Id = type;
    description.PropTypeSet.Flags = 0;
    description.MembersListCount = members;
    return description;
}

// The first checks both descriptions share; false when they answered.
bool CheckSize(PCPROPERTY_REQUEST* request, ULONG needed, ULONG channels, NTSTATUS* status)
{
    // A zero size is a size query. It is answered before the channel check, so even a node without
    // channels reports the needed size.
    if (request->ValueSize == 0) {
        request->ValueSize = needed;
        *status = STATUS_BUFFER_OVERFLOW;
        return false;
    }
    // One to three bytes cannot hold even the access flags, the shortest answer given, so nothing
    // is written and the size returned is 0.
    if (request->ValueSize < sizeof(ULONG)) {
        request->ValueSize = 0;
        *status = STATUS_BUFFER_TOO_SMALL;
        return false;
    }
    if (channels == 0) {
        *status = STATUS_DEVICE_CONFIGURATION_ERROR;
        return false;
    }
    return true;
}

// The members the mixer shows: one slider for a node whose channels move together.
ULONG MemberCount(AudioAdapter* adapter, const AudioEndpoint& endpoint, ULONG role, ULONG channels, bool volume)
{
    SettingsSnapshot settings {};
    // Without readable settings neither merging rule can be judged, so each channel keeps its own
    // member.
    if (!ReadEndpointSettings(adapter, &settings)) {
        return channels;
    }
    CodecFunctionGroup* group = adapter->FunctionGroup();
    // Merging needs a render endpoint, the mirror flag, a function group and no line-out present;
    // if one is missing, the master volume or mute keeps a member per channel.
    if (endpoint.IsRenderKind() && (settings.Flags4 & kFlags4HeadphoneMirror) != 0 && group != nullptr &&
        !group->IsLineOutPresent() && (role == kRoleMasterVolume || role == kRoleMasterMute)) {
        return 1;
    }
    // Applies to volumes only: DescribeMute passes false, so a capture mute is never merged here.
    if (!endpoint.IsRenderKind() && volume && (settings.Flags2 & kFlags2MicWholeNode) != 0 && role == kCaptureRoleMicVolume) {
        return 1;
    }
    return channels;
}

}  // namespace

// Answers in stages by buffer size: 0 gets the needed size, 4 to 39 bytes the access flags, 40 up
// to the full size the description alone, and from there on the header and ranges too.
NTSTATUS TopologyMiniport::DescribeVolume(PPCPROPERTY_REQUEST request)
{
    const ULONG row = request->Node;
    const EndpointNode& node = *m_endpoint->TopologyNode(row);
    NTSTATUS status = STATUS_SUCCESS;
    if (!CheckSize(request, kVolumeQuerySize, node.GetChannelCount(), &status)) {
        return status;
    }
    auto* bytes = static_cast<BYTE*>(request->Value);
    if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
        std::memcpy(bytes, &kAccess, sizeof kAccess);
        request->ValueSize = sizeof kAccess;
        return STATUS_SUCCESS;
    }
    const ULONG role = NodeRole(row);
    const ULONG members = MemberCount(m_adapter, *m_endpoint, role, node.GetChannelCount(), true);
    // Two members give 56 + 2 * 16 = 88 bytes; a merged node gives 72.
    const ULONG full = kHeaderSize + members * ULONG(sizeof(KSPROPERTY_STEPPING_LONG));
    const KSPROPERTY_DESCRIPTION description = Description(full, VT_I4, members);
    std::memcpy(bytes, &description, sizeof description);
    // The description already written carries the full size, so a caller with 72 bytes for a
    // two-member node learns that it needs 88.
    if (request->ValueSize < full) {
        request->ValueSize = sizeof description;
        return STATUS_SUCCESS;
    }
    const KSPROPERTY_MEMBERSHEADER header { KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), members,
                                            KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL };
    std::memcpy(bytes + sizeof description, &header, sizeof header);
    const bool lineVolume = node.Descriptor.Name != nullptr && *node.Descriptor.Name == KSAUDFNAME_LINE_VOLUME;
    // The member number serves as the channel number, so a merged node takes its range from
    // channel 0's amplifier alone.
    for (ULONG i = 0; i < members; ++i) {
        ULONG side = 0;
        ULONG index = 0;
        CodecWidget* widget = VolumeWidget(node, role, i, &side, &index);
        // The description and header are already in the buffer by now; a returned size of 0 marks
        // them as no answer.
        if (widget == nullptr) {
            request->ValueSize = 0;
            return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        ULONG caps = 0;
        status = widget->GetCachedParameter(node.AmpDirection() == kAmpDirInput ? kParamInAmpCaps : kParamOutAmpCaps, &caps);
        if (!NT_SUCCESS(status)) {
            request->ValueSize = 0;
            return status;
        }
        KSPROPERTY_STEPPING_LONG range {};
        AmpCapsToRange(caps, &range);
        range.Reserved = 0;
        // Only the upper bound is lowered: a maximum of +30 dB (0x1E0000) becomes 0x168000, while
        // +12 dB (0xC0000) stays. Minimum and step are left as the amplifier gives them.
        if (lineVolume && range.Bounds.SignedMaximum > kLineVolumeMaximum) {
            range.Bounds.SignedMaximum = kLineVolumeMaximum;
        }
        std::memcpy(bytes + kHeaderSize + i * sizeof range, &range, sizeof range);
    }
    request->ValueSize = full;
    return STATUS_SUCCESS;
}

// Unlike DescribeVolume, this leaves ValueSize alone on success, and the full answer is always 56
// bytes because no ranges follow the header.
NTSTATUS TopologyMiniport::DescribeMute(PPCPROPERTY_REQUEST request)
{
    const ULONG row = request->Node;
    const EndpointNode& node = *m_endpoint->TopologyNode(row);
    NTSTATUS status = STATUS_SUCCESS;
    if (!CheckSize(request, kHeaderSize, node.GetChannelCount(), &status)) {
        return status;
    }
    // The answer keeps the caller's size; every byte of it the description does not fill reads 0.
    auto* bytes = static_cast<BYTE*>(request->Value);
    // Must come before the copies below, which fill only the front of the buffer.
    std::memset(bytes, 0, request->ValueSize);
    if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
        std::memcpy(bytes, &kAccess, sizeof kAccess);
        return STATUS_SUCCESS;
    }
    const bool withMembers = request->ValueSize >= kHeaderSize;
    // With 40 to 55 bytes the header does not fit, so the list count is 0, yet the size field
    // still says 56.
    const KSPROPERTY_DESCRIPTION description = Description(kHeaderSize, VT_BOOL, withMembers ? 1 : 0);
    std::memcpy(bytes, &description, sizeof description);
    if (withMembers) {
        const ULONG members = MemberCount(m_adapter, *m_endpoint, NodeRole(row), node.GetChannelCount(), false);
        // Member size and flags are 0 as a mute has no range data; the count alone tells how many
        // channels can be switched.
        const KSPROPERTY_MEMBERSHEADER header { 0, 0, members, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL };
        std::memcpy(bytes + sizeof description, &header, sizeof header);
    }
    return STATUS_SUCCESS;
}

}  // namespace qhda
