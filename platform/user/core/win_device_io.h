#pragma once
// Device access from a program: CreateFileW on "\\.\NAME" (a symbolic link) or on a device-interface path
// "\\?\...#{class}\reference" reaches the driver as IRP_MJ_CREATE with the rest of the path after the device
// as the file name; any other path ("C:\...", relative, "\\?\C:\...") is a file of the machine's file
// system (user/core/file_open_route.h; the file calls are in user/files/win_file_io.h). DeviceIoControl is
// IRP_MJ_DEVICE_CONTROL with the buffer rules of the code's method; CloseHandle sends IRP_MJ_CLEANUP and
// IRP_MJ_CLOSE. Requests complete before the call returns.
#include "user/core/win_types.h"

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// A warning status (STATUS_BUFFER_OVERFLOW) fails the call with its error (ERROR_MORE_DATA) and still
// reports the bytes the driver returned in *lpBytesReturned.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
