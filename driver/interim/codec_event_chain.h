#pragma once
// Stand-in for the codec event chain: it has no listeners yet; it keeps every record broadcast through
// the adapter, in order, so that tests can read what the senders sent. Registration succeeds once the
// chain exists.
#include "adapter/codec_event.h"
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/ke_types.h"

namespace qhda {

enum class BroadcastKind : ULONG { Codec, Widget };

struct RecordedEvent {
    BroadcastKind kind;
    CodecEvent event;
};

class CodecEventChain {
public:
    static constexpr ULONG kMaxRecorded = 256;

    static CodecEventChain* Create();
    static void Destroy(CodecEventChain* chain);

    // Any IRQL up to DISPATCH_LEVEL; records beyond kMaxRecorded are counted, not kept.
    void Record(BroadcastKind kind, const CodecEvent& event);
    ULONG Count() const;
    // Null beyond the kept records.
    const RecordedEvent* Recorded(ULONG index) const;
    void Clear();

private:
    mutable KSPIN_LOCK m_lock = 0;
    ULONG m_count = 0;
    RecordedEvent m_events[kMaxRecorded] {};
};

}  // namespace qhda
