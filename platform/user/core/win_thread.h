#pragma once
// Threads of the calling process.
#include "user/core/win_types.h"

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
DWORD ResumeThread(HANDLE hThread);  // the previous suspend count, or (DWORD)-1
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
