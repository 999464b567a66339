#include "endpoint/audio_endpoint.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adapter/audio_adapter.h"
#include "codec/codec_widget.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "portcls/ks_guids.h"
#include "portcls/pc_interfaces.h"
#include "endpoint/endpoint_guids.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/node_automation.h"

namespace qhda {
namespace {

constexpr ULONG kMaxRenderInstances = 24;
constexpr ULONG kMaxCaptureInstances = 1;

// Streaming pin layout by kind: instances come from NumOfSoftStream's low byte (render) or second byte
// (capture); the two digital kinds have one instance.
enum class Instances { RenderByte, CaptureByte, One };
struct StreamingPinKind {
    Instances instances;
    KSPIN_DATAFLOW flow;
    const GUID* name;
    const GUID* category;
};

constexpr StreamingPinKind kRenderStreaming = { Instances::RenderByte, KSPIN_DATAFLOW_IN, &KSAUDFNAME_PC_SPEAKER, &KSCATEGORY_AUDIO };
constexpr StreamingPinKind kCaptureStreaming = { Instances::CaptureByte, KSPIN_DATAFLOW_OUT, &KSAUDFNAME_RECORDING_CONTROL, &PINNAME_CAPTURE };
constexpr StreamingPinKind kDigitalInStreaming = { Instances::One, KSPIN_DATAFLOW_OUT, nullptr, &PINNAME_CAPTURE };
constexpr StreamingPinKind kDigitalOutStreaming = { Instances::One, KSPIN_DATAFLOW_IN, nullptr, &KSCATEGORY_AUDIO };

constexpr const StreamingPinKind* kStreamingPinByKind[kEndpointKindCount] = {
    &kRenderStreaming, &kRenderStreaming, &kRenderStreaming, &kRenderStreaming, &kRenderStreaming,
    &kCaptureStreaming, &kCaptureStreaming, &kDigitalInStreaming, &kDigitalOutStreaming,
    &kCaptureStreaming, &kCaptureStreaming,
};

// Kinds whose streaming pin takes data in: their bridge pin gives data out, and the other way round.
constexpr bool StreamsIn(ULONG kind) { return kind <= 4 || kind == 8; }

template <class Row>
Row* NewRows(ULONG count)
{
    auto* rows = static_cast<Row*>(AllocateEndpointMemory(sizeof(Row) * count));
    if (rows != nullptr) {
        for (ULONG i = 0; i < count; ++i) {
            ::new (&rows[i]) Row();
        }
    }
    return rows;
}

template <class Row>
void FreeRows(Row*& rows, ULONG& count)
{
    if (rows != nullptr) {
        for (ULONG i = 0; i < count; ++i) {
            rows[i].Free();
        }
        FreeEndpointMemory(rows);
    }
    rows = nullptr;
    count = 0;
}

void FreeConnections(PCCONNECTION_DESCRIPTOR*& list, ULONG& count)
{
    FreeEndpointMemory(list);
    list = nullptr;
    count = 0;
}

NTSTATUS Append(PCCONNECTION_DESCRIPTOR* list, ULONG count, ULONG* used, PCCONNECTION_DESCRIPTOR connection)
{
    if (list == nullptr || *used >= count) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    list[(*used)++] = connection;
    return STATUS_SUCCESS;
}

void SetBridgeRanges(KSPIN_DESCRIPTOR* pin, AudioEndpoint* endpoint)
{
    pin->DataRangesCount = 1;
    pin->DataRanges = endpoint->bridgeDataRangeList;
    pin->Communication = KSPIN_COMMUNICATION_NONE;
}

}  // namespace

PVOID AllocateEndpointMemory(SIZE_T size)
{
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, kTagEndpoint);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void FreeEndpointMemory(PVOID block)
{
    if (block != nullptr) {
        ExFreePoolWithTag(block, kTagEndpoint);
    }
}

AudioEndpoint::AudioEndpoint(PDEVICE_OBJECT device, ULONG endpointKind, AudioAdapter* adapter)
    : DeviceObject(device), kind(endpointKind), topologyConnectionsUsed(0), waveConnectionsUsed(0), installed(0),
      owner(adapter), unavailable(1), wavePort(nullptr), topologyPort(nullptr), waveMiniport(nullptr),
      topologyMiniport(nullptr), waveFilter {}, topologyFilter {}, wavePinCount(0), wavePins(nullptr),
      waveNodeCount(0), waveNodes(nullptr), waveConnectionCount(0), waveConnections(nullptr), topologyPinCount(0),
      topologyPins(nullptr), topologyNodeCount(0), topologyNodes(nullptr), topologyConnectionCount(0),
      topologyConnections(nullptr), bridgeDataRange {}, bridgeDataRangeList { &bridgeDataRange },
      masterMuteState(0), speakerOffSwitch(0), loudnessSwitchA(0), loudnessSwitchB(0), installs(0)
{
    for (PCFILTER_DESCRIPTOR* filter : { &waveFilter, &topologyFilter }) {
        filter->PinSize = sizeof(EndpointPin);
        filter->NodeSize = sizeof(EndpointNode);
    }
    bridgeDataRange.FormatSize = sizeof(KSDATARANGE);
    bridgeDataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    bridgeDataRange.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    bridgeDataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
}

AudioEndpoint* AudioEndpoint::Create(ULONG endpointKind, PDEVICE_OBJECT device, AudioAdapter* adapter)
{
    PVOID block = AllocateEndpointMemory(sizeof(AudioEndpoint));
    return block != nullptr ? ::new (block) AudioEndpoint(device, endpointKind, adapter) : nullptr;
}

void AudioEndpoint::Delete(AudioEndpoint* endpoint)
{
    if (endpoint != nullptr) {
        endpoint->Unregister();
        endpoint->~AudioEndpoint();
        FreeEndpointMemory(endpoint);
    }
}

NTSTATUS AudioEndpoint::AllocateDescriptors(ULONG wavePinRows, ULONG waveNodeRows, ULONG waveConnectionRows,
                                            ULONG topologyPinRows, ULONG topologyNodeRows,
                                            ULONG topologyConnectionRows)
{
    PAGED_CODE();
    if (wavePinRows == 0 || waveNodeRows == 0 || waveConnectionRows == 0 || topologyPinRows == 0 ||
        topologyNodeRows == 0 || topologyConnectionRows == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    FreeWaveDescriptors();
    FreeTopologyDescriptors();
    wavePins = NewRows<EndpointPin>(wavePinRows);
    waveNodes = NewRows<EndpointNode>(waveNodeRows);
    waveConnections = static_cast<PCCONNECTION_DESCRIPTOR*>(
        AllocateEndpointMemory(sizeof(PCCONNECTION_DESCRIPTOR) * waveConnectionRows));
    topologyPins = NewRows<EndpointPin>(topologyPinRows);
    topologyNodes = NewRows<EndpointNode>(topologyNodeRows);
    topologyConnections = static_cast<PCCONNECTION_DESCRIPTOR*>(
        AllocateEndpointMemory(sizeof(PCCONNECTION_DESCRIPTOR) * topologyConnectionRows));
    if (wavePins == nullptr || waveNodes == nullptr || waveConnections == nullptr || topologyPins == nullptr ||
        topologyNodes == nullptr || topologyConnections == nullptr) {
        // The counts are still zero, so the rows (all freshly constructed) own nothing yet.
        FreeEndpointMemory(std::exchange(wavePins, nullptr));
        FreeEndpointMemory(std::exchange(waveNodes, nullptr));
        FreeEndpointMemory(std::exchange(waveConnections, nullptr));
        FreeEndpointMemory(std::exchange(topologyPins, nullptr));
        FreeEndpointMemory(std::exchange(topologyNodes, nullptr));
        FreeEndpointMemory(std::exchange(topologyConnections, nullptr));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    wavePinCount = wavePinRows;
    waveNodeCount = waveNodeRows;
    waveConnectionCount = waveConnectionRows;
    topologyPinCount = topologyPinRows;
    topologyNodeCount = topologyNodeRows;
    topologyConnectionCount = topologyConnectionRows;
    for (ULONG i = 0; i < waveNodeCount; ++i) {
        waveNodes[i].endpoint = this;
    }
    for (ULONG i = 0; i < topologyNodeCount; ++i) {
        topologyNodes[i].endpoint = this;
    }
    waveFilter.PinCount = wavePinCount;
    waveFilter.Pins = &wavePins[0].Descriptor;
    waveFilter.NodeCount = waveNodeCount;
    waveFilter.Nodes = &waveNodes[0].Descriptor;
    waveFilter.ConnectionCount = waveConnectionCount;
    waveFilter.Connections = waveConnections;
    topologyFilter.PinCount = topologyPinCount;
    topologyFilter.Pins = &topologyPins[0].Descriptor;
    topologyFilter.NodeCount = topologyNodeCount;
    topologyFilter.Nodes = &topologyNodes[0].Descriptor;
    topologyFilter.ConnectionCount = topologyConnectionCount;
    topologyFilter.Connections = topologyConnections;
    return STATUS_SUCCESS;
}

NTSTATUS AudioEndpoint::InitWaveStreamingPin(ULONG row, ULONG widgetCount, CodecWidget* const* widgetList)
{
    PAGED_CODE();
    if (row >= wavePinCount || widgetCount == 0 || widgetList == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (kind >= kEndpointKindCount) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    EndpointPin& pin = wavePins[row];
    NTSTATUS status = pin.BindDataRanges(this, row);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    SettingsSnapshot settings {};
    const ULONG softStreams = ReadEndpointSettings(owner, &settings) ? settings.NumOfSoftStream : 0x101;
    const StreamingPinKind& layout = *kStreamingPinByKind[kind];
    ULONG instances = 1;
    if (layout.instances == Instances::RenderByte) {
        instances = row == kWaveDigitalPin ? 1 : std::min(softStreams & 0xFF, kMaxRenderInstances);
    } else if (layout.instances == Instances::CaptureByte) {
        instances = std::min((softStreams >> 8) & 0xFF, kMaxCaptureInstances);
    }
    pin.Descriptor.MaxGlobalInstanceCount = instances;
    pin.Descriptor.MaxFilterInstanceCount = instances;
    pin.Descriptor.MinFilterInstanceCount = 1;
    pin.Descriptor.AutomationTable = nullptr;
    KSPIN_DESCRIPTOR& ks = pin.Descriptor.KsPinDescriptor;
    ks.DataFlow = layout.flow;
    ks.Communication = KSPIN_COMMUNICATION_SINK;
    ks.Name = layout.name;
    ks.Category = layout.category;
    if (row == kWaveDigitalPin && StreamsIn(kind)) {
        pin.dataRanges[0].DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
    }
    status = pin.AllocateWidgetList(widgetCount, widgetList);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return pin.ComputeDataRanges();
}

NTSTATUS AudioEndpoint::InitWaveBridgePin(ULONG row)
{
    PAGED_CODE();
    if (row >= wavePinCount) {
        return STATUS_INVALID_PARAMETER;
    }
    EndpointPin& pin = wavePins[row];
    NTSTATUS status = pin.BindDataRanges(this, row);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KSPIN_DESCRIPTOR& ks = pin.Descriptor.KsPinDescriptor;
    SetBridgeRanges(&ks, this);
    ks.DataFlow = StreamsIn(kind) ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    ks.Category = &KSCATEGORY_AUDIO;
    ks.Name = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS AudioEndpoint::InitWaveNode(ULONG row, const GUID* type, ULONG widgetCount, CodecWidget* const* widgetList)
{
    PAGED_CODE();
    if (row >= waveNodeCount || type == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WaveNodeType* entry = FindWaveNodeType(*type);
    if (entry == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EndpointNode& node = waveNodes[row];
    node.Descriptor.Flags = 0;
    node.Descriptor.AutomationTable = entry->automation;
    node.Descriptor.Type = entry->type;
    switch (entry->name) {
    case WaveNodeName::RenderOrCaptureDac:
        node.Descriptor.Name = IsRenderKind() ? &RenderDacNodeName : &CaptureDacNodeName;
        break;
    case WaveNodeName::Adc:
        node.Descriptor.Name = &AdcNodeName;
        break;
    case WaveNodeName::Type:
        node.Descriptor.Name = entry->type;
        break;
    }
    return widgetCount != 0 ? node.AllocateWidgetList(widgetCount, widgetList) : STATUS_SUCCESS;
}

NTSTATUS AudioEndpoint::AddWaveConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin)
{
    return Append(waveConnections, waveConnectionCount, &waveConnectionsUsed, { fromNode, fromPin, toNode, toPin });
}

NTSTATUS AudioEndpoint::InitTopologyPin(ULONG row, KSPIN_DATAFLOW dataFlow, const GUID* category, const GUID* name)
{
    PAGED_CODE();
    if (row >= topologyPinCount) {
        return STATUS_INVALID_PARAMETER;
    }
    EndpointPin& pin = topologyPins[row];
    pin.endpoint = this;
    pin.row = row;
    KSPIN_DESCRIPTOR& ks = pin.Descriptor.KsPinDescriptor;
    SetBridgeRanges(&ks, this);
    ks.DataFlow = dataFlow;
    ks.Category = category;
    ks.Name = name;
    return STATUS_SUCCESS;
}

NTSTATUS AudioEndpoint::InitTopologyNode(ULONG row, const GUID* type, const GUID* name, ULONG widgetCount,
                                         CodecWidget* const* widgetList)
{
    PAGED_CODE();
    if (row >= topologyNodeCount || type == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const TopologyNodeType* entry = FindTopologyNodeType(*type);
    if (entry == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EndpointNode& node = topologyNodes[row];
    node.Descriptor.Flags = 0;
    node.Descriptor.AutomationTable = entry->automation;
    node.Descriptor.Type = entry->type;
    node.Descriptor.Name = name;
    if (widgetCount != 0) {
        NTSTATUS status = node.AllocateWidgetList(widgetCount, widgetList);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ULONG channels = 0;
        for (ULONG i = 0; i < widgetCount; ++i) {
            channels += widgetList[i] != nullptr && (widgetList[i]->Capabilities() & 1) != 0 ? 2 : 1;
        }
        status = node.AllocateChannelValues(std::max(channels, 1u));
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    node.ComputeChannelCount(owner, row);
    return STATUS_SUCCESS;
}

NTSTATUS AudioEndpoint::AddTopologyConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin)
{
    return Append(topologyConnections, topologyConnectionCount, &topologyConnectionsUsed,
                  { fromNode, fromPin, toNode, toPin });
}

void AudioEndpoint::Unregister()
{
    PAGED_CODE();
    if (owner != nullptr && owner->UsesSysAudioTopoWorkaround() && topologyPort != nullptr) {
        IUnregisterSubdevice* unregister = nullptr;
        if (NT_SUCCESS(topologyPort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&unregister))) &&
            unregister != nullptr) {
            (void)unregister->UnregisterSubdevice(DeviceObject, topologyPort);
            unregister->Release();
        }
        if (IUnknown* miniport = std::exchange(topologyMiniport, nullptr)) {
            miniport->Release();
        }
        std::exchange(topologyPort, nullptr)->Release();
    }
    FreeWaveDescriptors();
    FreeTopologyDescriptors();
}

void AudioEndpoint::FreeWaveDescriptors()
{
    FreeRows(wavePins, wavePinCount);
    FreeRows(waveNodes, waveNodeCount);
    FreeConnections(waveConnections, waveConnectionCount);
    waveConnectionsUsed = 0;
    waveFilter.PinCount = waveFilter.NodeCount = waveFilter.ConnectionCount = 0;
    waveFilter.Pins = nullptr;
    waveFilter.Nodes = nullptr;
    waveFilter.Connections = nullptr;
}

void AudioEndpoint::FreeTopologyDescriptors()
{
    FreeRows(topologyPins, topologyPinCount);
    FreeRows(topologyNodes, topologyNodeCount);
    FreeConnections(topologyConnections, topologyConnectionCount);
    topologyConnectionsUsed = 0;
    topologyFilter.PinCount = topologyFilter.NodeCount = topologyFilter.ConnectionCount = 0;
    topologyFilter.Pins = nullptr;
    topologyFilter.Nodes = nullptr;
    topologyFilter.Connections = nullptr;
}

NTSTATUS AudioEndpoint::GetMasterMuteState(PULONG state) const
{
    if (!IsRenderKind()) {
        return STATUS_NOT_SUPPORTED;
    }
    *state = LoadRelaxed(masterMuteState);
    return STATUS_SUCCESS;
}

NTSTATUS AudioEndpoint::QueryAdapterValue(PULONG value) const
{
    if (!IsRenderKind()) {
        return STATUS_NOT_SUPPORTED;
    }
    if (owner == nullptr) {
        *value = 1;
        return STATUS_SUCCESS;
    }
    return owner->QueryAvailability(value);
}

NTSTATUS AudioEndpoint::GetPrivateSettings(PrivateSettingsRecord* record) const
{
    if (record == nullptr || owner == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return owner->GetPrivateSettings(record);
}

ULONG AudioEndpoint::TopologyRowOf(const EndpointNode* node) const
{
    if (topologyNodes == nullptr || node < topologyNodes || node >= topologyNodes + topologyNodeCount) {
        return topologyNodeCount;
    }
    return ULONG(node - topologyNodes);
}

}  // namespace qhda
