#pragma once
// qhda-sim's codec controls: jack plugs and unplugs at virtual times, unsolicited-response enables sent as
// a driver would send them, and the listings of the codec's widgets and verb log.
#include <string>
#include <vector>

#include "base/types.h"
#include "machine/machine.h"

namespace qhda {

struct JackChange {
    UCHAR node = 0;
    bool present = false;
    double seconds = 0;
};

struct UnsolicitedEnable {
    UCHAR node = 0;
    UCHAR tag = 0;     // 1 to 63
};

struct CodecControls {
    std::vector<JackChange> jacks;
    std::vector<UnsolicitedEnable> enables;
};

// "NODE@SECONDS" (node in decimal or 0x hex) for --plug and --unplug; false for anything else.
bool ParseJackChange(const char* text, bool present, JackChange* out);
// "NODE:TAG" for --unsol; false for anything else.
bool ParseUnsolicitedEnable(const char* text, UnsolicitedEnable* out);

// Sends the enables and schedules the jack changes on every codec of the booted machine; false with *error
// when the machine has no codec or a node is not a pin of it.
bool ApplyCodecControls(sim::Machine& machine, const CodecControls& controls, std::string* error);

void PrintWidgets(sim::Machine& machine);
void PrintVerbLog(sim::Machine& machine);

}  // namespace qhda
