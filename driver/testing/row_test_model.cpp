#include "testing/row_test_model.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "codec/codec_function_group.h"
#include "endpoint/audio_endpoint.h"
#include "portcls/ks_guids.h"

namespace etest {

qhda::CodecModel* RowTestModel::Create(qhda::AudioAdapter*)
{
    return qhda::NewPoolObject<RowTestModel>(NonPagedPool, qhda::kTagModel);
}

NTSTATUS RowTestModel::Init(qhda::AudioAdapter* adapter, qhda::CodecFunctionGroup* group)
{
    m_plan = &sim::RequireContext("row model").Service<RowModelPlan>();
    BindTables(adapter, group, m_plan->jackPorts.empty() ? nullptr : m_plan->jackPorts.data(), m_plan->jackFirstNode,
               UCHAR(m_plan->jackPorts.size()), m_plan->render.nodes.data(), ULONG(m_plan->render.nodes.size()),
               m_plan->capture.nodes.data(), ULONG(m_plan->capture.nodes.size()));
    return STATUS_SUCCESS;
}

// The wave filter: the streaming pin on the converter and the bridge pin around one converter node.
// The topology filter: the plan's rows, row 0's input map and its selection.
NTSTATUS RowTestModel::Build(const RowEndpoint& rows, ULONG kind, bool capture, PDEVICE_OBJECT device,
                             qhda::AudioEndpoint** out)
{
    *out = nullptr;
    if (rows.converter == 0) {
        return STATUS_SUCCESS;
    }
    qhda::CodecWidget* converter = nullptr;
    NTSTATUS status = qhda::RowWidgets(m_functionGroup, &rows.converter, 1, &converter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    qhda::AudioEndpoint* endpoint = qhda::AudioEndpoint::Create(kind, device, m_adapter);
    if (endpoint == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const PCCONNECTION_DESCRIPTOR wave[] = {
        { PCFILTER_NODE, capture ? 1u : 0u, 0, 1 },
        { 0, 0, PCFILTER_NODE, capture ? 0u : 1u },
    };
    status = endpoint->AllocateDescriptors(2, 1, 2, ULONG(rows.pins.size()), ULONG(rows.nodes.size()),
                                           ULONG(rows.connections.size()));
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveStreamingPin(0, 1, &converter);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveBridgePin(1);
    }
    if (NT_SUCCESS(status)) {
        status = endpoint->InitWaveNode(0, capture ? &KSNODETYPE_ADC : &KSNODETYPE_DAC, 1, &converter);
    }
    if (NT_SUCCESS(status)) {
        status = qhda::AddConnections(endpoint, qhda::ConnectionFilter::Wave, wave);
    }
    if (NT_SUCCESS(status)) {
        status = qhda::InitTopologyRows(endpoint, m_functionGroup, rows.pins, rows.nodes);
    }
    if (NT_SUCCESS(status) && !rows.muxMap.empty()) {
        qhda::EndpointNode* mux = endpoint->TopologyNode(0);
        status = mux->SetInputMap(ULONG(rows.muxMap.size()), rows.muxMap.data());
        if (NT_SUCCESS(status)) {
            status = mux->SelectInput(m_adapter, rows.muxSelection);
        }
        m_selectedOutput = ULONG(rows.muxSelection);
    }
    if (NT_SUCCESS(status)) {
        status = qhda::AddConnections(endpoint, qhda::ConnectionFilter::Topology, rows.connections);
    }
    if (!NT_SUCCESS(status)) {
        qhda::AudioEndpoint::Delete(endpoint);
        return status;
    }
    *out = endpoint;
    return STATUS_SUCCESS;
}

NTSTATUS RowTestModel::CreateCaptureEndpoint(qhda::AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device)
{
    *index = qhda::kCaptureEndpointSlot;
    return Build(m_plan->capture, 5, true, device, endpoint);
}

NTSTATUS RowTestModel::CreateRenderEndpoint(qhda::AudioEndpoint** endpoint, ULONG* index)
{
    *index = 0;
    m_renderEndpointCode = 2;
    return Build(m_plan->render, 0, false, m_adapter->DeviceObject(), endpoint);
}

ULONG RowTestModel::GetRouteState(ULONG map, ULONG row)
{
    const std::vector<ULONG>& routes = map == 0 ? m_plan->render.routes : m_plan->capture.routes;
    return row < routes.size() ? routes[row] : 0;
}

}  // namespace etest
