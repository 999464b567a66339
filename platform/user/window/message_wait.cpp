// MsgWaitForMultipleObjectsEx: a wait on the process's objects that also returns for the thread's messages
// and serves messages sent to the thread meanwhile, on the virtual clock.
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/ke_types.h"
#include "sim/context.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

constexpr DWORD kMaximumWaitObjects = 64;

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags)
{
    sim::Process& process = sim::RequireProcess("MsgWaitForMultipleObjectsEx");
    sim::Thread& self = sim::RequireThread("MsgWaitForMultipleObjectsEx");
    if (count > kMaximumWaitObjects - 1 || (count && !handles)) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<sim::Object*> objects;
    std::vector<DISPATCHER_HEADER*> headers;
    auto release = [&] {
        for (sim::Object* o : objects) {
            process.Machine().Handles().Release(o);
        }
    };
    for (DWORD i = 0; i < count; ++i) {
        NTSTATUS status = 0;
        sim::Object* object = process.Handles().Reference(handles[i], std::nullopt, &status);
        if (!object) {
            release();
            sim::FailWithError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(object);
        auto* header = static_cast<DISPATCHER_HEADER*>(object->Body());
        if (object->Type() == sim::ObjectType::Thread) {
            header = &sim::KernelThread(*static_cast<sim::Thread*>(object))->Header;
        }
        if (object->Type() == sim::ObjectType::File || object->Type() == sim::ObjectType::Key ||
            !sim::IsDispatcherObject(*header)) {
            release();
            sim::FailWithError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        headers.push_back(header);
    }
    KTHREAD* me = sim::KernelThread(self);
    const bool all = (flags & MWMO_WAITALL) != 0;
    DWORD signalled = WAIT_TIMEOUT;
    bool ending = false;
    auto ready = [&] {
        if (process.Ending()) {
            ending = true;
            return true;
        }
        if (headers.empty()) {
            return false;
        }
        if (all) {
            for (DISPATCHER_HEADER* h : headers) {
                if (!sim::IsSignaledFor(*h, me)) {
                    return false;
                }
            }
            for (DISPATCHER_HEADER* h : headers) {
                sim::ConsumeSignal(*h, me);
            }
            signalled = WAIT_OBJECT_0;
            return true;
        }
        for (size_t i = 0; i < headers.size(); ++i) {
            if (sim::IsSignaledFor(*headers[i], me)) {
                sim::ConsumeSignal(*headers[i], me);
                signalled = WAIT_OBJECT_0 + DWORD(i);
                return true;
            }
        }
        return false;
    };
    sim::WindowManager& wm = process.Machine().Service<sim::WindowManager>();
    const sim::Ticks deadline = milliseconds == INFINITE
                                    ? sim::kNever
                                    : process.Machine().Scheduler().Now() + sim::Milliseconds(milliseconds).ticks;
    const int outcome = wm.WaitWithMessages(ready, wakeMask, deadline, "MsgWaitForMultipleObjectsEx");
    release();
    if (ending) {
        throw sim::ProcessExit { process.ExitCode() };
    }
    switch (outcome) {
    case 0: return signalled;
    case 1: return WAIT_OBJECT_0 + count;
    default: return WAIT_TIMEOUT;
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask)
{
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
