#pragma once
// What the families with ports A and D on the render path (kinds 3, 4 and 5) decide alike: the render
// mute both channel requests agree on, whether an output plug sits on a pin, and port A's entry of the
// control programs' jack report.
#include "base/types.h"

namespace qhda {

class CodecFunctionGroup;
struct JackReport;

// The last mute request of each channel. A request for channel 0 or 1 is stored and mutes only while the
// other channel's stored request mutes too; one for every channel (ULONG(-1)) is stored on both and taken
// as it is, and one for any other channel is taken as it is and stored nowhere.
struct ChannelMuteRequests {
    ULONG left = 0;
    ULONG right = 0;

    ULONG Combine(ULONG mute, ULONG channel);
};

// A line out, headphone or speaker is present on the pin.
bool HasOutputPlug(const CodecFunctionGroup& group, ULONG pin);

// Port A's entry of the jack report, entry 0, unless a rule took the pin: device code 1 with the
// headphone flag for a headphone, 4 for a line out, and port index 0 once anything is plugged in. The
// number of entries it filled: 1 when something is plugged in, else 0.
ULONG ReportPortAJack(const CodecFunctionGroup& group, ULONG portA, JackReport* report);

}  // namespace qhda
