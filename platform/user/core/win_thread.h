#pragma once
// Threads of the calling process.
#include "user/core/win_types.h"

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
DWORD ResumeThread(HANDLE hThread);  // the previous suspend count, or (DWORD)-1
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;
// The calling process's pseudo handle ((HANDLE)-1), which only names it.
HANDLE GetCurrentProcess();
// A second handle of the calling process on the object a handle of its own refers to (both process handles
// must be GetCurrentProcess(): ERROR_NOT_SUPPORTED otherwise). A copy of a named object's handle holds the
// object but not its name.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
