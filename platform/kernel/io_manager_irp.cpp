// IRPs the I/O manager tracks: allocation, completion up the stack, and the requests it sends and waits for.
#include "kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "kernel/io_device.h"
#include "kernel/io_irp.h"
#include "kernel/io_manager_records.h"
#include "kernel/io_power.h"
#include "kernel/ke_wait.h"
#include "kernel/object_name.h"
#include "kernel/pool.h"
#include "kernel/ps_thread.h"

namespace sim {

// Builds IRPs in memory it allocates, walks them back up their stack on completion, and runs a
// synchronous send for the manager's own requests. An IrpRecord in m_irps, keyed by the IRP's
// address and guarded by m_mutex, carries the state from Active through Completing to Finished. A
// sender allocates a platform-owned IRP, fills its next stack location and calls SendAndWait;
// CompleteRequest ends in FinishPlatformIrp, which wakes that wait. A driver's own IRP has to be
// stopped by a completion routine before the walk passes the top, and is released through FreeIrp.
PIRP IoManager::AllocateIrp(CCHAR stackSize, bool platformOwned)
{
    if (stackSize < 1) {
        m_context.Verifier().Fail(Rule::InvalidParameter, "IoAllocateIrp with a stack size of " +
                                                              std::to_string(int(stackSize)));
    }
    // Injected failures apply to driver allocations alone, so the senders that pass platformOwned
    // as true use the result without a null check.
    if (!platformOwned && m_context.Faults().ShouldFail("io.irp.allocate", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    auto record = std::make_unique<IrpRecord>();
    record->bytes = sizeof(IRP) + size_t(stackSize) * sizeof(IO_STACK_LOCATION);
    record->storage = static_cast<unsigned char*>(::operator new(record->bytes, std::align_val_t(16)));
    // The stack locations behind the IRP header must start as zero, because CompleteRequest reads
    // Control and CompletionRoutine from them; the placement new below initialises just the
    // header.
    std::memset(record->storage, 0, record->bytes);
    record->platformOwned = platformOwned;
    auto* irp = new (record->storage) IRP {};
    irp->Type = kIoTypeIrp;
    irp->Size = USHORT(record->bytes);
    irp->StackCount = stackSize;
    // A fresh IRP stands one past its last location. With a stack size of 2, CurrentLocation is 3
    // and the pointer is at index 2 of a two-entry array, which CompleteRequest recognises as an
    // IRP no driver has received.
    irp->CurrentLocation = CCHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    std::lock_guard lock(m_mutex);
    m_irps[irp] = std::move(record);
    return irp;
}

// Releases a driver's own IRP at once, or leaves that to CompleteRequest when the call comes from
// inside a completion routine.
void IoManager::FreeIrp(PIRP irp, const char* service)
{
    std::unique_lock lock(m_mutex);
    auto it = m_irps.find(irp);
    std::string fault;
    if (it == m_irps.end()) {
        fault = std::string(service) + " on something that is no IRP (or one already freed)";
    } else if (it->second->platformOwned) {
        fault = std::string(service) + " on an IRP the I/O manager sent; only its sender frees it";
    } else if (it->second->state == IrpRecord::State::Completing) {
        // The sender's completion routine frees its own IRP and returns STATUS_MORE_PROCESSING_REQUIRED;
        // the record goes once the routine has returned.
        if (it->second->freedInCompletion) {
            fault = std::string(service) + " on an IRP already freed";
        } else {
            // CompleteRequest still holds pointers to this record and its storage while the
            // routine runs, so the flag asks it to do the delete afterwards.
            it->second->freedInCompletion = true;
            return;
        }
    }
    if (!fault.empty()) {
        lock.unlock();
        // Fail must not come back here: the lock is released and the iterator may be the end of
        // the map.
        m_context.Verifier().Fail(Rule::IrpMisuse, fault);
    }
    ::operator delete(it->second->storage, std::align_val_t(16));
    m_irps.erase(it);
}

// An IRP in the Completing state still passes, since completion routines work on it during the
// walk.
void IoManager::RequireLiveIrp(PIRP irp, const char* service)
{
    std::unique_lock lock(m_mutex);
    auto it = m_irps.find(irp);
    if (it != m_irps.end() && it->second->state != IrpRecord::State::Finished) {
        return;
    }
    // The iterator is valid only under the lock, so the answer is taken before unlocking.
    bool known = it != m_irps.end();
    lock.unlock();
    m_context.Verifier().Fail(Rule::IrpMisuse, std::string(service) +
                                                   (known ? " on an IRP after its completion"
                                                          : " on something that is no IRP (or one already freed)"));
}

// Walks from the current stack location to the top, calling the completion routines that were
// asked for. A routine can stop the walk, and a later call then resumes from the location reached.
void IoManager::CompleteRequest(PIRP irp, CCHAR priorityBoost)
{
    IrpRecord* record = nullptr;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_irps.find(irp);
        std::string fault;
        // The table lookup and the state come before the IRP's fields are read: the pointer may be
        // stale, and a finished IRP holds nothing but the fill pattern.
        if (it == m_irps.end()) {
            fault = "IoCompleteRequest on something that is no IRP (or one already freed)";
        } else if (it->second->state == IrpRecord::State::Finished) {
            fault = "IoCompleteRequest on an IRP that was already completed";
        } else if (it->second->state == IrpRecord::State::Completing) {
            fault = "IoCompleteRequest on an IRP whose completion is still running";
        } else if (irp->CurrentLocation > irp->StackCount) {
            fault = "IoCompleteRequest on an IRP no driver was called with";
        } else if (irp->IoStatus.Status == STATUS_PENDING) {
            fault = "IoCompleteRequest with STATUS_PENDING as the final status";
        }
        if (!fault.empty()) {
            lock.unlock();
            m_context.Verifier().Fail(Rule::IrpMisuse, fault);
        }
        record = it->second.get();
        record->state = IrpRecord::State::Completing;
        record->request.priorityBoost = priorityBoost;
    }
    const NTSTATUS status = irp->IoStatus.Status;
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION done = irp->Tail.Overlay.CurrentStackLocation;
        irp->PendingReturned = (done->Control & SL_PENDING_RETURNED) != 0;
        // The IRP moves up before the routine runs, because a routine is stored in the location
        // below the driver that set it. With two locations, completing at location 1 calls the
        // routine with location 2's device; completing location 2 moves to 3, past the top, and
        // the sender's routine gets a null device.
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        const bool top = irp->CurrentLocation > irp->StackCount;
        PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
        PVOID context = done->Context;
        const UCHAR control = done->Control;
        // Clearing the used location keeps its routine from running again if the IRP is sent down
        // and completed a second time.
        done->CompletionRoutine = nullptr;
        done->Context = nullptr;
        done->Control = 0;
        const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                        (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT device = top ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            // The routine is called without m_mutex held, so it can call back into methods that
            // lock it, such as FreeIrp.
            const NTSTATUS answer = routine(device, irp, context);
            {
                std::lock_guard lock(m_mutex);
                // This test precedes further use of the IRP, whose storage is about to go; the
                // early return also keeps the loop from reading it.
                if (record->freedInCompletion) {
                    if (answer != STATUS_MORE_PROCESSING_REQUIRED) {
                        m_context.Verifier().Record(Rule::IrpMisuse, "a completion routine freed the IRP and did not "
                                                                     "return STATUS_MORE_PROCESSING_REQUIRED");
                    }
                    ::operator delete(record->storage, std::align_val_t(16));
                    m_irps.erase(irp);
                    return;
                }
                if (answer == STATUS_MORE_PROCESSING_REQUIRED) {
                    // Active again, the IRP can be completed once more by whoever now holds it;
                    // CurrentLocation stays where the walk stopped.
                    record->state = IrpRecord::State::Active;
                    return;
                }
            }
        } else if (irp->PendingReturned && !top) {
            // With no routine called, the pending mark is handed to the location above; a routine
            // that runs has to do this itself. Past the top there is no location to write to.
            irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
        }
    }
    if (!record->platformOwned) {
        {
            std::lock_guard lock(m_mutex);
            record->state = IrpRecord::State::Finished;
        }
        m_context.Verifier().Fail(Rule::IrpMisuse, "a driver's own IRP completed past its top: the completion "
                                                   "routine must return STATUS_MORE_PROCESSING_REQUIRED");
    }
    FinishPlatformIrp(irp, *record);
}

// Saves the outcome, overwrites the IRP and releases the sender. The order matters, since each
// step destroys or gives away what the one before it used.
void IoManager::FinishPlatformIrp(PIRP irp, IrpRecord& record)
{
    record.result = { irp->IoStatus.Status, irp->IoStatus.Information };
    if (record.finish) {
        // The callback runs while the IRP and its buffers are intact and may change the result,
        // which then reaches both the log and the sender.
        record.finish(irp, record.result);
    }
    IoRequest request = record.request;
    request.status = record.result.status;
    request.information = record.result.information;
    // SendAndWait later checks for this pattern to find drivers that touch the IRP after
    // completing it.
    std::memset(record.storage, kIrpPattern, record.bytes);
    {
        std::lock_guard lock(m_mutex);
        record.state = IrpRecord::State::Finished;
    }
    Log(std::move(request));
    // Signalling comes last: a sender waiting on the event erases the record as soon as it wakes,
    // and the event lives inside it.
    KeSetEvent(&record.done, IO_NO_INCREMENT, FALSE);
}

// Sends a platform-owned IRP, blocks until it is finished, checks how the drivers behaved and
// frees it. The caller must not use the IRP afterwards.
IoResult IoManager::SendAndWait(PIRP irp, PDEVICE_OBJECT target, IoRequest request,
                                std::function<void(PIRP, IoResult&)> finish)
{
    IrpRecord* record = nullptr;
    {
        std::lock_guard lock(m_mutex);
        record = m_irps.at(irp).get();
    }
    // The event, request and callback must be in place before IoCallDriver, because the IRP may
    // complete before that call returns.
    KeInitializeEvent(&record->done, NotificationEvent, FALSE);
    request.processId = CurrentProcessId();
    request.requestorMode = irp->RequestorMode;
    record->request = std::move(request);
    record->finish = std::move(finish);
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    const NTSTATUS returned = IoCallDriver(target, irp);
    std::string fault;
    if (returned == STATUS_PENDING) {
        KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, nullptr);
    } else {
        std::lock_guard lock(m_mutex);
        if (record->state != IrpRecord::State::Finished) {
            fault = "a dispatch routine returned " + std::to_string(returned) +
                    " without completing the IRP (only STATUS_PENDING leaves it open)";
        }
    }
    // Multiplying by 0x01010101 repeats the pattern byte in all four bytes of a status, which is
    // what a driver reads from IoStatus once the IRP has been overwritten.
    if (fault.empty() && ULONG(returned) == 0x01010101u * kIrpPattern) {
        fault = "a dispatch routine returned a status it read from the IRP after completing it";
    }
    if (fault.empty()) {
        // The scan makes sense only for a finished IRP, whose whole block was filled; an earlier
        // fault skips it.
        for (size_t i = 0; i < record->bytes; ++i) {
            if (record->storage[i] != kIrpPattern) {
                fault = "a driver wrote to an IRP after completing it (byte " + std::to_string(i) + ")";
                break;
            }
        }
    }
    if (!fault.empty()) {
        m_context.Verifier().Fail(Rule::IrpMisuse, fault);
    }
    // The result is copied out first, as erasing the record destroys it along with the callback
    // and the system buffer.
    IoResult result = record->result;
    std::lock_guard lock(m_mutex);
    ::operator delete(record->storage, std::align_val_t(16));
    m_irps.erase(irp);
    return result;
}

}  // namespace sim
