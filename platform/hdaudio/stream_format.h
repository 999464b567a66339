#pragma once
// The stream format a DMA engine runs at, and the 16-bit converter format that the controller's
// stream descriptor and the codec's converters (verb 2) are programmed with.
#include <optional>

#include "hdaudio/hdaudio.h"

namespace sim {

// The converter format for a stream format: a rate the link can carry (48 or 44.1 kHz times 1 to 4,
// divided by 1 to 8), 8, 16, 20, 24 or 32 valid bits in an 8, 16 or 32-bit container (20 and 24
// bits travel in 32), and 1 to 16 channels. nullopt when the link cannot carry it.
std::optional<USHORT> ConverterFormatFor(const HDAUDIO_STREAM_FORMAT& format);

// Bytes of one frame in the DMA buffer: every channel's container.
constexpr ULONG FrameBytes(const HDAUDIO_STREAM_FORMAT& format)
{
    return ULONG(format.ContainerSize / 8) * format.NumberOfChannels;
}

}  // namespace sim
