#pragma once
// A simulated notebook with a codec file and QHDA64 in its module catalog. The driver's stand-ins follow
// the machine's plan (AdapterPlan), which the test's driver entry installs on the loaded driver; the
// driver key starts with the values the test puts there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/removes_cleanly.h"
#include "adapter/audio_adapter.h"
#include "adapter/driver_entry.h"
#include "adapter/driver_state.h"
#include "base/wide_string.h"
#include "hdaudio/codec_file.h"
#include "hdaudio/hda_controller.h"
#include "interim/interim_plan.h"
#include "testing/event_recorder.h"
#include "testing/test_codec_model.h"
#include "kernel/io_manager.h"
#include "kernel/port_space.h"
#include "machine/machine.h"
#include "portcls/portcls_machine.h"
#include "registry/registry_store.h"
#include "sim/testing.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"

namespace atest {

constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

inline std::u16string KeyPath(std::u16string_view subPath)
{
    return subPath.empty() ? std::u16string(kDriverKey) : std::u16string(kDriverKey) + u"\\" + std::u16string(subPath);
}

// The per-machine plan the test's driver entry hands to the loaded driver.
struct AdapterPlan {
    explicit AdapterPlan(sim::Context&) {}
    qhda::InterimPlan plan {};
    const qhda::EffectCreatorTable* effectCreators = nullptr;     // null: the driver's own
};

constexpr qhda::ModelFactoryRow kTestRows[] = {
    { .kind = 1, .create = RecordingCreate<qhda::TestCodecModel::Create> },
};

inline NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    NTSTATUS status = qhda::DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        AdapterPlan& plan = sim::RequireContext("test").Service<AdapterPlan>();
        qhda::SetModelFactoryOverride(driver, kTestRows, 1, &plan.plan);
        qhda::SetEffectCreatorOverride(driver, plan.effectCreators);
    }
    return status;
}

// A plan with a capture endpoint at slot 5 and a two-channel render endpoint at slot 0.
inline qhda::InterimPlan EndpointPlan()
{
    return { .placeCapture = TRUE, .captureIndex = 5, .placeRender = TRUE, .renderIndex = 0,
             .renderEndpointCode = 2, .renderKind = 0 };
}

struct RegValue {
    std::u16string subPath;
    std::u16string name;
    ULONG type;
    std::vector<BYTE> data;
};

inline RegValue Dword(std::u16string subPath, std::u16string name, ULONG value)
{
    return { std::move(subPath), std::move(name), 3,
             { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) } };
}

struct MachineSetup {
    std::string codec = "kind1.codec";
    qhda::InterimPlan plan = EndpointPlan();
    std::vector<RegValue> values;
    std::function<void(sim::Machine&)> beforeBoot;
    std::function<void(sim::Codec&)> codecSetup;           // after the codec is attached
    NTSTATUS busAnswer = STATUS_SUCCESS;                    // a failure: the bus refuses the interface
};

struct AdapterMachine {
    explicit AdapterMachine(MachineSetup setup = {}) : machine(Config(setup))
    {
        machine.Ctx().Service<AdapterPlan>().plan = setup.plan;
        (void)machine.Ctx().Service<EventRecorder>();
        machine.Catalog().AddDriver(u"QHDA64.sys", TestDriverEntry);
        machine.Registry().PutKey(kDriverKey);
        for (const RegValue& v : setup.values) {
            machine.Registry().PutKey(KeyPath(v.subPath));
            machine.Registry().PutValue(KeyPath(v.subPath), v.name, v.type, v.data);
        }
        if (setup.beforeBoot) {
            setup.beforeBoot(machine);
        }
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
    }

    static sim::MachineConfig Config(const MachineSetup& setup)
    {
        sim::MachineConfig config;
        config.codecFile = setup.codec.starts_with("/") ? setup.codec : std::string(QHDA_CODEC_DIR) + "/" + setup.codec;
        config.codecLoader = [codecSetup = setup.codecSetup, busAnswer = setup.busAnswer](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                std::string* error) {
            sim::CodecFileResult codec = sim::CodecFile::Load(path);
            if (!codec.Ok()) {
                *error = codec.error.Text();
                return false;
            }
            sim::HdaController& hda = context.Service<sim::HdaController>();
            sim::Codec& attached = hda.AttachCodec(std::move(*codec.codec));
            const UCHAR address = attached.Address();
            if (codecSetup) {
                codecSetup(attached);
            }
            function->service = u"QHDA64";
            function->queryInterface = [&context, address, busAnswer](PIO_STACK_LOCATION stack) {
                if (!NT_SUCCESS(busAnswer)) {
                    return busAnswer;
                }
                auto& q = stack->Parameters.QueryInterface;
                return context.Service<sim::HdaController>().QueryBusInterface(
                    address, reinterpret_cast<HDAUDIO_BUS_INTERFACE*>(q.Interface), q.Size, q.Version);
            };
            return true;
        };
        return config;
    }

    sim::Context& Ctx() { return machine.Ctx(); }
    sim::HdaController& Hda() { return Ctx().Service<sim::HdaController>(); }
    sim::Codec& Codec() { return *Hda().CodecAt(Hda().CodecAddresses().at(0)); }
    PDEVICE_OBJECT Fdo() const
    {
        PDRIVER_OBJECT driver = machine.FunctionDriver();
        return driver != nullptr ? driver->DeviceObject : nullptr;
    }
    qhda::AudioAdapter* Adapter() const
    {
        PDEVICE_OBJECT fdo = Fdo();
        return fdo != nullptr ? qhda::ExtensionOf(fdo)->adapter : nullptr;
    }
    qhda::TestCodecModel* Model() const { return static_cast<qhda::TestCodecModel*>(Adapter()->Model()); }
    std::string Problem() { return machine.Io().Node(machine.FunctionNode())->problem; }
    sim::DeviceNodeState State() { return machine.Io().Node(machine.FunctionNode())->state; }
    // Every record the event chain passed, as its sender sent it.
    EventRecorder& Events() { return machine.Ctx().Service<EventRecorder>(); }
    std::optional<sim::RegistryValue> Value(std::u16string_view subPath, std::u16string_view name)
    {
        return machine.Registry().GetValue(KeyPath(subPath), name);
    }
    LONGLONG Now() { return LONGLONG(KeQueryInterruptTime()); }

    sim::Machine machine;
    bool booted = false;
};

// Removes the device and shuts the machine down; true when the pool has nothing left.
inline ::testing::AssertionResult RemovesCleanly(AdapterMachine& m)
{
    return sim::RemovesCleanly(m.machine);
}

}  // namespace atest
