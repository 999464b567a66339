#include "user/core/win_thread.h"

#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    sim::Process& process = sim::RequireProcess("CreateThread");
    if (!lpStartAddress) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    sim::Thread* thread = process.CreateThread([lpStartAddress, lpParameter] { return lpStartAddress(lpParameter); },
                                               (dwCreationFlags & CREATE_SUSPENDED) != 0);
    if (!thread) {
        sim::FailWithError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId) {
        *lpThreadId = DWORD(thread->Id() * 4);
    }
    return process.Handles().Insert(thread);
}

namespace {
sim::Thread* ThreadOf(sim::Process& process, HANDLE handle, NTSTATUS* status, sim::Object** object)
{
    *object = process.Handles().Reference(handle, sim::ObjectType::Thread, status);
    return static_cast<sim::Thread*>(*object);
}
}  // namespace

DWORD ResumeThread(HANDLE hThread)
{
    sim::Process& process = sim::RequireProcess("ResumeThread");
    NTSTATUS status;
    sim::Object* object = nullptr;
    sim::Thread* thread = ThreadOf(process, hThread, &status, &object);
    if (!thread) {
        sim::FailWithStatus(status);
        return DWORD(-1);
    }
    LONG previous = process.Resume(*thread);
    process.Machine().Handles().Release(object);
    if (previous < 0) {
        sim::FailWithError(ERROR_INVALID_HANDLE);
        return DWORD(-1);
    }
    return DWORD(previous);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    sim::Process& process = sim::RequireProcess("GetExitCodeThread");
    NTSTATUS status;
    sim::Object* object = nullptr;
    sim::Thread* thread = ThreadOf(process, hThread, &status, &object);
    if (!thread) {
        return sim::FailWithStatus(status);
    }
    if (!lpExitCode) {
        process.Machine().Handles().Release(object);
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    *lpExitCode = process.ThreadExitCode(*thread);
    process.Machine().Handles().Release(object);
    return TRUE;
}

HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(LONG_PTR(-1));
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL, DWORD dwOptions)
{
    sim::Process& process = sim::RequireProcess("DuplicateHandle");
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
        return sim::FailWithError(ERROR_NOT_SUPPORTED);
    }
    if (!lpTargetHandle) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    NTSTATUS status = STATUS_SUCCESS;
    sim::Object* object = process.Handles().Reference(hSourceHandle, std::nullopt, &status);
    if (!object) {
        return sim::FailWithStatus(status);
    }
    const ACCESS_MASK access = (dwOptions & DUPLICATE_SAME_ACCESS) ? sim::ProcessHandles::kAllAccess : dwDesiredAccess;
    *lpTargetHandle = process.Handles().Insert(object, {}, access);
    process.Machine().Handles().Release(object);
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) {
        CloseHandle(hSourceHandle);
    }
    return TRUE;
}
