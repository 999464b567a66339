#include "interim/codec_event_chain.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "kernel/wdm.h"

namespace qhda {

CodecEventChain* CodecEventChain::Create()
{
    CodecEventChain* chain = NewPoolObject<CodecEventChain>(NonPagedPool, kTagAdapter);
    if (chain != nullptr) {
        KeInitializeSpinLock(&chain->m_lock);
    }
    return chain;
}

void CodecEventChain::Destroy(CodecEventChain* chain) { DeletePoolObject(chain, kTagAdapter); }

void CodecEventChain::Record(BroadcastKind kind, const CodecEvent& event)
{
    KIRQL old;
    KeAcquireSpinLock(&m_lock, &old);
    if (m_count < kMaxRecorded) {
        m_events[m_count] = { .kind = kind, .event = event };
    }
    ++m_count;
    KeReleaseSpinLock(&m_lock, old);
}

ULONG CodecEventChain::Count() const
{
    KIRQL old;
    KeAcquireSpinLock(&m_lock, &old);
    const ULONG count = m_count;
    KeReleaseSpinLock(&m_lock, old);
    return count;
}

const RecordedEvent* CodecEventChain::Recorded(ULONG index) const
{
    return index < Count() && index < kMaxRecorded ? &m_events[index] : nullptr;
}

void CodecEventChain::Clear()
{
    KIRQL old;
    KeAcquireSpinLock(&m_lock, &old);
    m_count = 0;
    KeReleaseSpinLock(&m_lock, old);
}

NTSTATUS AudioAdapter::BroadcastCodecEvent(CodecEvent* event)
{
    if (m_eventChain == nullptr || event == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_eventChain->Record(BroadcastKind::Codec, *event);
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::BroadcastWidgetEvent(CodecEvent* event)
{
    if (m_eventChain == nullptr || event == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_eventChain->Record(BroadcastKind::Widget, *event);
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::DispatchCodecEvent(CodecEvent*) { return STATUS_SUCCESS; }

NTSTATUS AudioAdapter::AnswerRangeQuery(CodecEvent*) { return STATUS_SUCCESS; }

}  // namespace qhda
