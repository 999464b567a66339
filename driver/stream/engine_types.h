#pragma once
// Records and kinds shared by the stream engine, its DMA channels and its streams.
#include <cstddef>

#include "base/ntstatus.h"
#include "base/types.h"
#include "hdaudio/hdaudio.h"

namespace qhda {

// Called on the channel's re-allocation thread (PASSIVE_LEVEL) with the result of a re-allocation; the
// third argument is always 0.
using DmaBufferCallback = void (*)(PVOID context, NTSTATUS status, ULONG reserved);

// What a DMA channel is built or re-formatted for. The stream format goes to the bus driver unchanged.
struct DmaChannelFormat {
    HDAUDIO_STREAM_FORMAT stream;
    ULONG capture;                  // 0 render, nonzero capture
    ULONG pinRow;                   // row of the endpoint's wave pins: 0 main, 2 digital
    ULONG bufferBytes;              // DMA buffer size asked for
    DmaBufferCallback callback;     // re-allocation only
    PVOID callbackContext;
};
static_assert(offsetof(DmaChannelFormat, stream) == 0);
static_assert(offsetof(DmaChannelFormat, capture) == 12);
static_assert(offsetof(DmaChannelFormat, bufferBytes) == 20);
static_assert(offsetof(DmaChannelFormat, callback) == 24);
static_assert(sizeof(DmaChannelFormat) == 40);

}  // namespace qhda
