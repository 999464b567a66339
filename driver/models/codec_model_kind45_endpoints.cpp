// Kinds 4 and 5: RearLineOut (slot 0) from the render rows through the shared endpoint builder, and
// RearLineIn (slot 5) from the capture rows, which the BIOS feature bits and the settings decide at each
// build.
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "endpoint/audio_endpoint.h"
#include "models/codec_model_kind45.h"
#include "models/endpoint_rows.h"

namespace qhda {
namespace {

using namespace kind45;

// 257 is 0x101, so its low byte is 1. CurrentRenderLayout tests only that byte, which leaves
// multiStream false when the settings read fails.
constexpr ULONG kFallbackSoftStreams = 257;     // NumOfSoftStream when the settings cannot be read

// Shared by the capture wave pin, the ADC node and the selector, volume and mute rows.
// BuildCapture passes the length as a literal 2, so a change here must be carried over there.
constexpr ULONG kCaptureConverters[] = { kMicConverter, kLineConverter };

}  // namespace

RenderLayout CodecModelKind45::CurrentRenderLayout()
{
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    const ULONG softStreams = NT_SUCCESS(status) ? settings.NumOfSoftStream : kFallbackSoftStreams;
    const ULONG flags = settings.Flags;
    const ULONG flags2 = settings.Flags2;
    const bool beepWanted = (settings.Flags3 & kFlags3Beep) != 0;
    // The group configuration bit turns the second stream on even where Flags2 forbids it, while
    // either line-in flag alone removes line-in playback. The beep test short-circuits:
    // QueryCodecStatusBit is called only when the beep is wanted and its Flags5 condition is set.
    // For multiStream, a NumOfSoftStream of 0x102 has low byte 2 and gives true.
    return {
        .secondStream = (m_groupConfigDefault & kConfigSecondStream) != 0 || (flags2 & kFlags2NoSecondStream) == 0,
        .lineIn = (flags & kFlagsNoLineInPlayback) == 0 && (flags2 & kFlags2NoLineInPlayback) == 0,
        .micPlayback = (flags2 & kFlags2NoMicPlayback) == 0,
        .beep = beepWanted && !((settings.Flags5 & kFlags5NoBeepWhenStatus) != 0 && QueryCodecStatusBit()),
        .multiStream = (softStreams & 0xFF) > 1,
    };
}

// The caller gets an endpoint only on success, since out is written last. The index is written
// before the endpoint is created, so it says nothing about the outcome.
NTSTATUS CodecModelKind45::CreateRenderEndpoint(AudioEndpoint** out, ULONG* index)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || m_adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Taken once and used for both the wave rows and the layout bits, so the two cannot disagree
    // if the settings change during the build.
    const RenderLayout layout = CurrentRenderLayout();
    m_renderEndpointCode = kRenderEndpointCode;
    *index = kRenderEndpointIndex;
    AudioEndpoint* endpoint = AudioEndpoint::Create(kRenderEndpointKind, m_adapter->DeviceObject(), m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Both kinds name the same roles; the kind-4 rows stand for them.
    m_renderNodeMap = kKind4RenderNodes.data();
    m_renderNodeCount = kRenderNodeCount;

    const TopologyLayout& topology = m_modelKind == 4 ? kKind4RenderTopology : kKind5RenderTopology;
    const NTSTATUS status = BuildEndpoint(endpoint, m_functionGroup, RenderWaveFor(layout), topology, BitsOf(layout));
    if (!NT_SUCCESS(status)) {
        // The endpoint has not been handed out yet, so a failed build must release it here.
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    *out = endpoint;
    return status;
}

// The capture rows: pin 0 is the bridge to the wave filter, then one branch per source into the
// selector (node row 0). Each branch's last node feeds the next selector input, and the input map
// records what that input selects.
NTSTATUS CodecModelKind45::BuildCaptureRows()
{
    SettingsSnapshot settings;
    (void)Settings(&settings);
    CaptureRows& c = m_capture;
    c = {};
    m_muxInputCount = 0;
    c.pins[0] = { .flow = KSPIN_DATAFLOW_OUT, .category = &KSCATEGORY_AUDIO, .name = &KSAUDFNAME_RECORDING_CONTROL };
    // Pin 0 is already taken by the bridge, and the selector's pin 0 is its output, so both
    // counters start at 1.
    ULONG pin = 1;
    ULONG input = 1;

    const bool internalBranch = !m_internalMicChain;
    const ULONG sources = (m_lineInPresent ? 1 : 0) + (m_secondMicPresent ? 1 : 0) + (internalBranch ? 1 : 0);
    const bool doubled = (settings.Flags5 & kFlags5DoubleInternalMic) != 0;
    // False only when there is no source and no doubling. In that case no branch runs and no node
    // is added, so the function ends in STATUS_UNSUCCESSFUL.
    const bool selector = sources >= 1 || doubled;
    // Two passes happen only when the internal microphone is the sole source and doubling is set.
    // Selector inputs 1 and 2 then both map to source 0. With a line input present as well,
    // sources is 2 and the internal branch runs once.
    const ULONG internalPasses = internalBranch && sources <= 1 && doubled ? 2u : internalBranch ? 1u : 0u;

    // Appends a row and returns its index, which the connections use as the node number. The
    // addresses of the GUIDs are kept in m_capture, so they must outlive this call, and the widget
    // list must fit the entry's array.
    auto node = [&c](ULONG role, const GUID& type, const GUID* name, ULONG inputAmp, std::span<const ULONG> widgets) {
        const ULONG row = c.nodeCount++;
        ModelNodeEntry& entry = c.nodes[row];
        entry = { .Index = row, .Role = role, .Type = &type, .Name = name, .InputAmp = inputAmp,
                  .WidgetCount = ULONG(widgets.size()), .Widgets = {} };
        for (ULONG i = 0; i < widgets.size(); ++i) {
            entry.Widgets[i] = widgets[i];
        }
        return row;
    };
    // A connection beyond kCaptureConnectionRows is dropped without an error, so raise that limit
    // when a new branch needs more rows.
    auto connect = [&c](ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin) {
        if (c.connectionCount < kCaptureConnectionRows) {
            c.connections[c.connectionCount++] = { fromNode, fromPin, toNode, toPin };
        }
    };
    // Joins the end of a branch to the next selector input and records the source code at the same
    // index of both map arrays. Inputs count from 1 and map entries from 0, so entry 0 describes
    // input 1.
    auto feedSelector = [&](ULONG last, ULONG source) {
        if (!selector) {
            return;
        }
        connect(last, 0, 0, input);
        c.mapInputs[m_muxInputCount] = LONG(input);
        c.mapSources[m_muxInputCount] = source;
        ++m_muxInputCount;
        ++input;
    };

    // The selector has to be added first: feedSelector, the closing connection and BuildCapture
    // all address it as node 0.
    if (selector) {
        (void)node(0, KSNODETYPE_MUX, nullptr, 1, kCaptureConverters);
    }
    // Rows in the order the nodes are numbered: the internal-microphone volume, the line and second
    // microphone volumes, then the boost and the mute of the internal microphone.
    const ULONG micVolume = internalBranch
        ? node(4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, kCaptureConverters) : 0;
    // The 0 for an absent source is only a filler, not a reference to the selector; it is used
    // solely under the condition that created the node.
    const ULONG lineVolume = m_lineInPresent
        ? node(3, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, kCaptureConverters) : 0;
    const ULONG secondVolume = m_secondMicPresent
        ? node(1, KSNODETYPE_VOLUME, &KSAUDFNAME_ALTERNATE_MICROPHONE, 1, kCaptureConverters) : 0;
    constexpr ULONG kBoostWidget[] = { kInternalMicA };
    const bool boost = internalBranch && (settings.Flags & kFlagsNoMicBoost) == 0;
    const ULONG boostNode = boost ? node(7, KSNODETYPE_LOUDNESS, &KSAUDFNAME_MICROPHONE_BOOST, 0, kBoostWidget) : 0;
    // The mute row belongs to the internal-microphone branch: without the branch it has nothing to mute.
    const bool mute = internalBranch && (settings.Flags5 & kFlags5InternalMicMute) != 0;
    const ULONG muteNode = mute ? node(9, KSNODETYPE_MUTE, &KSAUDFNAME_MIC_MUTE, 1, kCaptureConverters) : 0;

    // The signal runs volume, mute, boost, selector, although the boost row is numbered before the
    // mute row. With all three sources, boost and mute, the rows are 0 selector, 1 to 3 volumes, 4
    // boost and 5 mute, and the map sources are 0, 1 and 3.
    if (internalBranch) {
        for (ULONG pass = 0; pass < internalPasses; ++pass) {
            c.pins[pin] = { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSNODETYPE_MICROPHONE };
            connect(F, pin, micVolume, 1);
            ULONG last = micVolume;
            if (mute) {
                connect(last, 0, muteNode, 1);
                last = muteNode;
            }
            if (boost) {
                connect(last, 0, boostNode, 1);
                last = boostNode;
            }
            feedSelector(last, 0);
        }
        // Outside the loop because both passes share one pin.
        ++pin;
    }
    if (m_lineInPresent) {
        c.pins[pin] = { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN };
        connect(F, pin, lineVolume, 1);
        feedSelector(lineVolume, 1);
        ++pin;
    }
    if (m_secondMicPresent) {
        c.pins[pin] = { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_ANALOG_CONNECTOR,
                        .name = &KSAUDFNAME_ALTERNATE_MICROPHONE };
        connect(F, pin, secondVolume, 1);
        feedSelector(secondVolume, 3);
        ++pin;
    }
    if (selector) {
        connect(0, 0, F, 0);
    }
    c.pinCount = pin;
    return c.nodeCount > 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Expects m_capture to be filled and the descriptors allocated from its counts. Each step runs
// only if the ones before it succeeded, and the first failure is returned for the caller to clean
// up.
NTSTATUS CodecModelKind45::BuildCapture(AudioEndpoint* endpoint)
{
    CodecWidget* converters[2] {};
    NTSTATUS status = RowWidgets(m_functionGroup, kCaptureConverters, 2, converters);
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveStreamingPin(0, 2, converters);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveBridgePin(1);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveNode(0, &KSNODETYPE_ADC, 2, converters);
    }
    // Capture data goes from bridge pin 1 through the ADC to streaming pin 0. These two rows, the
    // two pins and the one node must match the wave counts given to AllocateDescriptors.
    constexpr PCCONNECTION_DESCRIPTOR kWave[] = { { F, 1, 0, 1 }, { 0, 0, F, 0 } };
    if (NT_SUCCESS(status)) {
        status = AddConnections(endpoint, ConnectionFilter::Wave, kWave);
    }
    const CaptureRows& c = m_capture;
    if (NT_SUCCESS(status)) {
        status = InitTopologyRows(endpoint, m_functionGroup, std::span(c.pins, c.pinCount), std::span(c.nodes, c.nodeCount));
    }
    // A nonzero input count also guarantees that row 0 is the selector. The topology rows must be
    // initialized before the node is fetched.
    if (NT_SUCCESS(status) && m_muxInputCount != 0) {
        LONG map[kCaptureMapRows] {};
        for (ULONG i = 0; i < m_muxInputCount; ++i) {
            map[i] = LONG(c.mapSources[i]);
        }
        EndpointNode* mux = endpoint->TopologyNode(0);
        status = mux->SetInputMap(m_muxInputCount, map);
        if (NT_SUCCESS(status)) {
            status = mux->SelectInput(m_adapter, 1);
        }
    }
    if (NT_SUCCESS(status)) {
        status = AddConnections(endpoint, ConnectionFilter::Topology, std::span(c.connections, c.connectionCount));
    }
    return status;
}

NTSTATUS CodecModelKind45::CreateCaptureEndpoint(AudioEndpoint** out, ULONG* index, PDEVICE_OBJECT device)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *index = kCaptureEndpointIndex;
    AudioEndpoint* endpoint = AudioEndpoint::Create(kCaptureEndpointKind, device, m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The rows come first because their counts size the descriptor allocation, and BuildCapture
    // then fills what was allocated.
    NTSTATUS status = BuildCaptureRows();
    // Points into m_capture rather than at a copy, so the next BuildCaptureRows rewrites the map
    // in place.
    m_captureNodeMap = m_capture.nodes;
    m_captureNodeCount = m_capture.nodeCount;
    if (NT_SUCCESS(status)) {
        status = endpoint->AllocateDescriptors(2, 1, 2, m_capture.pinCount, m_capture.nodeCount, m_capture.connectionCount);
    }
    if (NT_SUCCESS(status)) {
        status = BuildCapture(endpoint);
    }
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    m_selectedOutput = 1;
    *out = endpoint;
    return status;
}

}  // namespace qhda
