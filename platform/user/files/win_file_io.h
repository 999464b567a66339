#pragma once
// The Win32 calls on file handles (CreateFileW in user/core/win_device_io.h opens them; CloseHandle closes
// them). I/O is synchronous: a call has moved its bytes when it returns, and an OVERLAPPED is refused with
// ERROR_INVALID_PARAMETER. A device handle gives ERROR_INVALID_FUNCTION, any other handle
// ERROR_INVALID_HANDLE. Rights are checked as Windows checks them: ReadFile needs read access, WriteFile,
// SetEndOfFile and FlushFileBuffers write access (ERROR_ACCESS_DENIED). Times are FILETIMEs on the
// virtual clock.
#include "base/types.h"
#include "user/core/win_types.h"
#include "user/files/file_constants.h"

// The path in the system code page, taken as Latin-1; device paths work as with CreateFileW.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// A read at or past the end succeeds with 0 bytes; a write past the end fills the gap with zeros; a write
// of 0 bytes changes nothing.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// Without lpDistanceToMoveHigh the distance is a signed 32-bit value and a position past 4 GB fails with
// ERROR_INVALID_PARAMETER; with it, the two make one signed 64-bit distance. Failure returns
// INVALID_SET_FILE_POINTER (before the start: ERROR_NEGATIVE_SEEK); success sets the last error to 0, so a
// position whose low part is 0xFFFFFFFF can be told from a failure.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
// INVALID_FILE_SIZE on failure; success sets the last error to 0 (as SetFilePointer).
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);             // truncates or extends the file to the file pointer
BOOL FlushFileBuffers(HANDLE hFile);         // the file system holds no buffers: checks the handle only

// Need FILE_READ_ATTRIBUTES (GetFileTime) or FILE_WRITE_ATTRIBUTES (SetFileTime); a null time, or one of
// zero, is left as it is.
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime);
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
