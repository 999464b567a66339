#include "kernel/io_workitem.h"

#include "kernel/ke_irql.h"
#include "kernel/work_queues.h"
#include "sim/context.h"

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
    if (sim::RequireContext("IoAllocateWorkItem").Faults().ShouldFail("io.allocate_workitem", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    return sim::RequireContext("IoAllocateWorkItem").Service<sim::WorkQueues>().Allocate(DeviceObject);
}

void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
    sim::RequireContext("IoQueueWorkItem").Service<sim::WorkQueues>().Queue(IoWorkItem, WorkerRoutine, QueueType, Context);
}

void IoFreeWorkItem(PIO_WORKITEM IoWorkItem)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeWorkItem");
    sim::RequireContext("IoFreeWorkItem").Service<sim::WorkQueues>().Free(IoWorkItem);
}
