#pragma once
// The machine's DPC queues: one per simulated processor, each served by its own DPC thread that runs the
// routines at DISPATCH_LEVEL, so DPCs run concurrently with other threads and with each other. Queue state
// is guarded by the scheduler's lock (a DPC thread with work is runnable, so the clock waits for it).
#include <deque>
#include <vector>

#include "kernel/ke_types.h"

namespace sim {

class Context;
class Thread;

class DpcEngine {
public:
    explicit DpcEngine(Context& context);
    ~DpcEngine();
    DpcEngine(const DpcEngine&) = delete;
    DpcEngine& operator=(const DpcEngine&) = delete;

    // Queues `dpc` on its target processor (or `processor`); false if it was already queued.
    bool InsertLocked(PKDPC dpc, PVOID argument1, PVOID argument2, ULONG processor);
    bool RemoveLocked(PKDPC dpc);
    // Blocks the calling thread until no DPC is queued or running.
    void Flush(Thread& self);
    // A queued DPC inside [begin, begin + size), or null.
    const void* QueuedDpcInLocked(const void* begin, size_t size) const;
    uint64_t RunCount() const;  // DPC routines run so far

private:
    struct Processor {
        std::deque<PKDPC> queue;
        PKDPC running = nullptr;
        Thread* thread = nullptr;
    };
    void Serve(ULONG index);
    bool IdleLocked() const;

    Context& m_context;
    std::vector<Processor> m_processors;
    uint64_t m_runs = 0;
};

}  // namespace sim
