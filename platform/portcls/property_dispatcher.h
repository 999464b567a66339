#pragma once
// Node and filter properties as the port hands them to a miniport: the request is looked up in the
// node's (or the filter's) PCAUTOMATION_TABLE, stepping by PropertyItemSize; a PCPROPERTY_REQUEST is built
// with the miniport as major target, the stream as minor target for a request on a pin instance, the
// instance data past the KSNODEPROPERTY header and a fresh value buffer of the caller's size (the
// caller's value for a SET, else the pool pattern); the item's handler runs and the size it reports (at most the buffer's) is copied
// back into the caller's buffer, unless the handler failed.
// Basic support for an item that does not take it is answered by the port: a KSPROPERTY_DESCRIPTION
// with the item's verbs (or only the access flags for a 4-byte buffer).
#include <span>
#include <vector>

#include "portcls/pc_interfaces.h"

namespace sim {

struct PropertyCall {
    ULONG node = ULONG(-1);          // ULONG(-1): the filter's own table
    GUID set {};
    ULONG id = 0;
    ULONG verb = KSPROPERTY_TYPE_GET;
    std::span<BYTE> instance {};     // e.g. the LONG channel and its reserved word
    std::span<BYTE> value {};
    PUNKNOWN minorTarget = nullptr;  // the miniport stream, for a request on a pin instance
};

struct PropertyResult {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG valueSize = 0;             // bytes answered, or needed
};

class PropertyDispatcher {
public:
    // `miniport` is the interface the port holds (IMiniportTopology or IMiniportWavePci); handlers cast
    // the major target back to it.
    PropertyDispatcher(PMINIPORT miniport, const PCFILTER_DESCRIPTOR& filter) : m_miniport(miniport), m_filter(filter) {}

    PropertyResult Dispatch(const PropertyCall& call) const;
    // A KS request as it arrives in IOCTL_KS_PROPERTY: KSPROPERTY, or KSNODEPROPERTY when Flags carries
    // KSPROPERTY_TYPE_TOPOLOGY, followed by instance data.
    PropertyResult DispatchKs(std::span<BYTE> request, std::span<BYTE> value, PUNKNOWN minorTarget = nullptr) const;

    // A channel request on a node: the instance is KSNODEPROPERTY_AUDIO_CHANNEL's channel and reserved word.
    PropertyResult NodeChannel(ULONG node, const GUID& set, ULONG id, ULONG verb, LONG channel, std::span<BYTE> value) const;

private:
    const PCAUTOMATION_TABLE* TableFor(ULONG node, NTSTATUS* status) const;

    PMINIPORT m_miniport;
    const PCFILTER_DESCRIPTOR& m_filter;
};

}  // namespace sim
