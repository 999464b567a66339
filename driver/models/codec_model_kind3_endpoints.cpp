// Kind 3's endpoints: RearLineOut (slot 0) from the render rows through the shared endpoint builder,
// RearLineIn (slot 5) from the capture variant the settings choose, and the digital output and the
// auxiliary capture endpoint of slots 72 and 73.
#include "adapter/audio_adapter.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "endpoint/audio_endpoint.h"
#include "kernel/wdm.h"
#include "models/codec_model_kind3.h"
#include "models/endpoint_rows.h"

namespace qhda {
namespace {

using namespace kind3;

constexpr ULONG kFallbackSoftStreams = 257;     // NumOfSoftStream when the settings cannot be read
constexpr ULONG kConfigSecondStream = 1u << 15;
constexpr ULONG kConfigLineIn = 1u << 14;
// Room for three pointers where a pointer has 8 bytes. BuildCaptureWave does not check its node
// count against this, so a longer converter list needs a larger block; the longest one here has
// two.
constexpr ULONG kWidgetListBytes = 24;

constexpr ULONG kCaptureConverters[] = { kMicConverter, kAuxConverter };

// Only the stream count depends on the status. The flags are taken from the snapshot as it stands,
// so after a failed read its initial contents decide the rest of the layout.
RenderLayout LayoutOf(const SettingsSnapshot& s, NTSTATUS status, ULONG groupConfig)
{
    // Only the low byte is compared below. The fallback 257 has a low byte of 1, so unreadable
    // settings give no multi-stream layout.
    const ULONG softStreams = NT_SUCCESS(status) ? s.NumOfSoftStream : kFallbackSoftStreams;
    return {
        .secondStream = (groupConfig & kConfigSecondStream) != 0 || (s.Flags2 & kFlags2NoSecondStream) == 0,
        .lineIn = (s.Flags & kFlagsLineInFromConfig) == 0 && (s.Flags2 & kFlags2NoLineInPlayback) == 0,
        .micPlayback = (s.Flags2 & kFlags2NoMicPlayback) == 0,
        .cd = (s.Flags2 & (kFlags2NoCdA | kFlags2NoCdB)) == 0,
        .beep = (s.Flags3 & kFlags3Beep) != 0,
        .multiStream = (softStreams & 0xFF) > 1,
    };
}

// The wave side of a one-converter capture endpoint: streaming pin 0 and the ADC node over the list,
// the bridge pin 1. The list lives in a short-lived pool block, as the endpoint copies it.
NTSTATUS BuildCaptureWave(AudioEndpoint* endpoint, CodecFunctionGroup* group, std::span<const ULONG> nodes)
{
    auto** list = static_cast<CodecWidget**>(ExAllocatePoolWithTag(NonPagedPool, kWidgetListBytes, kTagModelKind3));
    if (list == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Clears the whole block, so that entries beyond the node count are null.
    for (ULONG i = 0; i < kWidgetListBytes / sizeof(CodecWidget*); ++i) {
        list[i] = nullptr;
    }
    const ULONG count = ULONG(nodes.size());
    // Each step runs only if the one before it succeeded, and none returns early, so the list is
    // freed exactly once below whatever the outcome.
    NTSTATUS status = RowWidgets(group, nodes.data(), count, list);
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveStreamingPin(0, count, list);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveBridgePin(1);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveNode(0, &KSNODETYPE_ADC, count, list);
    }
    ExFreePoolWithTag(list, kTagModelKind3);
    // Capture data enters at bridge pin 1, passes through node 0, the ADC, and leaves at streaming
    // pin 0.
    constexpr PCCONNECTION_DESCRIPTOR kWave[] = { { F, 1, 0, 1 }, { 0, 0, F, 0 } };
    if (NT_SUCCESS(status)) {
        status = AddConnections(endpoint, ConnectionFilter::Wave, kWave);
    }
    return status;
}

}  // namespace

NTSTATUS CodecModelKind3::CreateRenderEndpoint(AudioEndpoint** out, ULONG* index)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || m_adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SettingsSnapshot settings;
    const NTSTATUS settingsStatus = Settings(&settings);
    const RenderLayout layout = LayoutOf(settings, settingsStatus, ReadGroupConfigDefault());
    // The code and the index are set before the endpoint exists, so they hold their values even
    // when creation fails. The endpoint pointer is written only on success.
    m_renderEndpointCode = kRenderEndpointCode;
    *index = kRenderEndpointIndex;
    AudioEndpoint* endpoint = AudioEndpoint::Create(kRenderEndpointKind, m_adapter->DeviceObject(), m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_renderNodeMap = kRenderNodes.data();
    m_renderNodeCount = kRenderNodeCount;
    // Both the render converter 16 and the digital converter 18 must exist before anything is
    // built. Converter 17 is not required here.
    NTSTATUS status = HasWidget(kRenderConverter) && HasWidget(kDigitalConverter) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
        status = BuildEndpoint(endpoint, m_functionGroup, RenderWaveFor(layout), kRenderTopology, BitsOf(layout));
    }
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    *out = endpoint;
    return status;
}

// Fills an endpoint whose descriptors are already allocated. The boost and line arguments must be
// those the caller sized it with, or the connections added here would not match the space reserved
// for them.
NTSTATUS CodecModelKind3::BuildCapture(AudioEndpoint* endpoint, const SettingsSnapshot& settings, bool boost, bool line)
{
    CodecWidget* converter = nullptr;
    NTSTATUS status = Widget(kMicConverter, &converter);
    if (NT_SUCCESS(status)) {
        (void)converter->SelectConnection(kMicConverterFromPortB);
        status = BuildCaptureWave(endpoint, m_functionGroup, kCaptureConverters);
    }
    if (NT_SUCCESS(status)) {
        // Only the first m_captureNodeCount rows are used, so the last of the four is left out
        // when there is no boost.
        status = InitTopologyRows(endpoint, m_functionGroup, kCaptureTopologyPins, std::span(kCaptureNodes.data(), m_captureNodeCount));
    }
    if (NT_SUCCESS(status)) {
        // Topology node 0 is the input mux. Its map has to be in place before an input is
        // selected, and input 1 becomes the starting choice.
        EndpointNode* mux = endpoint->TopologyNode(0);
        status = mux->SetInputMap(ULONG(std::size(kCaptureInputMap)), kCaptureInputMap);
        if (NT_SUCCESS(status)) {
            status = mux->SelectInput(m_adapter, 1);
        }
    }
    if (NT_SUCCESS(status)) {
        // The same flag goes into the connection count in CreateCaptureEndpoint; the two must be
        // derived alike.
        const bool both = (settings.Flags5 & kFlags5MicFeedsBoth) != 0;
        status = AddConnections(endpoint, ConnectionFilter::Topology, CaptureConnections(boost, line, both));
    }
    return status;
}

NTSTATUS CodecModelKind3::CreateCaptureEndpoint(AudioEndpoint** out, ULONG* index, PDEVICE_OBJECT device)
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
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // Either flag alone removes the boost node. The settings status is ignored, so a failed read
    // leaves the snapshot's initial flags to choose the variant.
    const bool boost = (settings.Flags3 & kFlags3NoMicBoost) == 0 && (settings.Flags & kFlagsNoMicBoost) == 0;
    // Line-in is present unless the settings hand the choice to the group configuration, in which
    // case bit 14 decides.
    const bool line = (settings.Flags & kFlagsLineInFromConfig) == 0 || (ReadGroupConfigDefault() & kConfigLineIn) != 0;
    m_captureNodeMap = kCaptureNodes.data();
    m_captureNodeCount = boost ? 4 : 3;
    const ULONG connections = ULONG(CaptureConnections(boost, line, (settings.Flags5 & kFlags5MicFeedsBoth) != 0).size());
    // The leading 2, 1, 2 are the two pins, one node and two connections that BuildCaptureWave
    // adds; the rest sizes the topology side from the tables BuildCapture uses. A change to either
    // builder has to be carried over here.
    NTSTATUS status = endpoint->AllocateDescriptors(2, 1, 2, ULONG(std::size(kCaptureTopologyPins)), m_captureNodeCount, connections);
    if (NT_SUCCESS(status)) {
        status = BuildCapture(endpoint, settings, boost, line);
    }
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    // SelectOutput treats 0 as no remembered selection, so a finished endpoint starts with a
    // nonzero one.
    m_selectedOutput = 1;
    *out = endpoint;
    return status;
}

// Pin 28 gets its output enable whatever happens to the endpoint; every failure frees the endpoint.
NTSTATUS CodecModelKind3::CreateDigitalOutputEndpoint(AudioEndpoint** out, ULONG* index, PDEVICE_OBJECT device)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    m_renderEndpointCode = kRenderEndpointCode;
    *index = kDigitalEndpointIndex;
    // Every exit after the argument check has to call this, including the early ones. A missing
    // pin widget is skipped without changing the returned status.
    auto enablePin = [this] {
        CodecWidget* pin = nullptr;
        if (NT_SUCCESS(Widget(kDigitalPin, &pin))) {
            (void)pin->SetPinControl(0, 1, 0, 0);
        }
    };
    AudioEndpoint* endpoint = AudioEndpoint::Create(kDigitalEndpointKind, device, m_adapter);
    if (endpoint == nullptr) {
        enablePin();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Three wave pins, three wave nodes and five wave connections, then two topology pins, one
    // node and two connections. The steps below fill exactly the pins and nodes counted here.
    NTSTATUS status = endpoint->AllocateDescriptors(3, 3, 5, 2, 1, 2);
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        enablePin();
        return status;
    }
    CodecWidget* converter = nullptr;
    status = Widget(kDigitalConverter, &converter);
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveStreamingPin(0, 1, &converter);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveBridgePin(1);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveNode(0, &KSNODETYPE_DAC, 1, &converter);
    }
    if (NT_SUCCESS(status)) {
        // Pin 2 is a second streaming pin on the same converter as pin 0, with its own DAC node 1.
        // Node 2 is a sum node and has no widget behind it.
        status = endpoint->InitWaveStreamingPin(2, 1, &converter);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveNode(1, &KSNODETYPE_DAC, 1, &converter);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveNode(2, &KSNODETYPE_SUM, 0, nullptr);
    }
    if (NT_SUCCESS(status)) {
        status = AddConnections(endpoint, ConnectionFilter::Wave, kDigitalWaveConnections);
    }
    if (NT_SUCCESS(status)) {
        status = InitTopologyRows(endpoint, m_functionGroup, kDigitalTopologyPins, kDigitalNodes);
    }
    if (NT_SUCCESS(status)) {
        status = AddConnections(endpoint, ConnectionFilter::Topology, kDigitalTopologyConnections);
    }
    // Placed ahead of the status check so that one call serves both success and failure of the
    // steps above.
    enablePin();
    if (!NT_SUCCESS(status)) {
        AudioEndpoint::Delete(endpoint);
        return status;
    }
    *out = endpoint;
    return status;
}

NTSTATUS CodecModelKind3::CreateAuxInputEndpoint(AudioEndpoint** out, ULONG* index, PDEVICE_OBJECT device)
{
    PAGED_CODE();
    if (out == nullptr || index == nullptr || device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *index = kAuxEndpointIndex;
    // These are the same fields CreateCaptureEndpoint sets, so GetRouteState works on the rows of
    // whichever endpoint was created last.
    m_captureNodeMap = kAuxCaptureNodes.data();
    m_captureNodeCount = ULONG(kAuxCaptureNodes.size());
    AudioEndpoint* endpoint = AudioEndpoint::Create(kAuxEndpointKind, device, m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Converter 21 alone feeds this endpoint, unlike RearLineIn, whose list has converters 20 and
    // 21.
    constexpr ULONG kAuxConverterOnly[] = { kAuxConverter };
    NTSTATUS status = endpoint->AllocateDescriptors(2, 1, 2, 2, m_captureNodeCount, ULONG(std::size(kAuxTopologyConnections)));
    if (NT_SUCCESS(status)) {
        status = BuildCaptureWave(endpoint, m_functionGroup, kAuxConverterOnly);
    }
    if (NT_SUCCESS(status)) {
        // Takes just the first two shared topology pins, matching the pin count of 2 passed to
        // AllocateDescriptors.
        status = InitTopologyRows(endpoint, m_functionGroup, std::span(kCaptureTopologyPins, 2), kAuxCaptureNodes);
    }
    if (NT_SUCCESS(status)) {
        EndpointNode* mux = endpoint->TopologyNode(0);
        // Only the map is set; unlike BuildCapture, no starting input is selected and no converter
        // connection is changed.
        status = mux->SetInputMap(ULONG(std::size(kAuxInputMap)), kAuxInputMap);
    }
    if (NT_SUCCESS(status)) {
        status = AddConnections(endpoint, ConnectionFilter::Topology, kAuxTopologyConnections);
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
