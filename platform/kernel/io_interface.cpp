#include "kernel/io_interface.h"

#include <cstring>

#include "base/wide_string.h"
#include "kernel/ex_pool.h"
#include "kernel/io_manager.h"
#include "kernel/io_rtl_string.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace {
constexpr ULONG kInterfaceListTag = PoolTag("IoIf");
sim::IoManager& Io(const char* service) { return sim::RequireContext(service).Service<sim::IoManager>(); }
std::u16string_view NameOf(PCUNICODE_STRING s) { return s ? sim::View(*s) : std::u16string_view(); }
}  // namespace

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    sim::Context& ctx = sim::RequireContext("IoRegisterDeviceInterface");
    if (!InterfaceClassGuid || !SymbolicLinkName) {
        ctx.Verifier().Fail(sim::Rule::InvalidParameter, "IoRegisterDeviceInterface without a class or a link name");
    }
    *SymbolicLinkName = {};
    std::u16string link;
    NTSTATUS status = ctx.Service<sim::IoManager>().RegisterInterface(PhysicalDeviceObject, *InterfaceClassGuid,
                                                                      NameOf(ReferenceString), &link);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return sim::AllocateUnicodeString(link, SymbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    return Io("IoSetDeviceInterfaceState").SetInterfaceState(NameOf(SymbolicLinkName), Enable != FALSE);
}

NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceInterfaces");
    sim::IoManager& io = Io("IoGetDeviceInterfaces");
    *SymbolicLinkList = nullptr;
    if (auto status = sim::RequireContext("IoGetDeviceInterfaces")
                          .Faults()
                          .ShouldFail("io.get_interfaces", sim::FormatGuidUtf8(*InterfaceClassGuid), STATUS_INVALID_DEVICE_REQUEST)) {
        return *status;
    }
    const ULONG node = PhysicalDeviceObject ? io.NodeOfDevice(PhysicalDeviceObject) : 0;
    std::u16string list;
    for (const sim::DeviceInterface& i : io.Interfaces()) {
        if (i.classGuid == *InterfaceClassGuid && (node == 0 || i.node == node) &&
            (i.enabled || (Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE))) {
            list += i.linkName;
            list += u'\0';
        }
    }
    list += u'\0';
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, list.size() * sizeof(WCHAR), kInterfaceListTag));
    if (!buffer) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
    *SymbolicLinkList = buffer;
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
    if (NameOf(SymbolicLinkName).empty() || NameOf(DeviceName).empty()) {
        return STATUS_INVALID_PARAMETER;
    }
    return Io("IoCreateSymbolicLink").CreateSymbolicLink(NameOf(SymbolicLinkName), NameOf(DeviceName));
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
    return Io("IoDeleteSymbolicLink").DeleteSymbolicLink(NameOf(SymbolicLinkName));
}
