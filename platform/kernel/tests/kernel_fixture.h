#pragma once
// A machine with the test's thread attached at PASSIVE_LEVEL, and helpers to start system threads that
// run a lambda.
#include <functional>
#include <memory>

#include "kernel/wdm.h"
#include "sim/context.h"
#include "sim/testing.h"

namespace ktest {

inline LARGE_INTEGER Relative(sim::Duration d)
{
    LARGE_INTEGER value;
    value.QuadPart = -d.ticks;
    return value;
}

inline sim::Duration Elapsed(sim::Context& ctx, sim::Ticks since) { return { ctx.Scheduler().Now() - since }; }

// Starts a system thread running `body`; returns its handle.
inline HANDLE StartThread(std::function<void()> body)
{
    auto* heap = new std::function<void()>(std::move(body));
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(
        &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
        [](PVOID context) {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(context));
            (*owned)();
        },
        heap);
    if (!NT_SUCCESS(status)) {
        delete heap;
        return nullptr;
    }
    return handle;
}

// Waits for the thread behind `handle` to end and closes the handle.
inline NTSTATUS JoinThread(HANDLE handle)
{
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(object);
    ZwClose(handle);
    return status;
}

struct Machine {
    explicit Machine(sim::ContextOptions options = {}) : ctx(options), test(ctx) {}
    sim::Context ctx;
    sim::AttachThread test;
};

}  // namespace ktest
