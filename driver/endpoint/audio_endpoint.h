#pragma once
// One jack group of the codec as Windows sees it: a wave filter and a topology filter, each described by
// a port-class filter descriptor that the endpoint owns and the codec model fills row by row. Blocks
// come zero-filled from non-paged pool with the endpoint tag (AllocateEndpointMemory).
//
// Kinds: 0-3 RearLineOut, 4 FrontPanelHeadphone, 5 RearLineIn, 6 FrontPanelMic, 7 DigitalInput,
// 8 DigitalOutput, 9 MicArray, 10 AuxInput. Kind 4 streams like a render endpoint but is not a render
// kind for the rules that test IsRenderKind (0-3 and 8).
//
// Building runs at PASSIVE_LEVEL while the adapter starts, before the subdevices are registered. Nothing
// is rolled back across building operations: on a failure the builder calls Unregister and frees the block.
#include "adapter/relaxed_word.h"
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/io_types.h"
#include "portcls/pc_descriptors.h"
#include "private_records.h"
#include "endpoint/endpoint_node.h"
#include "endpoint/endpoint_pin.h"

class IUnknown;

namespace qhda {

class AudioAdapter;
class CodecWidget;

constexpr ULONG kEndpointKindCount = 11;

// A zero-filled block of non-paged pool with the endpoint tag, or null.
PVOID AllocateEndpointMemory(SIZE_T size);
void FreeEndpointMemory(PVOID block);

struct AudioEndpoint {
    PDEVICE_OBJECT DeviceObject;
    ULONG kind;
    ULONG topologyConnectionsUsed;
    ULONG waveConnectionsUsed;
    ULONG installed;                    // 1 while the subdevice pair and its physical connection are registered
    AudioAdapter* owner;
    ULONG unavailable;
    IUnknown* wavePort;
    IUnknown* topologyPort;
    IUnknown* waveMiniport;
    IUnknown* topologyMiniport;
    PCFILTER_DESCRIPTOR waveFilter;
    PCFILTER_DESCRIPTOR topologyFilter;
    ULONG wavePinCount;
    EndpointPin* wavePins;
    ULONG waveNodeCount;
    EndpointNode* waveNodes;
    ULONG waveConnectionCount;
    PCCONNECTION_DESCRIPTOR* waveConnections;
    ULONG topologyPinCount;
    EndpointPin* topologyPins;
    ULONG topologyNodeCount;
    EndpointNode* topologyNodes;
    ULONG topologyConnectionCount;
    PCCONNECTION_DESCRIPTOR* topologyConnections;
    KSDATARANGE bridgeDataRange;
    PKSDATARANGE bridgeDataRangeList[1];
    // The switches the topology handlers write and the event handlers and the jack thread read; each is
    // stored and loaded whole (LoadRelaxed, StoreRelaxed).
    ULONG masterMuteState;
    ULONG speakerOffSwitch;             // the AGC node's value
    ULONG loudnessSwitchA;
    ULONG loudnessSwitchB;
    ULONG installs;                     // how often the subdevices were installed

    AudioEndpoint(PDEVICE_OBJECT device, ULONG endpointKind, AudioAdapter* adapter);

    // AllocateEndpointMemory and construction; null when the pool refuses.
    static AudioEndpoint* Create(ULONG endpointKind, PDEVICE_OBJECT device = nullptr, AudioAdapter* adapter = nullptr);
    // Unregister, then the block goes back to the pool; nothing for null.
    static void Delete(AudioEndpoint* endpoint);

    // Building, in the order a codec model calls it; every row is tested against the allocated counts.
    NTSTATUS AllocateDescriptors(ULONG wavePinRows, ULONG waveNodeRows, ULONG waveConnectionRows,
                                 ULONG topologyPinRows, ULONG topologyNodeRows, ULONG topologyConnectionRows);
    NTSTATUS InitWaveStreamingPin(ULONG row, ULONG widgetCount, CodecWidget* const* widgetList);
    NTSTATUS InitWaveBridgePin(ULONG row);
    NTSTATUS InitWaveNode(ULONG row, const GUID* type, ULONG widgetCount, CodecWidget* const* widgetList);
    NTSTATUS AddWaveConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin);
    NTSTATUS InitTopologyPin(ULONG row, KSPIN_DATAFLOW dataFlow, const GUID* category, const GUID* name);
    NTSTATUS InitTopologyNode(ULONG row, const GUID* type, const GUID* name, ULONG widgetCount,
                              CodecWidget* const* widgetList);
    NTSTATUS AddTopologyConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin);

    // The destroy step: the topology subdevice kept by the topology workaround is unregistered and its
    // references released, then every row array with what the rows own. The caller frees the block.
    void Unregister();
    void FreeWaveDescriptors();
    void FreeTopologyDescriptors();

    // Queries.
    BOOLEAN IsRenderKind() const { return kind <= 3 || kind == 8; }
    BOOLEAN IsEnabled() const { return IsRenderKind() && unavailable == 0; }
    NTSTATUS GetMasterMuteState(PULONG state) const;
    NTSTATUS QueryAdapterValue(PULONG value) const;
    NTSTATUS GetPrivateSettings(PrivateSettingsRecord* record) const;

    EndpointPin* WavePin(ULONG row) const { return row < wavePinCount ? &wavePins[row] : nullptr; }
    EndpointNode* TopologyNode(ULONG row) const { return row < topologyNodeCount ? &topologyNodes[row] : nullptr; }
    // The row number of a node of this endpoint's topology, or topologyNodeCount when it is none.
    ULONG TopologyRowOf(const EndpointNode* node) const;
};

}  // namespace qhda
