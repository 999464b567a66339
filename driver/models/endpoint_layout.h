#pragma once
// An endpoint as a kind lays it out: the wave filter's streaming pins, nodes and connections and the
// topology filter's pins, node rows and connections, each part switched on by layout bits that the kind
// derives from its settings. One builder walks the rows of every kind, and the descriptor counts given
// to AllocateDescriptors are counted from the same rows, so a row can never disagree with its count.
#include <span>

#include "models/codec_model.h"
#include "models/endpoint_rows.h"
#include "portcls/pc_descriptors.h"

namespace qhda {

struct AudioEndpoint;
class CodecFunctionGroup;
class CodecWidget;

// The layout bits a part needs, all of them; a part with none is always there. Each kind names its
// own bits (a condition and its opposite are two bits).
using LayoutBits = ULONG;
constexpr LayoutBits kAlways = 0;

constexpr bool Holds(LayoutBits when, LayoutBits layout) { return (when & ~layout) == 0; }
constexpr LayoutBits BitIf(bool on, LayoutBits bit) { return on ? bit : kAlways; }

// The widgets behind a wave pin or node: none, one, a pair, or the converter list the kind decides when it
// creates the endpoint (BuildEndpoint's `converters`).
struct WidgetSet {
    ULONG count = 0;
    ULONG nodes[2] {};
};
constexpr ULONG kConverterListCount = 0xFFFF;
constexpr ULONG kMaxRowWidgets = 8;           // widgets a converter-list row takes at most
constexpr WidgetSet kNoWidgets {};
constexpr WidgetSet kConverterList { kConverterListCount, {} };
constexpr WidgetSet Widgets(ULONG node) { return { 1, { node, 0 } }; }
constexpr WidgetSet Widgets(ULONG first, ULONG second) { return { 2, { first, second } }; }

struct StreamingPinRow {
    ULONG row;
    WidgetSet widgets;
    LayoutBits when = kAlways;
};

struct WaveNodeRow {
    ULONG row;
    const GUID* type;
    WidgetSet widgets;
    LayoutBits when = kAlways;
};

struct ConnectionGroup {
    LayoutBits when;
    std::span<const PCCONNECTION_DESCRIPTOR> connections;
};

struct WaveLayout {
    std::span<const StreamingPinRow> streamingPins;
    ULONG bridgeRow;
    std::span<const WaveNodeRow> nodes;
    std::span<const ConnectionGroup> connections;
};

// Every pin and node row is always there; the connections follow the layout.
struct TopologyLayout {
    std::span<const TopologyPinRow> pins;
    std::span<const ModelNodeEntry> nodes;
    std::span<const ConnectionGroup> connections;
};

// A topology node row, with its widgets (at most eight).
constexpr ModelNodeEntry Node(ULONG row, ULONG role, const GUID& type, const GUID* name, ULONG inputAmp,
                              std::initializer_list<ULONG> widgets)
{
    ModelNodeEntry entry { .Index = row, .Role = role, .Type = &type, .Name = name, .InputAmp = inputAmp,
                           .WidgetCount = ULONG(widgets.size()), .Widgets = {} };
    ULONG i = 0;
    for (ULONG widget : widgets) {
        entry.Widgets[i++] = widget;
    }
    return entry;
}

template <class Rows>
constexpr ULONG CountRows(const Rows& rows, LayoutBits layout)
{
    ULONG count = 0;
    for (const auto& row : rows) {
        count += Holds(row.when, layout) ? 1 : 0;
    }
    return count;
}

constexpr ULONG CountConnections(std::span<const ConnectionGroup> groups, LayoutBits layout)
{
    ULONG count = 0;
    for (const ConnectionGroup& group : groups) {
        count += Holds(group.when, layout) ? ULONG(group.connections.size()) : 0;
    }
    return count;
}

// What AllocateDescriptors is told.
struct DescriptorCounts {
    ULONG wavePins;
    ULONG waveNodes;
    ULONG waveConnections;
    ULONG topologyPins;
    ULONG topologyNodes;
    ULONG topologyConnections;
    friend constexpr bool operator==(const DescriptorCounts&, const DescriptorCounts&) = default;
};

constexpr DescriptorCounts CountDescriptors(const WaveLayout& wave, const TopologyLayout& topology, LayoutBits layout)
{
    return {
        .wavePins = CountRows(wave.streamingPins, layout) + 1,      // and the bridge pin
        .waveNodes = CountRows(wave.nodes, layout),
        .waveConnections = CountConnections(wave.connections, layout),
        .topologyPins = ULONG(topology.pins.size()),
        .topologyNodes = ULONG(topology.nodes.size()),
        .topologyConnections = CountConnections(topology.connections, layout),
    };
}

// Allocates the endpoint's descriptors and fills them from the rows that hold for the layout: wave pins,
// wave nodes and connections, then topology pins, nodes and connections. Every widget a row names must
// exist, and a converter-list row needs one to kMaxRowWidgets `converters` (STATUS_UNSUCCESSFUL); a failed
// descriptor call returns its own status. On failure the caller frees the endpoint.
NTSTATUS BuildEndpoint(AudioEndpoint* endpoint, CodecFunctionGroup* group, const WaveLayout& wave,
                       const TopologyLayout& topology, LayoutBits layout,
                       std::span<CodecWidget* const> converters = {});

}  // namespace qhda
