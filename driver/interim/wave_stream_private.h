#pragma once
// Stand-in for the wave stream's private interface until the wave stream arrives: the operations the
// stream engine calls, in the interface's order after IMiniportWavePciStream::Service.
#include "base/ntstatus.h"
#include "base/types.h"
#include "portcls/pc_interfaces.h"
#include "stream/engine_types.h"

namespace qhda {

class AudioAdapter;
class DmaChannel;

class IMiniportWavePciStreamPrivate : public IMiniportWavePciStream {
public:
    virtual NTSTATUS Init(ULONG pin, AudioAdapter* adapter, PPORTWAVEPCISTREAM portStream, BOOLEAN capture,
                          PKSDATAFORMAT dataFormat, PVOID* serviceGroup, PVOID miniport, PVOID port) = 0;
    virtual NTSTATUS GetWaveFormat(PVOID format40) = 0;
    virtual StreamRights* GetModeRecord() = 0;
    virtual ULONG GetContentId() = 0;
    virtual NTSTATUS SetSlotId(ULONG id) = 0;
    virtual ULONG GetSlotId() = 0;
    virtual NTSTATUS EngineService(ULONG phase) = 0;        // DISPATCH_LEVEL, from a per-stream DPC
    virtual NTSTATUS SetDmaChannel(DmaChannel* channel) = 0;
    virtual NTSTATUS SetEngineBuffer(PVOID buffer, ULONG length, StreamMode mode) = 0;
    virtual NTSTATUS SyncStartPosition(ULONGLONG position) = 0;
    virtual NTSTATUS SetEngineFormat(const DmaChannelFormat* format) = 0;
    virtual NTSTATUS SetBankLock(PKSPIN_LOCK lock) = 0;
    virtual ULONGLONG GetEnginePosition() = 0;
    virtual NTSTATUS RewindEnginePosition(ULONGLONG position) = 0;
    virtual void ReservedHook() = 0;
    virtual NTSTATUS OnPassTick() = 0;
    virtual NTSTATUS SetVolumeLevel(ULONG index, LONG level) = 0;
    virtual NTSTATUS GetVolumeLevel(ULONG index, LONG* level) = 0;
    virtual NTSTATUS SetSampleRate(ULONG rate) = 0;
    virtual NTSTATUS GetSampleRate(PULONG rate) = 0;
    // The StreamSlotType the stream was allocated with and its engine mode.
    virtual StreamSlotType GetSlotType() = 0;
    virtual StreamMode GetMode() = 0;
};

}  // namespace qhda
