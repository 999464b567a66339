#include "kernel/dpc_engine.h"

#include <string>

#include "kernel/dispatcher.h"
#include "sim/context.h"

namespace sim {

DpcEngine::DpcEngine(Context& context) : m_context(context), m_processors(context.Scheduler().ProcessorCount())
{
    for (ULONG i = 0; i < m_processors.size(); ++i) {
        Thread* thread = context.Scheduler().CreateThread("dpc" + std::to_string(i), ThreadKind::Dpc, i);
        if (!thread) {
            break;
        }
        {
            auto lock = context.Scheduler().Lock();
            m_processors[i].thread = thread;
        }
        thread->Start([this, i] { Serve(i); });
    }
}

DpcEngine::~DpcEngine() = default;  // the DPC threads end with the machine's threads, before services go

bool DpcEngine::InsertLocked(PKDPC dpc, PVOID argument1, PVOID argument2, ULONG processor)
{
    if (dpc->DpcData) {
        return false;
    }
    ULONG target = (dpc->TargetSet ? dpc->Number : processor) % ULONG(m_processors.size());
    Processor& p = m_processors[target];
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    dpc->DpcData = &p;
    if (dpc->Importance == HighImportance) {
        p.queue.push_front(dpc);
    } else {
        p.queue.push_back(dpc);
    }
    m_context.Scheduler().ReevaluateLocked();
    return true;
}

bool DpcEngine::RemoveLocked(PKDPC dpc)
{
    if (!dpc->DpcData) {
        return false;
    }
    auto& queue = static_cast<Processor*>(dpc->DpcData)->queue;
    std::erase(queue, dpc);
    dpc->DpcData = nullptr;
    m_context.Scheduler().ReevaluateLocked();
    return true;
}

bool DpcEngine::IdleLocked() const
{
    for (const Processor& p : m_processors) {
        if (!p.queue.empty() || p.running) {
            return false;
        }
    }
    return true;
}

void DpcEngine::Flush(Thread& self)
{
    auto lock = m_context.Scheduler().Lock();
    m_context.Scheduler().Block(lock, self, [this] { return IdleLocked(); }, kNever, "flush DPCs");
}

const void* DpcEngine::QueuedDpcInLocked(const void* begin, size_t size) const
{
    auto* first = static_cast<const unsigned char*>(begin);
    for (const Processor& p : m_processors) {
        for (PKDPC dpc : p.queue) {
            auto* d = reinterpret_cast<const unsigned char*>(dpc);
            if (d >= first && d < first + size) {
                return dpc;
            }
        }
    }
    return nullptr;
}

uint64_t DpcEngine::RunCount() const
{
    auto lock = m_context.Scheduler().Lock();
    return m_runs;
}

void DpcEngine::Serve(ULONG index)
{
    Scheduler& scheduler = m_context.Scheduler();
    Thread& self = *CurrentThread();
    KernelThread(self);
    Processor& p = m_processors[index];
    auto lock = scheduler.Lock();
    for (;;) {
        scheduler.Block(lock, self, [&p] { return !p.queue.empty(); }, kNever, "idle");
        if (p.queue.empty()) {
            continue;
        }
        PKDPC dpc = p.queue.front();
        p.queue.pop_front();
        dpc->DpcData = nullptr;
        p.running = dpc;
        m_runs++;
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext;
        PVOID argument1 = dpc->SystemArgument1;
        PVOID argument2 = dpc->SystemArgument2;
        lock.unlock();
        self.SetIrql(DISPATCH_LEVEL);
        self.RaiseStack().clear();
        try {
            routine(dpc, context, argument1, argument2);
        } catch (...) {
            lock.lock();
            p.running = nullptr;
            scheduler.ReevaluateLocked();
            throw;
        }
        KIRQL after = self.Irql();
        lock.lock();
        p.running = nullptr;
        scheduler.ReevaluateLocked();
        if (after != DISPATCH_LEVEL) {
            lock.unlock();
            m_context.Verifier().Fail(Rule::IrqlNotRestored, "a DPC routine returned at IRQL " +
                                                                 std::to_string(unsigned(after)));
        }
    }
}

}  // namespace sim
