#include "machine/qhda64_boot.h"

#include <cstdio>

#include "adapter/driver_entry.h"
#include "adapter/driver_state.h"
#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "portcls/portcls_machine.h"
#include "engine/effect_creators.h"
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
