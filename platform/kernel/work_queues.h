#pragma once
// The system worker threads and their queues. Queue state lives under the scheduler's lock, so a worker
// with work is runnable and the clock waits for it.
#include <array>
#include <deque>
#include <unordered_set>

#include "kernel/io_workitem.h"

struct IO_WORKITEM {
    PDEVICE_OBJECT DeviceObject;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    bool Queued;
};

namespace sim {

class Context;
class Thread;

class WorkQueues {
public:
    static constexpr size_t kQueueCount = 3;

    explicit WorkQueues(Context& context);
    ~WorkQueues();  // work items never freed are reported
    WorkQueues(const WorkQueues&) = delete;
    WorkQueues& operator=(const WorkQueues&) = delete;

    PIO_WORKITEM Allocate(PDEVICE_OBJECT device);
    void Queue(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE type, PVOID context);
    void Free(PIO_WORKITEM item);
    size_t LiveItems() const;

private:
    void Serve(size_t index);

    Context& m_context;
    std::array<std::deque<PIO_WORKITEM>, kQueueCount> m_queues;
    std::unordered_set<PIO_WORKITEM> m_items;  // allocated and not yet freed
};

}  // namespace sim
