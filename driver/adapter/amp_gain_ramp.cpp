// Amplifier changes: written at once, or, with the OEM ramp flag, handed to the ramp thread, which moves the
// codec's gain one step at a time from the value last written to the value requested so that large volume
// changes and mutes do not click. The requested value is cached in the widget at once either way.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/sleep_milliseconds.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/slot_queue.h"
#include "models/codec_model.h"
#include "kernel/wdm.h"

namespace qhda {

namespace {

constexpr ULONG kFlagsRampRequests = 1u << 30;
constexpr ULONG kFlagsRampSleeps = 1u << 31;
// The highest thread priority in Windows, so threads of lower priority do not stretch the time
// between gain steps.
constexpr KPRIORITY kRampThreadPriority = 31;
// The busy-wait per step when the ramp does not sleep: 50 steps take about 5 ms.
constexpr ULONG kRampStallMicroseconds = 100;
constexpr ULONG kCapStereo = 1u << 0;

// Node 0x14 with index 2 gives 0x1402. Direction and side are not part of the key, so requests
// differing only in those share one waiting entry.
ULONG QueueKey(const AmpGainRequest& request)
{
    return (request.Node & 0xFF) << 8 | (request.Index & 0xFF);
}

// One side of an amplifier during a ramp.
struct RampSide {
    ULONG gain;      // applied, moving toward target
    ULONG mute;
    ULONG target;    // the step target (0 while ramping down into a mute)
    // The requested pair from the widget's cache, written at the end of the ramp. It differs from
    // target during a fade into a mute.
    ULONG finalGain;
    ULONG finalMute;
};

}  // namespace

// Queues the request when ramping is enabled and the thread runs; otherwise, or when force is
// nonzero or the queue refuses the entry, it caches and writes the gain directly.
NTSTATUS AudioAdapter::SetAmpGain(const AmpGainRequest& request, ULONG force)
{
    if (m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    CodecWidget* widget = nullptr;
    const NTSTATUS status = m_functionGroup->GetWidget(request.Node, &widget);
    if (!NT_SUCCESS(status) || widget == nullptr) {
        return status;
    }
    SettingsSnapshot settings {};
    (void)GetSettings(&settings);
    SlotQueue* queue = m_ampRequestQueue;
    // Requests are queued only while the thread runs; without it they would never be written.
    if (force == 0 && (settings.Flags & kFlagsRampRequests) != 0 && queue != nullptr && AmpRampRunning() != 0) {
        // Held until the widget's cache has the new values. The ramp thread needs this lock to
        // release an entry before it ramps, so it cannot read the cache too early for this
        // request.
        const KIRQL old = KeAcquireSpinLockRaiseToDpc(queue->Lock());
        SlotEntry* slot = queue->TakeSlot();
        if (slot == nullptr) {
            KeReleaseSpinLock(queue->Lock(), old);
            return status;  // every slot taken: the request is dropped
        }
        AmpGainRequest queued = request;
        slot->Key = QueueKey(request);
        // A replaced request keeps its direction: both amplifiers are ramped to what their caches ask.
        if (SlotEntry* waiting = queue->Find(slot->Key)) {
            AmpGainRequest earlier {};
            std::memcpy(&earlier, waiting->Payload(), sizeof earlier);
            // An output request that replaces a waiting input request ends up with both direction
            // bits. Gain, mute and side need no merging, because RampDirection reads them from the
            // widget.
            queued.DirectionMask |= earlier.DirectionMask;
        }
        std::memcpy(slot->Payload(), &queued, sizeof queued);
        if (queue->Insert(slot) != kSlotNotQueued) {
            (void)widget->CacheAmpGain(request.DirectionMask, request.SideMask, request.Index, request.Gain, request.Mute);
            (void)KeSetEvent(&m_ampRampEvent, IO_NO_INCREMENT, FALSE);
            KeReleaseSpinLock(queue->Lock(), old);
            return status;
        }
        KeReleaseSpinLock(queue->Lock(), old);
    }
    (void)widget->CacheAmpGain(request.DirectionMask, request.SideMask, request.Index, request.Gain, request.Mute);
    (void)widget->SetAmpGain(request.DirectionMask, request.SideMask, request.Index, request.Gain, request.Mute);
    return status;
}

NTSTATUS AudioAdapter::StartAmpRampThread()
{
    PAGED_CODE();
    // Initialised before the thread starts, because the thread signals it on its way out. As a
    // notification event it stays signalled for every waiter.
    KeInitializeEvent(&m_ampRampExited, NotificationEvent, FALSE);
    return StartThread(&AudioAdapter::AmpRampThreadMain, this, &m_ampRampStop, &m_ampRampEvent, nullptr, &m_ampRampExited,
                       &m_ampRampThread);
}

VOID AudioAdapter::AmpRampThreadMain(PVOID context)
{
    static_cast<AudioAdapter*>(context)->RunAmpRampThread();
}

void AudioAdapter::RunAmpRampThread()
{
    (void)KeSetPriorityThread(KeGetCurrentThread(), kRampThreadPriority);
    // Set by the thread itself, so SetAmpGain starts queueing only once there is a consumer; until
    // then it writes directly.
    InterlockedExchange(&m_ampRampRunning, 1);
    for (;;) {
        (void)KeWaitForSingleObject(&m_ampRampEvent, Executive, KernelMode, FALSE, nullptr);
        // Checked on waking and before the queue is read, so a stop must also signal the event,
        // and requests still queued then are not ramped.
        if (m_ampRampStop) {
            // Cleared before the exit event is set: whoever waits for the exit can rely on later
            // SetAmpGain calls no longer choosing the queue.
            InterlockedExchange(&m_ampRampRunning, 0);
            (void)KeSetEvent(&m_ampRampExited, IO_NO_INCREMENT, FALSE);
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
        SlotQueue* queue = m_ampRequestQueue;
        SlotEntry* entry = nullptr;
        // Several requests can be queued before the thread wakes, and their signals merge into
        // one, so the queue is emptied on each wake.
        while (queue != nullptr && queue->Pop(&entry) == kSlotPopped) {
            AmpGainRequest request {};
            // Copied out first, since the slot can be reused as soon as it is released. The ramp
            // then runs without the lock, which it must, because it may sleep.
            std::memcpy(&request, entry->Payload(), sizeof request);
            const KIRQL old = KeAcquireSpinLockRaiseToDpc(queue->Lock());
            queue->ReleaseSlot(entry);
            KeReleaseSpinLock(queue->Lock(), old);
            (void)RampAmpGain(request);
        }
    }
}

// Takes only node, index and directions from the request. The levels come from the widget when
// each ramp begins, so a newer cached value is picked up even by an older request. Input is ramped
// before output.
NTSTATUS AudioAdapter::RampAmpGain(const AmpGainRequest& request)
{
    if (m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    CodecWidget* widget = nullptr;
    NTSTATUS status = m_functionGroup->GetWidget(request.Node, &widget);
    if (!NT_SUCCESS(status) || widget == nullptr) {
        return status;
    }
    for (ULONG direction : { ULONG(kAmpDirInput), ULONG(kAmpDirOutput) }) {
        if (request.DirectionMask & direction) {
            status = RampDirection(widget, request.Node, direction, request.Index);
        }
    }
    return status;
}

// Moves one amplifier from its applied to its requested values, both sides in the same loop. The
// goal is read once at the start; a change made during the ramp is left to the next queued
// request.
NTSTATUS AudioAdapter::RampDirection(CodecWidget* widget, ULONG node, ULONG direction, ULONG index)
{
    SettingsSnapshot settings {};
    (void)GetSettings(&settings);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read. During start-up the ramp
    // sleeps regardless of the flag, with 10 ms requested per step instead of 1.
    const bool startingUp = InterlockedCompareExchange(&m_startingUp, 0, 0) != 0;
    const LONGLONG stepDelayMs = startingUp ? 10 : 1;
    const bool sleeps = (settings.Flags & kFlagsRampSleeps) != 0 || startingUp;
    // A mono widget has no right side to read or ramp, whatever the model answers.
    const bool stereo = m_model != nullptr && !m_model->IsMonoNode(node, 1) && (widget->Capabilities() & kCapStereo) != 0;
    const ULONG sideCount = stereo ? 2 : 1;
    RampSide sides[2] {};
    for (ULONG s = 0; s < sideCount; ++s) {
        const ULONG side = s == 0 ? kAmpSideLeft : kAmpSideRight;
        NTSTATUS status = widget->GetAppliedAmpGain(direction, side, index, &sides[s].gain, &sides[s].mute);
        if (NT_SUCCESS(status)) {
            status = widget->GetRequestedAmpGain(direction, side, index, &sides[s].finalGain, &sides[s].finalMute);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    bool unchanged = true;
    for (ULONG s = 0; s < sideCount; ++s) {
        unchanged = unchanged && sides[s].gain == sides[s].finalGain && sides[s].mute == sides[s].finalMute;
    }
    // Happens when an earlier ramp already reached the values that a later request cached; nothing
    // is written.
    if (unchanged) {
        return STATUS_SUCCESS;
    }
    for (ULONG s = 0; s < sideCount; ++s) {
        RampSide& side = sides[s];
        // Going from 10 unmuted to 30 muted fades to 0 first, and the final write sets 30 with
        // mute. Going from muted to 20 unmuted starts at 0 and climbs.
        side.target = side.finalGain;
        if (side.finalMute != 0 && side.mute == 0) {
            side.target = 0;                 // fade out, then mute
        } else if (side.finalMute != 0) {
            side.gain = side.finalGain;      // already muted: nothing to hear
        } else if (side.mute != 0) {
            side.gain = 0;                   // unmute from silence and fade in
            side.mute = 0;
        }
    }
    NTSTATUS written[2] = { STATUS_SUCCESS, STATUS_SUCCESS };
    auto moving = [&] {
        for (ULONG s = 0; s < sideCount; ++s) {
            if (sides[s].gain != sides[s].target) {
                return true;
            }
        }
        return false;
    };
    // Each pass writes the current gain and then moves it by one, so the target itself is left to
    // the final write: from 3 to 5 the loop writes 3 and 4, then 5 follows below. A side that has
    // arrived is no longer written, and a failed write on either side ends the loop.
    while (moving() && NT_SUCCESS(written[0]) && NT_SUCCESS(written[1])) {
        for (ULONG s = 0; s < sideCount; ++s) {
            if (sides[s].gain != sides[s].target) {
                written[s] = widget->SetAmpGain(direction, s == 0 ? kAmpSideLeft : kAmpSideRight, index, sides[s].gain,
                                                sides[s].mute);
            }
        }
        for (ULONG s = 0; s < sideCount; ++s) {
            RampSide& side = sides[s];
            if (side.gain < side.target) {
                ++side.gain;
            } else if (side.gain > side.target) {
                --side.gain;
            }
        }
        if (sleeps) {
            SleepMilliseconds(stepDelayMs);
        } else {
            KeStallExecutionProcessor(kRampStallMicroseconds);
        }
    }
    // Needed even when the loop made no step or ended early: it applies the last step, the
    // requested mute and, after a fade to 0, the gain kept under the mute.
    NTSTATUS status = widget->SetAmpGain(direction, kAmpSideLeft, index, sides[0].finalGain, sides[0].finalMute);
    if (stereo) {
        status = widget->SetAmpGain(direction, kAmpSideRight, index, sides[1].finalGain, sides[1].finalMute);
    }
    return status;
}

}  // namespace qhda
