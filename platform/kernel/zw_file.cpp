#include "kernel/zw_file.h"

#include "kernel/io_manager.h"
#include "kernel/ke_irql.h"
#include "kernel/object_name.h"
#include "sim/context.h"

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG CreateDisposition, ULONG,
                      PVOID, ULONG)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateFile");
    sim::Context& ctx = sim::RequireContext("ZwCreateFile");
    if (FileHandle == nullptr || IoStatusBlock == nullptr || ObjectAttributes == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *FileHandle = nullptr;
    if (CreateDisposition != FILE_OPEN || !(ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE)) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::u16string name = sim::ObjectName(ObjectAttributes);
    if (name.empty()) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (auto status = ctx.Faults().ShouldFail("zw.createfile", sim::Narrow(name), STATUS_OBJECT_NAME_NOT_FOUND)) {
        IoStatusBlock->Status = *status;
        return *status;
    }
    NTSTATUS status = ctx.Service<sim::IoManager>().OpenKernelHandle(name, nullptr, DesiredAccess, FileHandle);
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = NT_SUCCESS(status) ? 1 : 0;   // FILE_OPENED
    return status;
}
