#pragma once
// Building an endpoint's descriptors from a kind's rows: the widgets of a row (every one must exist),
// the topology pins and nodes, and runs of connections. Every kind's builder goes through these, so a
// row means the same thing on every kind.
#include <span>

#include "models/codec_model.h"
#include "portcls/pc_descriptors.h"
#include "portcls/portcls.h"

namespace qhda {

struct AudioEndpoint;
class CodecFunctionGroup;
class CodecWidget;

struct TopologyPinRow {
    KSPIN_DATAFLOW flow;
    const GUID* category;
    const GUID* name;
};

// The widgets of nodes[0..count); STATUS_UNSUCCESSFUL when one is missing.
NTSTATUS RowWidgets(CodecFunctionGroup* group, const ULONG* nodes, ULONG count, CodecWidget** widgets);

// Topology pin rows 0.., then each node row with its widgets and its input-amplifier flag.
NTSTATUS InitTopologyRows(AudioEndpoint* endpoint, CodecFunctionGroup* group, std::span<const TopologyPinRow> pins,
                          std::span<const ModelNodeEntry> nodes);

enum class ConnectionFilter : UCHAR { Wave, Topology };
NTSTATUS AddConnections(AudioEndpoint* endpoint, ConnectionFilter filter,
                        std::span<const PCCONNECTION_DESCRIPTOR> connections);

}  // namespace qhda
