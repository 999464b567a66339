#pragma once
// Events, mutexes and waits on the machine's virtual clock. Named objects follow sim::NamedObjects; a wait
// on a closed or invalid handle fails at once with WAIT_FAILED and ERROR_INVALID_HANDLE.
#include <atomic>

#include "user/core/win_types.h"

namespace sim {
class Scheduler;
}

// A lock of one process's threads, owned recursively. A thread that waits for it blocks on the machine's
// scheduler like any other wait, so the clock moves on while the owner waits for a driver or a timer.
struct CRITICAL_SECTION {
    std::atomic<const void*> Owner { nullptr };  // the owning thread's tag
    LONG RecursionCount = 0;                     // touched by the owner only
    std::atomic<sim::Scheduler*> Waiters { nullptr };   // where a waiter blocked, to be woken on leave
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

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

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);   // only the owner; the last leave frees it
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Any handle of the process: a file gets its cleanup and close requests, a key is closed.
BOOL CloseHandle(HANDLE hObject);
