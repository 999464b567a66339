// The microphone enhancement effect's gain events: the listener that caps the microphone gain, and the
// shared block whose work item sends the stored events again.
#include <new>

#include "effects/mic_enhance_effect.h"
#include "endpoint/amp_caps_fields.h"

// Keeps the last gain event of each of two channels and sends them again from a work item, while
// the listener fills that store and applies the cap. The listener stores an event before it
// changes it, so a repeat starts from the gain that was asked for and not from one already capped.
// Queue takes a reference for the routine and Close gives up the owner's, so the block outlives
// the effect while a routine is pending.
MicGainEvents* MicGainEvents::Create(EffectHost& host, ULONG tag, AdapterServices* adapter)
{
    void* block = host.AllocateNonPaged(sizeof(MicGainEvents), tag);
    if (block == nullptr) {
        return nullptr;
    }
    auto* events = new (block) MicGainEvents {};
    events->host = &host;
    events->tag = tag;
    events->adapter = adapter;
    // A failed allocation does not fail Create: events are still stored, and Queue returns at once
    // without an item.
    events->item = host.AllocateWorkItem(adapter->GetDeviceObject());
    events->references = 1;
    host.InitializeSpinLock(&events->lock);
    return events;
}

void MicGainEvents::Store(const CodecEvent& event, ULONG direction)
{
    EffectLockGuard guard(*host, &lock);
    events[direction] = event;
    valid[direction] = 1;
}

void MicGainEvents::Queue()
{
    if (item == nullptr) {
        return;
    }
    {
        EffectLockGuard guard(*host, &lock);
        if (closing != 0 || queued != 0) {
            return;
        }
        queued = 1;
        // Taken under the lock together with the closing test, so that Close cannot free the block
        // between the test and the queueing.
        references.fetch_add(1);
    }
    host->QueueWorkItem(item, &MicGainEvents::Routine, this);
}

void MicGainEvents::Routine(void* context)
{
    auto* self = static_cast<MicGainEvents*>(context);
    CodecEvent copies[2] {};
    ULONG send[2] {};
    {
        EffectLockGuard guard(*self->host, &self->lock);
        for (ULONG i = 0; i < 2; ++i) {
            send[i] = self->closing == 0 ? self->valid[i] : 0;
            copies[i] = self->events[i];
        }
    }
    // The broadcast runs on copies with the lock released, because a listener that stores the
    // event takes this same lock.
    for (ULONG i = 0; i < 2; ++i) {
        if (send[i] != 0) {
            self->adapter->BroadcastCodecEvent(&copies[i]);
        }
    }
    {
        EffectLockGuard guard(*self->host, &self->lock);
        self->queued = 0;
    }
    self->Release();
}

void MicGainEvents::Close()
{
    {
        EffectLockGuard guard(*host, &lock);
        closing = 1;
    }
    Release();
}

void MicGainEvents::Release()
{
    if (references.fetch_sub(1) != 1) {
        return;
    }
    // Host and tag are read out first, since the members are gone once the destructor has run.
    EffectHost* owner = host;
    const ULONG blockTag = tag;
    if (item != nullptr) {
        owner->FreeWorkItem(item);
    }
    this->~MicGainEvents();
    owner->FreePool(this, blockTag);
}

void MicEnhanceEffect::OnCodecEvent(void* context, CodecEvent* event)
{
    auto* self = static_cast<MicEnhanceEffect*>(context);
    // The cast turns a negative channel into a large number, so one comparison keeps the index
    // into the two stored events in range.
    if (self == nullptr || event == nullptr || event->Type != 4 || event->RequestFlag == 0 || ULONG(event->Channel) >= 2) {
        return;
    }
    if (self->m_events != nullptr) {
        self->m_events->Store(*event, ULONG(event->Channel));
    }
    const bool processing = (self->m_enabled == 1 && self->m_activeFlags != 0) || self->KitActive();
    // The event has been stored by now, so one that arrives while nothing is processed can still
    // be sent again later.
    if (!processing || event->RequestedGain == LONG(0x80000000)) {
        return;
    }
    AdapterServices* adapter = self->m_adapter;
    CodecGroupServices* group = adapter->GetFunctionGroup();
    CodecModelServices* model = adapter->GetModel();
    CodecWidgetServices* widget = nullptr;
    if (group == nullptr || model == nullptr || !NT_SUCCESS(group->GetWidget(event->NodeId, &widget)) || widget == nullptr) {
        return;
    }
    // Flags bit 0 takes the input amplifier's capabilities (cached parameter 4), else the output's (9).
    ULONG caps = 0;
    if (!NT_SUCCESS(widget->GetCachedParameter((event->Flags & 1) != 0 ? 4 : 9, &caps))) {
        return;
    }
    const qhda::AmpLevels levels = qhda::AmpCapsLevels(caps & 0x7FFFFFFF);
    const GainRange ampRange { .Step = levels.delta, .Reserved = 0, .Minimum = levels.minimum, .Maximum = levels.maximum };
    GainRange micRange {};
    if (!NT_SUCCESS(model->GetMicInputRange(&micRange)) || ampRange.Step <= 0) {
        return;
    }
    LONG remainder = 0;
    const ULONG n = adapter->MapRangeToSteps(ampRange, micRange, event->RequestedGain, &remainder);
    const LONG step = ampRange.Step;
    const LONG minimum = ampRange.Minimum;
    const LONG level = step * LONG(n) + minimum;
    const LONG cap = self->m_micGainLevel;
    LONG extra = 0;
    if (!NT_SUCCESS(model->UpdateMicGain(event->NodeId, event, cap, &extra))) {
        // The model leaves the gain to the event: what lies above the cap moves from the amplifier into
        // the remaining gain.
        if (level > cap && minimum <= cap) {
            // With a step of 0x10000, a minimum of 0, n 30 and a cap of 0x180000, over is 0x60000:
            // Step becomes 24 and Value grows by 0x60000. As minimum is not above the cap, the
            // quotient cannot exceed n and the subtraction cannot wrap.
            const LONG over = level - cap;
            event->Value += over;
            event->Step = n - ULONG(over) / ULONG(step);
        }
    } else if (minimum <= cap) {
        // Picks the step at which the amplifier's gain is zero and moves the whole level into
        // Value. A minimum of -0x60000 with a step of 0x30000 gives step 2.
        event->Step = minimum <= 0 ? ULONG(-minimum) / ULONG(step) : 0;
        event->Value += extra + level;
    }
}
