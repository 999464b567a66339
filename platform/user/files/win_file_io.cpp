#include "user/files/win_file_io.h"

#include <string>

#include "kernel/dispatcher.h"
#include "user/core/process_table.h"
#include "user/core/win_device_io.h"
#include "user/core/win_process.h"
#include "user/files/file_handle.h"

namespace {

BOOL Succeed()
{
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The handle's open file, or null with the last error set.
struct FileCall {
    FileCall(const char* call, HANDLE handle) : ref(sim::RequireProcess(call), handle)
    {
        if (!ref) {
            sim::FailWithError(ref.Error());
        }
    }
    explicit operator bool() const { return bool(ref); }
    sim::OpenFile* operator->() const { return &ref->File(); }
    sim::OpenFile& File() const { return ref->File(); }
    sim::FileHandleRef ref;
};

FILETIME ToFileTime(sim::Ticks ticks)
{
    const ULONGLONG value = ULONGLONG(sim::kSystemTimeAtBoot + ticks);
    return { .dwLowDateTime = DWORD(value), .dwHighDateTime = DWORD(value >> 32) };
}

// Null for a missing time or one of zero, which leave the file's time as it is.
const sim::Ticks* FromFileTime(const FILETIME* time, sim::Ticks* storage)
{
    if (!time || (time->dwLowDateTime == 0 && time->dwHighDateTime == 0)) {
        return nullptr;
    }
    const ULONGLONG value = (ULONGLONG(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    *storage = sim::Ticks(value) - sim::kSystemTimeAtBoot;
    return storage;
}

// The position a move would reach, for the 32-bit form's range check before anything moves.
DWORD Target(sim::OpenFile& file, LONGLONG distance, DWORD method, LONGLONG* target)
{
    switch (method) {
    case FILE_BEGIN: *target = distance; break;
    case FILE_CURRENT: *target = LONGLONG(file.Position()) + distance; break;
    case FILE_END: *target = LONGLONG(file.Size()) + distance; break;
    default: return ERROR_INVALID_PARAMETER;
    }
    return *target < 0 ? ERROR_NEGATIVE_SEEK : ERROR_SUCCESS;
}

} // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    if (!lpFileName) {
        sim::RequireProcess("CreateFileA");
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string path;
    for (const char* p = lpFileName; *p; ++p) {
        path.push_back(WCHAR(static_cast<unsigned char>(*p)));
    }
    return CreateFileW(path.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead) {
        *lpNumberOfBytesRead = 0;
    }
    FileCall file("ReadFile", hFile);
    if (!file) {
        return FALSE;
    }
    if (lpOverlapped) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    if (!lpBuffer && nNumberOfBytesToRead > 0) {
        return sim::FailWithError(ERROR_NOACCESS);
    }
    DWORD read = 0;
    if (DWORD error = file->Read({ static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead }, &read); error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    if (lpNumberOfBytesRead) {
        *lpNumberOfBytesRead = read;
    }
    return Succeed();
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten) {
        *lpNumberOfBytesWritten = 0;
    }
    FileCall file("WriteFile", hFile);
    if (!file) {
        return FALSE;
    }
    if (lpOverlapped) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    if (!file->CanWrite()) {
        return sim::FailWithError(ERROR_ACCESS_DENIED);
    }
    if (nNumberOfBytesToWrite == 0) {
        return Succeed();
    }
    if (!lpBuffer) {
        return sim::FailWithError(ERROR_NOACCESS);
    }
    DWORD written = 0;
    if (DWORD error = file->Write({ static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite }, &written);
        error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    if (lpNumberOfBytesWritten) {
        *lpNumberOfBytesWritten = written;
    }
    return Succeed();
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    FileCall file("SetFilePointer", hFile);
    if (!file) {
        return INVALID_SET_FILE_POINTER;
    }
    const LONGLONG distance =
        lpDistanceToMoveHigh
            ? LONGLONG((ULONGLONG(ULONG(*lpDistanceToMoveHigh)) << 32) | ULONG(lDistanceToMove))
            : LONGLONG(lDistanceToMove);
    LONGLONG target = 0;
    DWORD error = Target(file.File(), distance, dwMoveMethod, &target);
    if (error == ERROR_SUCCESS && !lpDistanceToMoveHigh && target > LONGLONG(0xFFFFFFFF)) {
        error = ERROR_INVALID_PARAMETER;
    }
    ULONGLONG position = 0;
    if (error == ERROR_SUCCESS) {
        error = file->Seek(target, FILE_BEGIN, &position);
    }
    if (error != ERROR_SUCCESS) {
        sim::FailWithError(error);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = LONG(position >> 32);
    }
    Succeed();
    return DWORD(position);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod)
{
    FileCall file("SetFilePointerEx", hFile);
    if (!file) {
        return FALSE;
    }
    ULONGLONG position = 0;
    if (DWORD error = file->Seek(liDistanceToMove.QuadPart, dwMoveMethod, &position); error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    if (lpNewFilePointer) {
        lpNewFilePointer->QuadPart = LONGLONG(position);
    }
    return Succeed();
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    FileCall file("GetFileSize", hFile);
    if (!file) {
        return INVALID_FILE_SIZE;
    }
    const ULONGLONG size = file->Size();
    if (lpFileSizeHigh) {
        *lpFileSizeHigh = DWORD(size >> 32);
    }
    Succeed();
    return DWORD(size);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    FileCall file("GetFileSizeEx", hFile);
    if (!file) {
        return FALSE;
    }
    if (!lpFileSize) {
        return sim::FailWithError(ERROR_NOACCESS);
    }
    lpFileSize->QuadPart = LONGLONG(file->Size());
    return Succeed();
}

BOOL SetEndOfFile(HANDLE hFile)
{
    FileCall file("SetEndOfFile", hFile);
    if (!file) {
        return FALSE;
    }
    if (DWORD error = file->SetEnd(); error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    return Succeed();
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    FileCall file("FlushFileBuffers", hFile);
    if (!file) {
        return FALSE;
    }
    return file->CanWrite() ? Succeed() : sim::FailWithError(ERROR_ACCESS_DENIED);
}

BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime)
{
    FileCall file("GetFileTime", hFile);
    if (!file) {
        return FALSE;
    }
    sim::OpenFile::Times times;
    if (DWORD error = file->GetTimes(&times); error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    if (lpCreationTime) {
        *lpCreationTime = ToFileTime(times.created);
    }
    if (lpLastAccessTime) {
        *lpLastAccessTime = ToFileTime(times.lastAccess);
    }
    if (lpLastWriteTime) {
        *lpLastWriteTime = ToFileTime(times.lastWrite);
    }
    return Succeed();
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime)
{
    FileCall file("SetFileTime", hFile);
    if (!file) {
        return FALSE;
    }
    sim::Ticks created = 0, lastAccess = 0, lastWrite = 0;
    if (DWORD error = file->SetTimes(FromFileTime(lpCreationTime, &created), FromFileTime(lpLastAccessTime, &lastAccess),
                                     FromFileTime(lpLastWriteTime, &lastWrite));
        error != ERROR_SUCCESS) {
        return sim::FailWithError(error);
    }
    return Succeed();
}
