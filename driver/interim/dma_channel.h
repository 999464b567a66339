#pragma once
// Stand-in for the DMA channel until the channel itself arrives: one bus DMA engine with its buffer, run
// and stopped as asked, its position the link position; no converter programming, no re-allocation
// thread (SetBufferInfo only records the format).
#include "base/ntstatus.h"
#include "base/types.h"
#include "hdaudio/hdaudio.h"
#include "kernel/ex_pool.h"
#include "stream/engine_types.h"

namespace qhda {

class AudioAdapter;

class DmaChannel {
public:
    virtual ~DmaChannel() = default;
    virtual void Destroy(ULONG flags);
    virtual NTSTATUS Init(const DmaChannelFormat* format, AudioAdapter* adapter);
    virtual NTSTATUS Start(ULONG converter);
    virtual NTSTATUS Stop(ULONG converter);
    virtual NTSTATUS GetPosition(PULONG position);
    virtual NTSTATUS SetBufferInfo(const DmaChannelFormat* format);
    virtual NTSTATUS GetBufferInfo(DmaBufferInfo* info);
    virtual NTSTATUS SelectConverter();
    virtual BOOLEAN IsRunning();

private:
    AudioAdapter* m_adapter = nullptr;
    HANDLE m_engine = nullptr;
    _MDL* m_mdl = nullptr;
    PVOID m_address = nullptr;
    ULONG m_bytes = 0;
    UCHAR m_streamId = 0;
    ULONG m_fifo = 0;
    PULONG m_linkPosition = nullptr;
    BOOLEAN m_running = FALSE;
    ULONG m_capture = 0;
    DmaChannelFormat m_format {};
};

constexpr ULONG kTagDmaChannel = PoolTag("HzAe");
NTSTATUS CreateDmaChannel(DmaChannel** channel);

}  // namespace qhda
