#include "user/core/win_device_io.h"

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    sim::Process& process = sim::RequireProcess("CreateFileW");
    if (!lpFileName) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view path(lpFileName, sim::WideLength(lpFileName));
    // "\\.\X" and "\\?\X" are the global names "\GLOBAL??\X". Other paths belong to the file system,
    // which is not part of this machine yet.
    if (path.size() < 5 || path.substr(0, 2) != u"\\\\" || (path[2] != u'.' && path[2] != u'?') || path[3] != u'\\') {
        sim::FailWithError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    sim::Context& ctx = process.Machine();
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = ctx.Service<sim::IoManager>().Open(u"\\GLOBAL??\\" + std::u16string(path.substr(4)),
                                                          dwDesiredAccess, UserMode, &file);
    if (!NT_SUCCESS(status)) {
        sim::FailWithStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    sim::Object* object = ctx.Handles().FromBody(file);
    HANDLE handle = process.Handles().Insert(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    sim::Process& process = sim::RequireProcess("DeviceIoControl");
    sim::Context& ctx = process.Machine();
    NTSTATUS status;
    sim::Object* object = process.Handles().Reference(hDevice, sim::ObjectType::File, &status);
    if (!object) {
        return sim::FailWithStatus(status);
    }
    sim::IoResult result = ctx.Service<sim::IoManager>().DeviceControl(
        static_cast<PFILE_OBJECT>(object->Body()), dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
        nOutBufferSize, UserMode);
    ctx.Handles().Release(object);
    if (lpBytesReturned) {
        *lpBytesReturned = DWORD(result.information);
    }
    if (lpOverlapped) {
        lpOverlapped->Internal = ULONG_PTR(ULONG(result.status));
        lpOverlapped->InternalHigh = result.information;
    }
    if (!NT_SUCCESS(result.status)) {
        return sim::FailWithStatus(result.status);
    }
    return TRUE;
}
