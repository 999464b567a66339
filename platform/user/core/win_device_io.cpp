#include "user/core/win_device_io.h"

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "sim/context.h"
#include "user/core/file_open_route.h"
#include "user/core/process_table.h"
#include "user/core/serial_ports.h"
#include "user/core/win_process.h"

namespace {

// "\\.\X" and "\\?\X" are the global names "\GLOBAL??\X", except "\\?\C:\...", the long form of a file path.
bool NamesDevice(std::u16string_view path)
{
    if (path.size() < 5 || path.substr(0, 2) != u"\\\\" || (path[2] != u'.' && path[2] != u'?') || path[3] != u'\\') {
        return false;
    }
    return !(path[2] == u'?' && path.size() >= 6 && path[5] == u':');
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    sim::Process& process = sim::RequireProcess("CreateFileW");
    if (!lpFileName) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view path(lpFileName, sim::WideLength(lpFileName));
    if (!NamesDevice(path)) {
        const sim::FileOpenRoute* route = process.Machine().FindService<sim::FileOpenRoute>();
        const sim::FileOpenRoute::Opener opener = route ? route->Get() : nullptr;
        if (path.empty() || !opener) {
            sim::FailWithError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return opener(process, { .path = path, .access = dwDesiredAccess, .share = dwShareMode,
                                 .disposition = dwCreationDisposition, .flagsAndAttributes = dwFlagsAndAttributes,
                                 .securityDescriptor = lpSecurityAttributes ? lpSecurityAttributes->lpSecurityDescriptor
                                                                            : nullptr });
    }
    sim::Context& ctx = process.Machine();
    if (sim::SerialPorts* ports = ctx.FindService<sim::SerialPorts>()) {
        if (std::optional<HANDLE> port = ports->Open(process, path.substr(4))) {
            return *port;
        }
    }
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
