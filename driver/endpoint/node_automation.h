#pragma once
// The node types an endpoint accepts and the automation table each type carries. Wave node properties
// are served by the wave miniport's node handlers, topology node properties by the topology property
// handler (topology_properties.cpp).
#include "base/guid.h"
#include "portcls/pc_descriptors.h"

namespace qhda {

enum class WaveNodeName { RenderOrCaptureDac, Adc, Type };

struct WaveNodeType {
    const GUID* type;
    WaveNodeName name;
    const PCAUTOMATION_TABLE* automation;     // null: no automation table
};

struct TopologyNodeType {
    const GUID* type;
    const PCAUTOMATION_TABLE* automation;
};

// Null for a type the filter does not take.
const WaveNodeType* FindWaveNodeType(const GUID& type);
const TopologyNodeType* FindTopologyNodeType(const GUID& type);

// The property entry points the tables name.
NTSTATUS WaveNodePropertyHandler(PPCPROPERTY_REQUEST request);
NTSTATUS TopologyNodePropertyHandler(PPCPROPERTY_REQUEST request);

}  // namespace qhda
