#include "machine/qhda64_boot.h"

#include <cstdio>

#include "adapter/driver_entry.h"
#include "base/wide_string.h"
#include "kernel/io_manager.h"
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

}  // namespace qhda
