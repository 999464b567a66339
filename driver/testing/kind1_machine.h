#pragma once
// A kind-1 notebook served by the driver's own factory row (CodecModelKind1), not by the test model,
// with helpers to read what the endpoints hold, to give the function group jack records, and to read
// what the event chain and the stream engine were told.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "machine/removes_cleanly.h"
#include "codec/codec_function_group.h"
#include "models/codec_model_kind1.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "testing/adapter_machine.h"
#include "hdaudio/codec_verbs.h"
#include "testing/event_recorder.h"
#include "testing/recording_stream_engine.h"
#include "endpoint/audio_endpoint.h"

namespace k1test {

// The driver's own kind-1 row, with the recording engine double in place of the stream engine.
inline constexpr qhda::ModelFactoryRow kKind1Rows[] = {
    { .kind = 1, .create = atest::RecordingCreate<qhda::CodecModelKind1::Create> },
};

template <const qhda::ModelFactoryRow* Rows, ULONG RowCount>
NTSTATUS ModelDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    NTSTATUS status = qhda::DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        qhda::SetModelFactoryOverride(driver, Rows, RowCount, &sim::RequireContext("test").Service<atest::AdapterPlan>().plan);
    }
    return status;
}

// A notebook whose codec model is the driver's own ModelT, made by the factory rows Rows.
template <class ModelT, const qhda::ModelFactoryRow* Rows, ULONG RowCount>
struct ModelMachine {
    explicit ModelMachine(atest::MachineSetup setup = {}) : machine(atest::AdapterMachine::Config(setup))
    {
        machine.Ctx().Service<atest::AdapterPlan>().plan = { .createEngine = &atest::CreateRecordingStreamEngine };
        (void)machine.Ctx().Service<atest::EventRecorder>();
        machine.Catalog().AddDriver(u"QHDA64.sys", ModelDriverEntry<Rows, RowCount>);
        machine.Registry().PutKey(atest::kDriverKey);
        for (const atest::RegValue& v : setup.values) {
            machine.Registry().PutKey(atest::KeyPath(v.subPath));
            machine.Registry().PutValue(atest::KeyPath(v.subPath), v.name, v.type, v.data);
        }
        if (setup.beforeBoot) {
            setup.beforeBoot(machine);      // may add to the plan set above
        }
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
    }

    sim::Context& Ctx() { return machine.Ctx(); }
    sim::HdaController& Hda()
    {
        sim::Context& context = machine.Ctx();
        return context.Service<sim::HdaController>();
    }
    sim::Codec& Codec() { return *Hda().CodecAt(Hda().CodecAddresses().at(0)); }
    qhda::AudioAdapter* Adapter() const
    {
        PDRIVER_OBJECT driver = machine.FunctionDriver();
        PDEVICE_OBJECT fdo = driver != nullptr ? driver->DeviceObject : nullptr;
        return fdo != nullptr ? qhda::ExtensionOf(fdo)->adapter : nullptr;
    }
    ModelT& Model() const { return *static_cast<ModelT*>(Adapter()->Model()); }
    qhda::CodecFunctionGroup& Group() const { return *Adapter()->FunctionGroup(); }
    sim::DeviceNodeState State() { return machine.Io().Node(machine.FunctionNode())->state; }
    // Every record the event chain passed, as its sender sent it.
    atest::EventRecorder& Events()
    {
        sim::Context& context = machine.Ctx();
        return context.Service<atest::EventRecorder>();
    }
    std::string Problem() { return machine.Io().Node(machine.FunctionNode())->problem; }

    sim::Machine machine;
    bool booted = false;
};

using Kind1Machine = ModelMachine<qhda::CodecModelKind1, kKind1Rows, 1>;

// Removes the device and shuts the machine down; true when the pool has nothing left.
template <class Machine>
::testing::AssertionResult RemovesCleanly(Machine& m)
{
    return sim::RemovesCleanly(m.machine);
}

inline atest::MachineSetup Setup(std::vector<atest::RegValue> values = {}, std::string codec = "kind1.codec")
{
    atest::MachineSetup setup;
    setup.codec = std::move(codec);
    setup.values = std::move(values);
    return setup;
}

inline atest::RegValue Oem(std::u16string name, ULONG value) { return atest::Dword(u"Settings\\OEM", std::move(name), value); }

// The configuration default of the function group, rewritten before the driver starts.
inline atest::MachineSetup WithGroupConfig(atest::MachineSetup setup, ULONG configDefault)
{
    setup.codecSetup = [configDefault](sim::Codec& codec) {
        for (ULONG byte = 0; byte < 4; ++byte) {
            codec.Send(sim::hda::Command(codec.Address(), 1, USHORT(0x71C + byte), USHORT((configDefault >> (8 * byte)) & 0xFF)));
        }
        codec.Log().Clear();
    };
    return setup;
}

struct Connection {
    ULONG from;
    ULONG fromPin;
    ULONG to;
    ULONG toPin;
    friend bool operator==(const Connection&, const Connection&) = default;
};
constexpr ULONG F = PCFILTER_NODE;

inline std::ostream& operator<<(std::ostream& out, const Connection& c)
{
    auto node = [](ULONG n) { return n == F ? std::string("F") : std::to_string(n); };
    return out << "(" << node(c.from) << "," << c.fromPin << "," << node(c.to) << "," << c.toPin << ")";
}

inline std::vector<Connection> Connections(const PCCONNECTION_DESCRIPTOR* list, ULONG count)
{
    std::vector<Connection> out;
    for (ULONG i = 0; list != nullptr && i < count; ++i) {
        out.push_back({ list[i].FromNode, list[i].FromNodePin, list[i].ToNode, list[i].ToNodePin });
    }
    return out;
}
inline std::vector<Connection> WaveConnections(const qhda::AudioEndpoint& e)
{
    return Connections(e.waveConnections, e.waveConnectionsUsed);
}
inline std::vector<Connection> TopologyConnections(const qhda::AudioEndpoint& e)
{
    return Connections(e.topologyConnections, e.topologyConnectionsUsed);
}

// Node ids of the widgets behind a row.
inline std::vector<ULONG> WidgetNodes(qhda::CodecWidget* const* widgets, LONG count)
{
    std::vector<ULONG> nodes;
    for (LONG i = 0; widgets != nullptr && i < count; ++i) {
        nodes.push_back(widgets[i]->Node());
    }
    return nodes;
}

// Jack records for the function group: pin, device kind, present, rule flags.
struct Jack {
    ULONG pin;
    ULONG kind;
    bool present;
    ULONG ruleFlags = 0;
};

inline void SetJacks(qhda::CodecFunctionGroup& group, const std::vector<Jack>& jacks)
{
    auto* records = qhda::NewPoolArray<qhda::JackRecord>(NonPagedPool, std::max<size_t>(jacks.size(), 1), qhda::kTagJack);
    ULONG i = 0;
    for (const Jack& jack : jacks) {
        records[i++] = { .Pin = jack.pin, .ConDev = jack.kind, .DefDev = jack.kind, .RuleFlags = jack.ruleFlags,
                         .DevPresent = jack.present ? 1u : 0u, .Enabled = 1 };
    }
    group.AdoptJackTable(records, i);
}

// What the stream engine was last told. The one place that reads the engine, so that it can follow the
// engine when the stand-in gives way to the real one.
struct EngineEvent {
    ULONG count;
    ULONG event;
    ULONG value;
};
inline EngineEvent LastEngineEvent(qhda::AudioAdapter& adapter)
{
    const auto* engine = static_cast<const atest::RecordingStreamEngine*>(adapter.Engine());
    return engine != nullptr ? EngineEvent { engine->Events(), engine->LastEvent(), engine->LastEventValue() }
                             : EngineEvent {};
}

// The requested gain and mute of one side of an input amplifier of the mixer.
inline std::pair<ULONG, ULONG> MixerInput(qhda::CodecFunctionGroup& group, ULONG side, ULONG index)
{
    qhda::CodecWidget* mixer = nullptr;
    (void)group.GetWidget(23, &mixer);
    ULONG gain = 0;
    ULONG mute = 0;
    (void)mixer->GetRequestedAmpGain(qhda::kAmpDirInput, side, index, &gain, &mute);
    return { gain, mute };
}

}  // namespace k1test
