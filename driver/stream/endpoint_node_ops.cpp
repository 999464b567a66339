/*
 * Gives EndpointNode fixed answers that touch no hardware: input lookup yields the first widget,
 * partner lookups yield kNoPartnerRow, and each select, volume, mute or EAPD operation returns
 * STATUS_NOT_IMPLEMENTED.
 */
#include "stream/endpoint_node.h"

namespace qhda {

CodecWidget* EndpointNode::FindInputWidget(AudioAdapter*, ULONG, PULONG, PULONG) const
{
    // Neither PULONG argument is written, so a caller must not read them afterwards.
    return widgetCount > 0 ? widgets[0] : nullptr;
}
ULONG EndpointNode::FindPartnerVolumeRow(AudioAdapter*, ULONG) const { return kNoPartnerRow; }
ULONG EndpointNode::FindPartnerMuteRow(AudioAdapter*, ULONG) const { return kNoPartnerRow; }
NTSTATUS EndpointNode::SelectInput(AudioAdapter*, LONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS EndpointNode::ApplyInputVolume(AudioAdapter*, LONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS EndpointNode::MuteSelectedInput(AudioAdapter*, ULONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS EndpointNode::ApplyVolume(AudioAdapter*, ULONG, LONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS EndpointNode::ApplyEapd(AudioAdapter*, ULONG) { return STATUS_NOT_IMPLEMENTED; }

}  // namespace qhda
