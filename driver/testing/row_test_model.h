#pragma once
// A codec model whose two endpoints are the rows a test lays out (RowModelPlan, a machine service the
// test fills before the boot): RearLineOut at slot 0 and RearLineIn at slot 5, each a wave filter on
// one converter and a topology filter of the test's pins, nodes and connections, through the same
// builder the driver's kinds use. It serves every kind the factory rows name, so that the topology
// rules of a kind can run on that kind's codec before its own model exists. Its answers are knobs.
#include <vector>

#include "models/codec_model.h"
#include "models/endpoint_rows.h"
#include "testing/kind1_machine.h"

namespace etest {

struct RowEndpoint {
    ULONG converter = 0;                    // the streaming pin's converter; 0: no endpoint
    std::vector<qhda::TopologyPinRow> pins;
    std::vector<qhda::ModelNodeEntry> nodes;
    std::vector<PCCONNECTION_DESCRIPTOR> connections;
    std::vector<LONG> muxMap;               // row 0's input map, when row 0 is a mux
    LONG muxSelection = 1;
    std::vector<ULONG> routes;              // GetRouteState's answer by row (0 beyond)
};

struct RowModelPlan {
    RowModelPlan() = default;
    explicit RowModelPlan(sim::Context&) {}
    RowEndpoint render;
    RowEndpoint capture;
    std::vector<qhda::JackPortEntry> jackPorts;     // entry i is node jackFirstNode + i
    UCHAR jackFirstNode = 0;
    // SelectInputSource's answer: success when the model routes the mux itself (a mux on a mixer, which
    // has no selector of its own), not implemented when the node selects its widget's connection.
    NTSTATUS selectSourceStatus = STATUS_NOT_IMPLEMENTED;
};

struct MicBoostCall {
    ULONG on;
    ULONG index;
};

class RowTestModel final : public qhda::CodecModel {
public:
    static qhda::CodecModel* Create(qhda::AudioAdapter* adapter);

    // Knobs.
    NTSTATUS boostStatus = STATUS_NOT_IMPLEMENTED;      // LookupBoostStep's answer
    ULONG boostStep = 0;
    NTSTATUS micBoostStatus = STATUS_SUCCESS;           // SetMicBoostLevel's answer
    BOOLEAN jackEnabled = TRUE;                         // IsPinJackEnabled's answer
    ULONG activeAdc = 0;
    std::vector<MicBoostCall> micBoostCalls;

    NTSTATUS Init(qhda::AudioAdapter* adapter, qhda::CodecFunctionGroup* group) override;
    NTSTATUS PrepareCaptureWidgets() override { return STATUS_SUCCESS; }
    NTSTATUS CreateCaptureEndpoint(qhda::AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT device) override;
    NTSTATUS PrepareRenderWidgets() override { return STATUS_SUCCESS; }
    NTSTATUS CreateRenderEndpoint(qhda::AudioEndpoint** endpoint, ULONG* index) override;
    NTSTATUS SetProcessingOption(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetNodeChannelPair(ULONG, ULONG* pair) override
    {
        *pair = 0;
        return STATUS_SUCCESS;
    }
    ULONG GetDigitalConverterNode() override { return 0; }
    void SetSpeakerMute(ULONG) override {}
    void SetRenderStreamMute(ULONG) override {}
    void UpdateOutputRouting(ULONG, ULONG, ULONG, ULONG) override {}
    NTSTATUS ApplyAmpRequest(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnInputJackChange(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS HandleJackEvent(ULONG, ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    ULONG GetRouteState(ULONG map, ULONG row) override;
    void SelectOutput(ULONG input, ULONG restore) override
    {
        if (restore == 0) {
            m_selectedOutput = input;
        }
    }
    BOOLEAN IsPinJackEnabled(ULONG) override { return jackEnabled; }
    BOOLEAN GetJackBitPosition(ULONG, ULONG*) override { return FALSE; }
    BOOLEAN IsFixedPin(ULONG) override { return FALSE; }
    void ApplyInitialVerbs() override {}
    ULONG MapInputSource(ULONG input, ULONG) override { return input; }
    BOOLEAN IsLineInUnplugged() override { return FALSE; }
    NTSTATUS GetMicInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetLineInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG*, KSPROPERTY_STEPPING_LONG*) override
    {
        return STATUS_UNSUCCESSFUL;
    }
    BOOLEAN UsesInputSourceMap() override { return FALSE; }
    BOOLEAN IsSpeakerPin(ULONG) override { return FALSE; }
    ULONG GetActiveAdcNode() override { return activeAdc; }
    NTSTATUS SelectInputSource(ULONG, ULONG) override { return m_plan->selectSourceStatus; }
    NTSTATUS LookupBoostStep(LONG, ULONG, ULONG* step) override
    {
        *step = boostStep;
        return boostStatus;
    }
    NTSTATUS SetMicBoostLevel(ULONG on, ULONG index) override
    {
        micBoostCalls.push_back({ on, index });
        return micBoostStatus;
    }

private:
    NTSTATUS Build(const RowEndpoint& rows, ULONG kind, bool capture, PDEVICE_OBJECT device, qhda::AudioEndpoint** out);
    const RowModelPlan* m_plan = nullptr;
};

inline constexpr qhda::ModelFactoryRow kRowModelRows[] = {
    { .kind = 1, .create = atest::RecordingCreate<RowTestModel::Create> },
    { .kind = 3, .create = atest::RecordingCreate<RowTestModel::Create> },
    { .kind = 4, .create = atest::RecordingCreate<RowTestModel::Create> },
    { .kind = 5, .create = atest::RecordingCreate<RowTestModel::Create> },
};

// A notebook served by RowTestModel with the recording engine double; `plan` lays out the endpoints.
using RowMachine = k1test::ModelMachine<RowTestModel, kRowModelRows, 4>;

inline atest::MachineSetup RowSetup(std::string codec, RowModelPlan plan, std::vector<atest::RegValue> values = {})
{
    atest::MachineSetup setup = k1test::Setup(std::move(values), std::move(codec));
    setup.beforeBoot = [plan = std::move(plan)](sim::Machine& machine) {
        RowModelPlan& target = machine.Ctx().Service<RowModelPlan>();
        target.render = plan.render;
        target.capture = plan.capture;
        target.jackPorts = plan.jackPorts;
        target.jackFirstNode = plan.jackFirstNode;
        target.selectSourceStatus = plan.selectSourceStatus;
    };
    return setup;
}

}  // namespace etest
