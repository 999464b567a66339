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

struct GpioChange {
    UCHAR line = 0;     // 0 to 7
    bool level = false;
    double seconds = 0;
};

struct CodecControls {
    std::vector<JackChange> jacks;
    std::vector<UnsolicitedEnable> enables;
    std::vector<GpioChange> gpios;
};

// "NODE@SECONDS" (node in decimal or 0x hex) for --plug and --unplug; false for anything else.
bool ParseJackChange(const char* text, bool present, JackChange* out);
// "NODE:TAG" for --unsol; false for anything else.
bool ParseUnsolicitedEnable(const char* text, UnsolicitedEnable* out);
// "LINE=LEVEL@SECONDS" (line 0 to 7, level 0 or 1) for --gpio; false for anything else.
bool ParseGpioChange(const char* text, GpioChange* out);

// Sends the enables and schedules the jack and GPIO changes on every codec of the booted machine; false
// with *error when the machine has no codec, a node is not a pin of it or a GPIO line is not one of its.
bool ApplyCodecControls(sim::Machine& machine, const CodecControls& controls, std::string* error);

void PrintWidgets(sim::Machine& machine);
void PrintVerbLog(sim::Machine& machine);

}  // namespace qhda
