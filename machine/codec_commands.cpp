#include "machine/codec_commands.h"

#include <cstdio>
#include <cstdlib>

#include "hdaudio/codec.h"
#include "hdaudio/codec_verbs.h"
#include "hdaudio/hda_controller.h"

namespace qhda {
namespace {

bool ParseNode(const std::string& text, UCHAR* node)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value == 0 || value > 0x7F) {
        return false;
    }
    *node = UCHAR(value);
    return true;
}

bool IsPin(const sim::Codec& codec, UCHAR node)
{
    const sim::NodeDescription* widget = codec.Description().Widget(node);
    return widget != nullptr && widget->type == sim::hda::WidgetType::PinComplex;
}

}  // namespace

bool ParseJackChange(const char* text, bool present, JackChange* out)
{
    const std::string value(text);
    const size_t at = value.find('@');
    if (at == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const std::string seconds = value.substr(at + 1);
    const double when = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || *end != '\0' || !(when >= 0 && when <= 1e6)) {
        return false;
    }
    out->present = present;
    out->seconds = when;
    return ParseNode(value.substr(0, at), &out->node);
}

bool ParseUnsolicitedEnable(const char* text, UnsolicitedEnable* out)
{
    const std::string value(text);
    const size_t colon = value.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const std::string tag = value.substr(colon + 1);
    const unsigned long number = std::strtoul(tag.c_str(), &end, 0);
    if (tag.empty() || *end != '\0' || number == 0 || number > 63) {
        return false;
    }
    out->tag = UCHAR(number);
    return ParseNode(value.substr(0, colon), &out->node);
}

bool ParseGpioChange(const char* text, GpioChange* out)
{
    const std::string value(text);
    const size_t equals = value.find('=');
    const size_t at = value.find('@');
    if (equals == std::string::npos || at == std::string::npos || at < equals) {
        return false;
    }
    const std::string line = value.substr(0, equals);
    const std::string level = value.substr(equals + 1, at - equals - 1);
    const std::string seconds = value.substr(at + 1);
    char* end = nullptr;
    const double when = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || *end != '\0' || !(when >= 0 && when <= 1e6)) {
        return false;
    }
    if (line.size() != 1 || line[0] < '0' || line[0] > '7' || (level != "0" && level != "1")) {
        return false;
    }
    *out = { .line = UCHAR(line[0] - '0'), .level = level == "1", .seconds = when };
    return true;
}

bool ApplyCodecControls(sim::Machine& machine, const CodecControls& controls, std::string* error)
{
    if (controls.jacks.empty() && controls.enables.empty() && controls.gpios.empty()) {
        return true;
    }
    sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
    const std::vector<UCHAR> addresses = hda.CodecAddresses();
    if (addresses.empty()) {
        *error = "--plug, --unplug, --unsol and --gpio need a codec (--codec FILE)";
        return false;
    }
    for (UCHAR address : addresses) {
        sim::Codec& codec = *hda.CodecAt(address);
        for (const UnsolicitedEnable& e : controls.enables) {
            if (!IsPin(codec, e.node)) {
                *error = "node " + std::to_string(e.node) + " is not a pin of codec '" + codec.Description().name + "'";
                return false;
            }
            const ULONG command = ULONG(address) << 28 | ULONG(e.node) << 20 | ULONG(sim::hda::kSetUnsolicited) << 8 |
                                  0x80u | e.tag;
            codec.Send(command);
        }
        for (const JackChange& j : controls.jacks) {
            if (!IsPin(codec, j.node)) {
                *error = "node " + std::to_string(j.node) + " is not a pin of codec '" + codec.Description().name + "'";
                return false;
            }
            hda.SchedulePresence(address, j.node, j.present, sim::Ticks(j.seconds * 1e7 + 0.5));
        }
        const ULONG lines = codec.Description().functionGroup.Parameter(sim::hda::kParamGpioCount) & 0xFF;
        for (const GpioChange& g : controls.gpios) {
            if (g.line >= lines) {
                *error = "GPIO " + std::to_string(g.line) + " is not a line of codec '" + codec.Description().name + "'";
                return false;
            }
            hda.ScheduleGpioInput(address, g.line, g.level, sim::Ticks(g.seconds * 1e7 + 0.5));
        }
    }
    return true;
}

void PrintWidgets(sim::Machine& machine)
{
    sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
    const std::vector<UCHAR> addresses = hda.CodecAddresses();
    if (addresses.empty()) {
        std::printf("codecs: none (boot with --codec FILE)\n");
        return;
    }
    for (UCHAR address : addresses) {
        const sim::Codec& codec = *hda.CodecAt(address);
        const sim::CodecDescription& d = codec.Description();
        std::printf("codec %u: %s  vendor %04X device %04X  function group node %u\n", unsigned(address),
                    d.name.c_str(), unsigned(d.vendorId), unsigned(d.deviceId), unsigned(d.functionGroup.node));
        for (const std::string& line : codec.WidgetSummaries()) {
            std::printf("  %s\n", line.c_str());
        }
    }
}

void PrintVerbLog(sim::Machine& machine)
{
    sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
    for (UCHAR address : hda.CodecAddresses()) {
        const sim::Codec& codec = *hda.CodecAt(address);
        std::printf("verb log of codec %u: %zu entries\n%s", unsigned(address), codec.Log().Size(),
                    codec.Log().Text().c_str());
    }
}

}  // namespace qhda
