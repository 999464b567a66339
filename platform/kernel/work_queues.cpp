#include "kernel/work_queues.h"

#include <string>

#include "kernel/dispatcher.h"
#include "sim/context.h"

namespace sim {
namespace {
constexpr const char* kWorkerNames[WorkQueues::kQueueCount] = { "worker-critical", "worker-delayed",
                                                                "worker-hypercritical" };
}

WorkQueues::WorkQueues(Context& context) : m_context(context)
{
    for (size_t i = 0; i < kQueueCount; ++i) {
        Thread* thread = context.Scheduler().CreateThread(kWorkerNames[i], ThreadKind::Worker);
        if (!thread) {
            break;
        }
        thread->Start([this, i] { Serve(i); });
    }
}

WorkQueues::~WorkQueues()
{
    if (!m_items.empty() && !m_context.Scheduler().Stopped()) {
        m_context.Verifier().RecordAtTeardown(Rule::WorkItemMisuse,
                                              std::to_string(m_items.size()) + " work item(s) never freed");
    }
    for (PIO_WORKITEM item : m_items) {
        delete item;
    }
}

PIO_WORKITEM WorkQueues::Allocate(PDEVICE_OBJECT device)
{
    auto* item = new IO_WORKITEM { device, nullptr, nullptr, false };
    auto lock = m_context.Scheduler().Lock();
    m_items.insert(item);
    return item;
}

void WorkQueues::Queue(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE type, PVOID context)
{
    auto lock = m_context.Scheduler().Lock();
    const char* problem = !m_items.count(item) ? "IoQueueWorkItem on a work item that is not allocated"
                          : item->Queued        ? "IoQueueWorkItem on a work item that is already queued"
                          : !routine            ? "IoQueueWorkItem without a routine"
                          : size_t(type) >= kQueueCount ? "IoQueueWorkItem on an unknown queue"
                                                        : nullptr;
    if (problem) {
        lock.unlock();
        m_context.Verifier().Fail(Rule::WorkItemMisuse, problem);
    }
    item->Routine = routine;
    item->Context = context;
    item->Queued = true;
    m_queues[size_t(type)].push_back(item);
    m_context.Scheduler().ReevaluateLocked();
}

void WorkQueues::Free(PIO_WORKITEM item)
{
    auto lock = m_context.Scheduler().Lock();
    const char* problem = !m_items.count(item) ? "IoFreeWorkItem on a work item that is not allocated (freed twice?)"
                          : item->Queued        ? "IoFreeWorkItem on a work item that is still queued"
                                                : nullptr;
    if (problem) {
        lock.unlock();
        m_context.Verifier().Fail(Rule::WorkItemMisuse, problem);
    }
    m_items.erase(item);
    delete item;
}

size_t WorkQueues::LiveItems() const
{
    auto lock = m_context.Scheduler().Lock();
    return m_items.size();
}

void WorkQueues::Serve(size_t index)
{
    Scheduler& scheduler = m_context.Scheduler();
    Thread& self = *CurrentThread();
    KernelThread(self);
    auto& queue = m_queues[index];
    auto lock = scheduler.Lock();
    for (;;) {
        scheduler.Block(lock, self, [&queue] { return !queue.empty(); }, kNever, "idle");
        if (queue.empty()) {
            continue;
        }
        PIO_WORKITEM item = queue.front();
        queue.pop_front();
        item->Queued = false;  // the routine may free or queue its item again
        PIO_WORKITEM_ROUTINE routine = item->Routine;
        PDEVICE_OBJECT device = item->DeviceObject;
        PVOID context = item->Context;
        lock.unlock();
        routine(device, context);
        if (self.Irql() != PASSIVE_LEVEL) {
            m_context.Verifier().Fail(Rule::IrqlNotRestored, "a work item returned at IRQL " +
                                                                 std::to_string(unsigned(self.Irql())));
        }
        lock.lock();
    }
}

}  // namespace sim
