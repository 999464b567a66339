#include "machine/qhda64_boot.h"

#include <cstdio>

#include "adapter/driver_entry.h"
#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "portcls/portcls_machine.h"
#include "private_interfaces.h"

namespace qhda {

void UseQhda64(sim::MachineConfig& config) { config.function.service = u"QHDA64"; }

void AddQhda64Module(sim::Machine& machine) { machine.Catalog().AddDriver(u"QHDA64.sys", DriverEntry); }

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
