/*
 * Turns a kind's layout tables into a filled endpoint. BuildEndpoint counts the rows that hold for
 * the layout bits, allocates descriptors for them, then fills the wave side, the topology rows and
 * the topology connections. The same bits must drive counting and filling, since the allocation is
 * sized before any row is filled in. The first failing status ends the work, and nothing already
 * filled is undone here.
 */
#include "models/endpoint_layout.h"

#include "endpoint/audio_endpoint.h"

namespace qhda {
namespace {

NTSTATUS AddGroups(AudioEndpoint* endpoint, ConnectionFilter filter, std::span<const ConnectionGroup> groups,
                   LayoutBits layout)
{
    for (const ConnectionGroup& group : groups) {
        // A group is skipped unless all its bits are set: when 0x1 fails against layout 0x2, while
        // when 0 holds for every layout.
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

// The widgets of one row: its own nodes, or the converter list.
class RowWidgetList {
public:
    RowWidgetList(CodecFunctionGroup* group, const WidgetSet& set, std::span<CodecWidget* const> converters)
    {
        // This test comes first because the marker count 0xFFFF is no length: passed to RowWidgets
        // it would run far past the two slots of m_own.
        if (set.count == kConverterListCount) {
            m_list = converters.data();
            m_count = ULONG(converters.size());
            // Only 1 to 8 converters pass; m_count is set either way, so Status must be checked
            // before Count and List are used.
            m_status = converters.empty() || converters.size() > kMaxRowWidgets ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
            return;
        }
        m_count = set.count;
        m_status = RowWidgets(group, set.nodes, set.count, m_own);
    }
    NTSTATUS Status() const { return m_status; }
    ULONG Count() const { return m_count; }
    CodecWidget* const* List() const { return m_list; }

private:
    CodecWidget* m_own[2] {};
    // Points into the object itself for a row's own nodes, so a copy would still refer to the
    // original's m_own.
    CodecWidget* const* m_list = m_own;
    ULONG m_count = 0;
    NTSTATUS m_status = STATUS_SUCCESS;
};

NTSTATUS BuildWave(AudioEndpoint* endpoint, CodecFunctionGroup* group, const WaveLayout& wave, LayoutBits layout,
                   std::span<CodecWidget* const> converters)
{
    for (const StreamingPinRow& pin : wave.streamingPins) {
        if (!Holds(pin.when, layout)) {
            continue;
        }
        const RowWidgetList widgets(group, pin.widgets, converters);
        NTSTATUS status = widgets.Status();
        if (NT_SUCCESS(status)) {
            status = endpoint->InitWaveStreamingPin(pin.row, widgets.Count(), widgets.List());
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
        const RowWidgetList widgets(group, node.widgets, converters);
        status = widgets.Status();
        if (NT_SUCCESS(status)) {
            status = endpoint->InitWaveNode(node.row, node.type, widgets.Count(), widgets.List());
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return AddGroups(endpoint, ConnectionFilter::Wave, wave.connections, layout);
}

}  // namespace

NTSTATUS BuildEndpoint(AudioEndpoint* endpoint, CodecFunctionGroup* group, const WaveLayout& wave,
                       const TopologyLayout& topology, LayoutBits layout, std::span<CodecWidget* const> converters)
{
    // Two streaming pins that hold give wavePins 3, the third being the bridge pin that BuildWave
    // sets up whatever the layout.
    const DescriptorCounts counts = CountDescriptors(wave, topology, layout);
    NTSTATUS status = endpoint->AllocateDescriptors(counts.wavePins, counts.waveNodes, counts.waveConnections,
                                                    counts.topologyPins, counts.topologyNodes, counts.topologyConnections);
    if (NT_SUCCESS(status)) {
        status = BuildWave(endpoint, group, wave, layout, converters);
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
