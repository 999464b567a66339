#include "machine/qhda64_boot.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "adapter/driver_entry.h"
#include "adapter/driver_state.h"
#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "portcls/portcls_machine.h"
#include "adapter/audio_adapter.h"
#include "effects/effect_module.h"
#include "engine/chain_builder.h"
#include "engine/effect_creators.h"
#include "engine/stream_engine.h"
#include "private_interfaces.h"

namespace qhda {
namespace {

NTSTATUS DriverEntryWithoutEffects(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        SetEffectCreatorOverride(driver, &kNoEffectCreators);
    }
    return status;
}

}  // namespace

void UseQhda64(sim::MachineConfig& config) { config.function.service = u"QHDA64"; }

void AddQhda64Module(sim::Machine& machine, bool effects)
{
    machine.Catalog().AddDriver(u"QHDA64.sys", effects ? DriverEntry : DriverEntryWithoutEffects);
}

void PrintGlobalLink(sim::Machine& machine)
{
    const std::u16string link = sim::IoManager::CanonicalLinkName(kGlobalLinkName);
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status =
        machine.Io().Open(link + u"\\" + kIntAzAudPrivateReference, GENERIC_READ | GENERIC_WRITE, KernelMode, &file);
    std::printf("global link: %s %s\n", sim::ToUtf8(link).c_str(),
                NT_SUCCESS(status) ? "opens the private interface" : "does not open");
    if (NT_SUCCESS(status)) {
        machine.Io().Close(file);
    }
}

void PrintEffectChains(sim::Machine& machine)
{
    PDRIVER_OBJECT driver = machine.FunctionDriver();
    PDEVICE_OBJECT fdo = driver != nullptr ? driver->DeviceObject : nullptr;
    AudioAdapter* adapter = fdo != nullptr ? ExtensionOf(fdo)->adapter : nullptr;
    StreamEngine* engine = adapter != nullptr ? adapter->Engine() : nullptr;
    if (engine == nullptr) {
        std::printf("effect chains: no stream engine\n");
        return;
    }
    ChainModule modules[size_t(EffectClass::Count) + 1] {};
    const ULONG count = std::min<ULONG>(ChainBuilder::ListModules(engine, modules, ULONG(std::size(modules))),
                                        ULONG(std::size(modules)));
    constexpr const char* kChainNames[kEffectChainCount] = { "render", "capture", "second render" };
    std::printf("effect chains:\n");
    for (ULONG chain = 0; chain < kEffectChainCount; ++chain) {
        std::printf("  %s:", kChainNames[chain]);
        bool any = false;
        for (const EffectModule* m = engine->ChainHead(chain); m != nullptr; m = m->Next) {
            for (ULONG i = 0; i < count; ++i) {
                if (modules[i].module == m) {
                    std::printf("%s %s (%s%s)", any ? "," : "", modules[i].role, ClassInfo(modules[i].id).name,
                                const_cast<EffectModule*>(m)->IsEnabled() == 1 ? "" : ", disabled");
                    any = true;
                }
            }
        }
        std::printf("%s\n", any ? "" : " empty");
    }
    bool missing = false;
    for (ULONG i = 0; i < count; ++i) {
        if (modules[i].module == nullptr) {
            std::printf("%s %s (%s)", missing ? "," : "  not created:", modules[i].role, ClassInfo(modules[i].id).name);
            missing = true;
        }
    }
    if (missing) {
        std::printf("\n");
    }
}

void PrintAudioFilters(sim::Machine& machine)
{
    sim::PortClsMachine& portcls = machine.Ctx().Service<sim::PortClsMachine>();
    for (PDEVICE_OBJECT device : portcls.Devices()) {
        sim::PortClsDevice* entry = portcls.FindDevice(device);
        if (entry == nullptr || entry->subdevices == nullptr) {
            continue;
        }
        const sim::SubdeviceTable& table = *entry->subdevices;
        const std::vector<sim::SubdeviceEntry> subdevices = table.Subdevices();
        std::printf("audio filters: %zu\n", subdevices.size());
        for (const sim::SubdeviceEntry& subdevice : subdevices) {
            std::printf("  %s\n", sim::ToUtf8(subdevice.name).c_str());
        }
        const std::vector<sim::PhysicalConnectionEntry> connections = table.Connections();
        std::printf("physical connections: %zu\n", connections.size());
        for (const sim::PhysicalConnectionEntry& c : connections) {
            std::printf("  %s pin %u -> %s pin %u\n", sim::ToUtf8(table.NameOf(c.from)).c_str(), c.fromPin,
                        sim::ToUtf8(table.NameOf(c.to)).c_str(), c.toPin);
        }
    }
}

}  // namespace qhda
