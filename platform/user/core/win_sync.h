#pragma once
// Events, mutexes and waits on the machine's virtual clock. Named objects follow sim::NamedObjects; a wait
// on a closed or invalid handle fails at once with WAIT_FAILED and ERROR_INVALID_HANDLE.
#include "user/core/win_types.h"

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// An existing name opens that mutex with ERROR_ALREADY_EXISTS (bInitialOwner is then ignored).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);  // ERROR_NOT_OWNER unless the caller owns it

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();  // milliseconds since the machine booted, wrapping at 2^32

// Any handle of the process: a file gets its cleanup and close requests, a key is closed.
BOOL CloseHandle(HANDLE hObject);
