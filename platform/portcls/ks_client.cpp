#include "portcls/ks_client.h"

#include <cstring>
#include <string>

#include "base/guid.h"
#include "kernel/io_manager.h"
#include "kernel/ke_irql.h"
#include "kernel/ob_object.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"

namespace {

std::u16string PinNamePrefix() { return sim::FormatGuid(KSNAME_Pin) + u"\\"; }

}  // namespace

NTSTATUS KsCreatePin(HANDLE FilterHandle, PKSPIN_CONNECT Connect, ACCESS_MASK DesiredAccess,
                     PHANDLE ConnectionHandle)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "KsCreatePin");
    sim::Context& ctx = sim::RequireContext("KsCreatePin");
    if (Connect == nullptr || ConnectionHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *ConnectionHandle = nullptr;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(FilterHandle, 0, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(Connect + 1);
    const size_t bytes = sizeof(KSPIN_CONNECT) + format->FormatSize;
    std::u16string name = PinNamePrefix();
    const size_t start = name.size();
    name.resize(start + (bytes + 1) / 2, u'\0');
    std::memcpy(name.data() + start, Connect, bytes);
    status = ctx.Service<sim::IoManager>().OpenKernelHandle(name, static_cast<PFILE_OBJECT>(object), DesiredAccess,
                                                            ConnectionHandle);
    ObDereferenceObject(object);
    return status;
}

NTSTATUS KsSynchronousIoControlDevice(PFILE_OBJECT FileObject, KPROCESSOR_MODE RequestorMode, ULONG IoControl,
                                      PVOID InBuffer, ULONG InSize, PVOID OutBuffer, ULONG OutSize,
                                      PULONG BytesReturned)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "KsSynchronousIoControlDevice");
    sim::Context& ctx = sim::RequireContext("KsSynchronousIoControlDevice");
    if (FileObject == nullptr || BytesReturned == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    sim::IoResult result =
        ctx.Service<sim::IoManager>().DeviceControl(FileObject, IoControl, InBuffer, InSize, OutBuffer, OutSize, RequestorMode);
    *BytesReturned = ULONG(result.information);
    return result.status;
}

namespace sim {

bool ReadPinCreateName(const UNICODE_STRING& fileName, std::vector<BYTE>* request)
{
    const std::u16string prefix = PinNamePrefix();
    const size_t chars = fileName.Length / sizeof(WCHAR);
    if (fileName.Buffer == nullptr || chars <= prefix.size() ||
        std::u16string_view(fileName.Buffer, prefix.size()) != prefix) {
        return false;
    }
    const size_t bytes = (chars - prefix.size()) * sizeof(WCHAR);
    const auto* start = reinterpret_cast<const BYTE*>(fileName.Buffer + prefix.size());
    request->assign(start, start + bytes);
    return true;
}

}  // namespace sim
