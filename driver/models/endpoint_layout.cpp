#include "models/endpoint_layout.h"

#include "endpoint/audio_endpoint.h"

namespace qhda {
namespace {

NTSTATUS AddGroups(AudioEndpoint* endpoint, ConnectionFilter filter, std::span<const ConnectionGroup> groups,
                   LayoutBits layout)
{
    for (const ConnectionGroup& group : groups) {
        if (!Holds(group.when, layout)) {
            continue;
        }
        const NTSTATUS status = AddConnections(endpoint, filter, group.connections);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS BuildWave(AudioEndpoint* endpoint, CodecFunctionGroup* group, const WaveLayout& wave, LayoutBits layout)
{
    for (const StreamingPinRow& pin : wave.streamingPins) {
        if (!Holds(pin.when, layout)) {
            continue;
        }
        CodecWidget* widgets[2] {};
        NTSTATUS status = RowWidgets(group, pin.widgets.nodes, pin.widgets.count, widgets);
        if (NT_SUCCESS(status)) {
            status = endpoint->InitWaveStreamingPin(pin.row, pin.widgets.count, widgets);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    NTSTATUS status = endpoint->InitWaveBridgePin(wave.bridgeRow);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    for (const WaveNodeRow& node : wave.nodes) {
        if (!Holds(node.when, layout)) {
            continue;
        }
        CodecWidget* widgets[2] {};
        status = RowWidgets(group, node.widgets.nodes, node.widgets.count, widgets);
        if (NT_SUCCESS(status)) {
            status = endpoint->InitWaveNode(node.row, node.type, node.widgets.count, widgets);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return AddGroups(endpoint, ConnectionFilter::Wave, wave.connections, layout);
}

}  // namespace

NTSTATUS BuildEndpoint(AudioEndpoint* endpoint, CodecFunctionGroup* group, const WaveLayout& wave,
                       const TopologyLayout& topology, LayoutBits layout)
{
    const DescriptorCounts counts = CountDescriptors(wave, topology, layout);
    NTSTATUS status = endpoint->AllocateDescriptors(counts.wavePins, counts.waveNodes, counts.waveConnections,
                                                    counts.topologyPins, counts.topologyNodes, counts.topologyConnections);
    if (NT_SUCCESS(status)) {
        status = BuildWave(endpoint, group, wave, layout);
    }
    if (NT_SUCCESS(status)) {
        status = InitTopologyRows(endpoint, group, topology.pins, topology.nodes);
    }
    if (NT_SUCCESS(status)) {
        status = AddGroups(endpoint, ConnectionFilter::Topology, topology.connections, layout);
    }
    return status;
}

}  // namespace qhda
