/*
 * Fills an endpoint's topology pins and nodes from table rows, and adds connections to either
 * filter. RowWidgets turns node numbers into widget pointers, both for the topology rows here and
 * for the wave rows of the endpoint builder. Each function stops at the first failure and leaves
 * earlier entries in place.
 */
#include "models/endpoint_rows.h"

#include "codec/codec_function_group.h"
#include "endpoint/audio_endpoint.h"

namespace qhda {

NTSTATUS RowWidgets(CodecFunctionGroup* group, const ULONG* nodes, ULONG count, CodecWidget** widgets)
{
    for (ULONG i = 0; i < count; ++i) {
        // Cleared first so that a lookup that succeeds without giving a widget is caught by the
        // null test below; count 0 succeeds and touches nothing.
        widgets[i] = nullptr;
        if (group == nullptr || !NT_SUCCESS(group->GetWidget(nodes[i], &widgets[i])) || widgets[i] == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS InitTopologyRows(AudioEndpoint* endpoint, CodecFunctionGroup* group, std::span<const TopologyPinRow> pins,
                          std::span<const ModelNodeEntry> nodes)
{
    // A pin's number is its position in the table, whereas a node row carries its own in Index.
    for (ULONG row = 0; row < pins.size(); ++row) {
        const NTSTATUS status = endpoint->InitTopologyPin(row, pins[row].flow, pins[row].category, pins[row].name);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    for (const ModelNodeEntry& entry : nodes) {
        // WidgetCount must not exceed this array, which takes its size from the row's Widgets.
        CodecWidget* widgets[std::size(ModelNodeEntry {}.Widgets)] {};
        NTSTATUS status = RowWidgets(group, entry.Widgets, entry.WidgetCount, widgets);
        if (NT_SUCCESS(status)) {
            status = endpoint->InitTopologyNode(entry.Index, entry.Type, entry.Name, entry.WidgetCount, widgets);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        endpoint->TopologyNode(entry.Index)->inputAmp = entry.InputAmp;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AddConnections(AudioEndpoint* endpoint, ConnectionFilter filter,
                        std::span<const PCCONNECTION_DESCRIPTOR> connections)
{
    for (const PCCONNECTION_DESCRIPTOR& c : connections) {
        const NTSTATUS status = filter == ConnectionFilter::Wave
                                    ? endpoint->AddWaveConnection(c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin)
                                    : endpoint->AddTopologyConnection(c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace qhda
