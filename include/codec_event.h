#pragma once
// A gain, mute or routing change as it travels along the codec event chain: fourteen 32-bit words,
// copied by value.
#include <cstddef>

#include "base/types.h"

namespace qhda {

struct CodecEvent {
    ULONG NodeIndex;        // index in the render endpoint's node array
    ULONG Type;
    ULONG WidgetNode;
    LONG Level;             // 1/65536 dB; 0x80000000 is the minimum
    ULONG Direction;        // bit 0 set: the widget's input amplifier
    ULONG Channel;          // 0 or 1
    ULONG Side;             // bit 0 set: left
    ULONG AmpIndex;
    ULONG GainSteps;
    LONG Excess;            // the part of the level beyond the hardware range, 1/65536 dB
    ULONG Mute;
    ULONG Request;          // 1: a direct amplifier request from a capture control
    ULONG SecondaryMute;
    ULONG EndpointKind;
};
static_assert(sizeof(CodecEvent) == 56);
static_assert(offsetof(CodecEvent, Direction) == 16);
static_assert(offsetof(CodecEvent, Request) == 44);
static_assert(offsetof(CodecEvent, EndpointKind) == 52);

}  // namespace qhda
