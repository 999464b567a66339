#pragma once
// What the topology property handlers read of a request and of the settings.
#include "base/types.h"
#include "portcls/pc_descriptors.h"

namespace qhda {

struct EndpointNode;

// Settings bits of the node property rules.
constexpr ULONG kFlags2MicWholeNode = 1u << 14;             // a capture microphone volume moves all channels
constexpr ULONG kFlags4HeadphoneMirror = (1u << 15) | (1u << 29);   // channel 1 follows channel 0 with a headphone

// The channel of a channel request. False (nothing may be read) when the instance is shorter than the
// four bytes of the channel, or absent.
bool ReadRequestChannel(const PCPROPERTY_REQUEST& request, LONG* channel);

// Every widget of the node has an input or an output amplifier.
bool NodeWidgetsHaveAmps(const EndpointNode& node);

}  // namespace qhda
