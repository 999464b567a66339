/*
 * Runs one mixer session from the command line: it boots a simulated machine with the driver,
 * opens a topology filter, and reads or sets node values through it. The command line is parsed
 * completely before a machine exists, so a usage error exits with 2 and boots nothing. After the
 * boot the nodes are listed, the operations run in the order given, the registry is saved if asked
 * for, and the machine is taken down and checked for leaks and verifier findings. A failure in one
 * of these steps makes the exit code 1.
 */
#include "machine/mixer_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/run_findings.h"
#include "base/wide_string.h"
#include "hdaudio/codec.h"
#include "hdaudio/hda_controller.h"
#include "kernel/io_manager.h"
#include "kernel/wdm.h"
#include "machine/machine.h"
#include "machine/qhda64_boot.h"
#include "portcls/audio_stack.h"
#include "portcls/ks_guids.h"
#include "registry/registry_text.h"

namespace qhda {
namespace {

constexpr const char* kMixerUsage =
    "usage: qhda-sim mixer [--filter NAME] [--codec FILE] [--registry FILE] [--save FILE] [OPERATION...]\n"
    "  boots QHDA64 on the codec (default kind1.codec), opens a topology filter (default RearLineOutTopo)\n"
    "  through the audio stack and lists its nodes with their values; then runs each operation in order\n"
    "  and prints the verbs it made the codec send:\n"
    "  --get NODE[:CHANNEL]        reads a node's value (volume, mute, mux source, AGC or loudness, by\n"
    "                              the node's type; channel 0 unless given, -1 the whole node)\n"
    "  --set NODE[:CHANNEL]=VALUE  sets it: a volume in dB (-10, -10.5, -inf), a switch 0 or 1, a mux input\n"
    "  --support NODE              the basic support of a volume or mute: the range of each member\n"
    "  --widget WIDGET             a codec widget's amplifiers (index 0) and connection select, as the\n"
    "                              codec holds them\n"
    "  NODE is a node row, or a node type (volume, mute, mux, agc, loudness) for the first row of it;\n"
    "  --save writes the registry after the operations, --registry starts from such a file\n";

// Exits the process without unwinding, which is fine only while no machine exists; call it from
// the parsing stage. Because it never returns, the parsers go on after a check as if the input
// were good.
[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kMixerUsage);
    std::exit(2);
}

enum class OpKind { Get, Set, Support, Widget };

// Which fields count depends on kind: value is filled for Set alone, and a Widget operation leaves
// channel at 0 and keeps its widget number as text until it runs.
struct Operation {
    OpKind kind;
    std::string node;       // a row or a type name; the widget for Amp
    LONG channel = 0;
    std::string value;
};

// An empty registry starts the machine from an empty one, and an empty save skips the writing. The
// default codec path is built from a directory fixed at compile time.
struct MixerOptions {
    std::u16string filter = u"RearLineOutTopo";
    std::string codec = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    std::string registry;
    std::string save;
    std::vector<Operation> operations;
};

// Ties the name used on the command line to the node's type GUID and to the one property that is
// read and set for it. A type with property 0 can be listed and found by name, but RunOperation
// refuses it.
struct NodeType {
    const char* name;
    const GUID* type;
    ULONG property;         // 0: none
};
constexpr NodeType kNodeTypes[] = {
    { "volume", &KSNODETYPE_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL },
    { "mute", &KSNODETYPE_MUTE, KSPROPERTY_AUDIO_MUTE },
    { "mux", &KSNODETYPE_MUX, KSPROPERTY_AUDIO_MUX_SOURCE },
    { "agc", &KSNODETYPE_AGC, KSPROPERTY_AUDIO_AGC },
    { "loudness", &KSNODETYPE_LOUDNESS, KSPROPERTY_AUDIO_LOUDNESS },
    { "sum", &KSNODETYPE_SUM, 0 },
};

// Names for the listing only; an operation cannot select a node by them. A GUID that is not in the
// table is printed in its GUID form.
struct NodeName {
    const char* text;
    const GUID* name;
};
constexpr NodeName kNodeNames[] = {
    { "master volume", &KSAUDFNAME_MASTER_VOLUME },  { "master mute", &KSAUDFNAME_MASTER_MUTE },
    { "volume control", &KSAUDFNAME_VOLUME_CONTROL }, { "CD volume", &KSAUDFNAME_CD_VOLUME },
    { "CD mute", &KSAUDFNAME_CD_MUTE },              { "line volume", &KSAUDFNAME_LINE_VOLUME },
    { "line mute", &KSAUDFNAME_LINE_MUTE },          { "mic volume", &KSAUDFNAME_MIC_VOLUME },
    { "mic mute", &KSAUDFNAME_MIC_MUTE },            { "PC speaker volume", &KSAUDFNAME_PC_SPEAKER_VOLUME },
    { "PC speaker mute", &KSAUDFNAME_PC_SPEAKER_MUTE }, { "stereo mix", &KSAUDFNAME_STEREO_MIX },
    { "microphone boost", &KSAUDFNAME_MICROPHONE_BOOST }, { "alternate microphone", &KSAUDFNAME_ALTERNATE_MICROPHONE },
};

// Null for a node without a type or with one outside the table; ListNodes then prints "other" and
// RunOperation refuses the node.
const NodeType* TypeOf(const PCNODE_DESCRIPTOR& node)
{
    for (const NodeType& t : kNodeTypes) {
        if (node.Type != nullptr && *node.Type == *t.type) {
            return &t;
        }
    }
    return nullptr;
}

std::string NameOf(const PCNODE_DESCRIPTOR& node)
{
    if (node.Name == nullptr) {
        return "";
    }
    for (const NodeName& n : kNodeNames) {
        if (*node.Name == *n.name) {
            return n.text;
        }
    }
    return sim::FormatGuidUtf8(*node.Name);
}

// Volumes are in units of 1/65536 dB: -688128 prints as "-10.50 dB". The lowest LONG stands for
// silence and has to be tested first, or it would print as -32768.00 dB. Other properties print as
// plain integers.
std::string FormatValue(ULONG property, LONG value)
{
    char text[48];
    if (property != KSPROPERTY_AUDIO_VOLUMELEVEL) {
        std::snprintf(text, sizeof text, "%d", int(value));
    } else if (value == LONG(0x80000000)) {
        std::snprintf(text, sizeof text, "-inf dB");
    } else {
        std::snprintf(text, sizeof text, "%.2f dB", double(value) / 65536.0);
    }
    return text;
}

// The reverse of FormatValue: "-10.5" and "-10.5dB" both give -10.5 * 65536 = -688128. On failure
// *value is left untouched. The unit must follow the number directly, since a space before it
// would remain as unparsed text.
bool ParseValue(ULONG property, const std::string& text, LONG* value)
{
    if (property == KSPROPERTY_AUDIO_VOLUMELEVEL && (text == "-inf" || text == "-infdB")) {
        *value = LONG(0x80000000);
        return true;
    }
    std::string number = text;
    if (property == KSPROPERTY_AUDIO_VOLUMELEVEL && number.size() > 2 && number.substr(number.size() - 2) == "dB") {
        number.resize(number.size() - 2);
    }
    char* end = nullptr;
    const double parsed = std::strtod(number.c_str(), &end);
    // An empty string needs its own test: strtod converts nothing, yet the end pointer stands on
    // the terminator as after a complete number. strtod also accepts "inf" and "nan", which the
    // finite test turns away.
    if (number.empty() || *end != 0 || !std::isfinite(parsed)) {
        return false;
    }
    const double scaled = property == KSPROPERTY_AUDIO_VOLUMELEVEL ? std::round(parsed * 65536.0) : parsed;
    // The lower bound leaves out 0x80000000, so a volume of -32768 dB is refused and only the
    // "-inf" spellings can produce silence. A switch or mux input must be a whole number, so 0.5
    // fails for a mute.
    if (scaled < -2147483647.0 || scaled > 2147483647.0 ||
        (property != KSPROPERTY_AUDIO_VOLUMELEVEL && scaled != std::floor(scaled))) {
        return false;
    }
    *value = LONG(scaled);
    return true;
}

// "NODE[:CHANNEL]" with an optional "=VALUE".
Operation ParseTarget(OpKind kind, std::string_view text, const char* option)
{
    // For --set, "volume:1=-10.5" is cut at '=' into "volume:1" and the value "-10.5", then at ':'
    // into node "volume" and channel 1. Without a colon the channel keeps its default of 0.
    Operation op { .kind = kind, .node = {} };
    const size_t equals = text.find('=');
    // The two sides differ when --set has no '=' or when another option has one, so "--set 3" and
    // "--get 3=1" are both refused.
    if ((kind == OpKind::Set) != (equals != std::string_view::npos)) {
        Usage(std::string(option) + (kind == OpKind::Set ? " takes NODE[:CHANNEL]=VALUE" : " takes NODE[:CHANNEL]"));
    }
    // The value is removed before the colon is looked for, so a colon inside the value is not
    // taken for a channel.
    if (equals != std::string_view::npos) {
        op.value = std::string(text.substr(equals + 1));
        text = text.substr(0, equals);
    }
    const size_t colon = text.find(':');
    op.node = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string channel(text.substr(colon + 1));
        char* end = nullptr;
        const long parsed = std::strtol(channel.c_str(), &end, 10);
        // -1 addresses the whole node, and 63 is the last channel NodeValues tries as well. The
        // empty test catches "3:", which strtol would otherwise turn into channel 0.
        if (channel.empty() || *end != 0 || parsed < -1 || parsed > 63) {
            Usage(std::string(option) + ": the channel is a number from -1 to 63, not '" + channel + "'");
        }
        op.channel = LONG(parsed);
    }
    if (op.node.empty()) {
        Usage(std::string(option) + " needs a node");
    }
    return op;
}

// Starts at 2, after the program name and the subcommand. Options other than help take the next
// argument as their value, whatever it looks like. A repeated --filter, --codec, --registry or
// --save replaces the earlier one, while operations add up in the order given.
MixerOptions ParseMixer(int argc, char** argv)
{
    MixerOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kMixerUsage, stdout);
            std::exit(0);
        }
        // Tested before the option is recognized, so an unknown word at the very end is reported
        // as lacking a value.
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string_view value = argv[++i];
        if (arg == "--filter") {
            // Widened one char at a time, so the name is taken to be ASCII.
            options.filter.assign(value.begin(), value.end());
        } else if (arg == "--codec") {
            options.codec = value;
        } else if (arg == "--registry") {
            options.registry = value;
        } else if (arg == "--save") {
            options.save = value;
        } else if (arg == "--get") {
            options.operations.push_back(ParseTarget(OpKind::Get, value, "--get"));
        } else if (arg == "--set") {
            options.operations.push_back(ParseTarget(OpKind::Set, value, "--set"));
        } else if (arg == "--support") {
            options.operations.push_back(ParseTarget(OpKind::Support, value, "--support"));
        } else if (arg == "--widget") {
            options.operations.push_back({ .kind = OpKind::Widget, .node = std::string(value) });
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    return options;
}

// The row a NODE names: a number, or the first row of a type.
std::optional<ULONG> FindRow(const sim::KsFilter& filter, const std::string& node)
{
    // Base 0 accepts decimal, 0x and leading-zero octal: "0x10" is row 16 and "010" is row 8. Text
    // left over means the node is not a number and is tried as a type name. An empty node would
    // pass as row 0, but ParseTarget has already refused it.
    char* end = nullptr;
    const unsigned long row = std::strtoul(node.c_str(), &end, 0);
    if (*end == 0) {
        // A row past the end gives no result, which RunOperation reports as a missing node.
        return row < filter.Descriptor().NodeCount ? std::optional<ULONG>(ULONG(row)) : std::nullopt;
    }
    for (const NodeType& t : kNodeTypes) {
        if (node == t.name) {
            return filter.FindNode(*t.type);
        }
    }
    return std::nullopt;
}

// The channels a node answers a GET for: every channel of a volume or mute, channel 0 of the others.
std::vector<LONG> NodeValues(const sim::KsFilter& filter, ULONG row, ULONG property)
{
    std::vector<LONG> values;
    const bool perChannel = property == KSPROPERTY_AUDIO_VOLUMELEVEL || property == KSPROPERTY_AUDIO_MUTE;
    // The channel count is not asked for but found by trying: the first channel that fails ends
    // the list, so a stereo volume gives two values. If channel 0 fails, the result is empty and
    // the node is listed without values.
    for (LONG channel = 0; channel < (perChannel ? 64 : 1); ++channel) {
        LONG value = 0;
        if (!NT_SUCCESS(filter.GetNodeChannel(row, property, channel, &value).status)) {
            break;
        }
        values.push_back(value);
    }
    return values;
}

// Reads the current values through the filter as it goes, before the first operation runs. Nodes
// of a type without a property, or of an unknown type, get a line with no values.
void ListNodes(const sim::KsFilter& filter)
{
    std::printf("topology filter %s: %u nodes\n", sim::ToUtf8(filter.Name()).c_str(), filter.Descriptor().NodeCount);
    for (ULONG row = 0; row < filter.Descriptor().NodeCount; ++row) {
        const PCNODE_DESCRIPTOR& node = *sim::NodeAt(filter.Descriptor(), row);
        const NodeType* type = TypeOf(node);
        std::string line = "  node " + std::to_string(row) + ": " + (type != nullptr ? type->name : "other");
        const std::string name = NameOf(node);
        if (!name.empty()) {
            line += " \"" + name + "\"";
        }
        if (type != nullptr && type->property != 0) {
            const std::vector<LONG> values = NodeValues(filter, row, type->property);
            for (size_t i = 0; i < values.size(); ++i) {
                line += (i == 0 ? "  " : ", ") + FormatValue(type->property, values[i]);
            }
        }
        std::printf("%s\n", line.c_str());
    }
}

// The commands the codec logged since `from`.
void PrintVerbsSince(const sim::Codec& codec, size_t from)
{
    // from is a log size taken earlier and used as an index, so the log must only have grown in
    // between. Entries that are not commands are passed over.
    const std::vector<sim::VerbLogEntry> entries = codec.Log().Entries();
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].event == sim::VerbEvent::Command) {
            std::printf("    verb %s\n", entries[i].Text().c_str());
        }
    }
}

const char* StatusText(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS: return "success";
    case STATUS_INVALID_PARAMETER: return "invalid parameter";
    case STATUS_NOT_SUPPORTED: return "not supported";
    case STATUS_NOT_IMPLEMENTED: return "not implemented";
    case STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case STATUS_DEVICE_CONFIGURATION_ERROR: return "device configuration error";
    case STATUS_UNSUCCESSFUL: return "unsuccessful";
    default: return "failed";
    }
}

// Shows the codec's own state rather than the driver's answer, so a setting can be checked at both
// ends.
void PrintWidget(const sim::Codec& codec, UCHAR widget)
{
    constexpr USHORT kGetConnectionSelect = 0xF01;
    std::printf("widget %u: connection select %u\n", unsigned(widget), unsigned(codec.Peek(widget, kGetConnectionSelect) & 0xFF));
    for (sim::AmpDirection direction : { sim::AmpDirection::Output, sim::AmpDirection::Input }) {
        const char* which = direction == sim::AmpDirection::Output ? "output" : "input";
        // The top bit of an amplifier byte is the mute and the low seven bits are the gain: 0x9F
        // prints as gain 0x1F, muted.
        const UCHAR left = codec.Amp(widget, direction, sim::AmpSide::Left);
        const UCHAR right = codec.Amp(widget, direction, sim::AmpSide::Right);
        std::printf("  amplifier %u %s: left gain 0x%02X%s, right gain 0x%02X%s\n", unsigned(widget), which,
                    unsigned(left & 0x7F), (left & 0x80) != 0 ? " muted" : "", unsigned(right & 0x7F),
                    (right & 0x80) != 0 ? " muted" : "");
    }
}

// One operation; false when it failed.
bool RunOperation(const sim::KsFilter& filter, const sim::Codec& codec, const Operation& op)
{
    // Handled first because the number names a codec widget, not a row of the filter, and so must
    // not go through FindRow.
    if (op.kind == OpKind::Widget) {
        char* end = nullptr;
        const unsigned long widget = std::strtoul(op.node.c_str(), &end, 0);
        // An empty argument converts to 0 and is refused together with a literal 0.
        if (*end != 0 || widget == 0 || widget > 127) {
            std::fprintf(stderr, "qhda-sim: --widget takes a widget node from 1 to 127, not '%s'\n", op.node.c_str());
            return false;
        }
        PrintWidget(codec, UCHAR(widget));
        return true;
    }
    const std::optional<ULONG> row = FindRow(filter, op.node);
    const PCNODE_DESCRIPTOR* node = row ? sim::NodeAt(filter.Descriptor(), *row) : nullptr;
    const NodeType* type = node != nullptr ? TypeOf(*node) : nullptr;
    // Passing this test proves that row holds a value too, since a type is looked up only for a
    // node that was found. The code below relies on that when it dereferences row and type.
    if (type == nullptr || type->property == 0) {
        std::fprintf(stderr, "qhda-sim: the filter has no node '%s' with a property\n", op.node.c_str());
        return false;
    }
    // Taken before the request, so that PrintVerbsSince shows only the commands this operation
    // caused.
    const size_t from = codec.Log().Size();
    if (op.kind == OpKind::Support) {
        std::vector<BYTE> answer;
        const sim::PropertyResult result = filter.NodeBasicSupport(*row, type->property, 0, &answer);
        std::printf("support node %u (%s): %s, %zu bytes\n", *row, type->name, StatusText(result.status), answer.size());
        // The answer is a description, a members header and then one stepping record per member.
        // With sizes of 40, 16 and 16 bytes, a two-member answer is 88 bytes long and member 1
        // starts at 72. A shorter answer has its status and size printed and nothing more.
        if (answer.size() >= sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER)) {
            KSPROPERTY_MEMBERSHEADER header;
            // Copied out because a byte buffer at an offset promises no alignment for the
            // structure.
            std::memcpy(&header, answer.data() + sizeof(KSPROPERTY_DESCRIPTION), sizeof header);
            std::printf("  members %u\n", header.MembersCount);
            for (ULONG i = 0; i < header.MembersCount && header.MembersSize == sizeof(KSPROPERTY_STEPPING_LONG); ++i) {
                const size_t at = sizeof(KSPROPERTY_DESCRIPTION) + sizeof header + i * sizeof(KSPROPERTY_STEPPING_LONG);
                // The count comes from the answer itself, so each record is checked against the
                // bytes that really arrived.
                if (at + sizeof(KSPROPERTY_STEPPING_LONG) > answer.size()) {
                    break;
                }
                KSPROPERTY_STEPPING_LONG range;
                std::memcpy(&range, answer.data() + at, sizeof range);
                std::printf("  member %u: %s to %s in steps of %s\n", i,
                            FormatValue(type->property, range.Bounds.SignedMinimum).c_str(),
                            FormatValue(type->property, range.Bounds.SignedMaximum).c_str(),
                            FormatValue(type->property, LONG(range.SteppingDelta)).c_str());
            }
        }
        return NT_SUCCESS(result.status);
    }
    if (op.kind == OpKind::Get) {
        LONG value = 0;
        const sim::PropertyResult result = filter.GetNodeChannel(*row, type->property, op.channel, &value);
        std::printf("get node %u (%s) channel %d: %s%s%s\n", *row, type->name, int(op.channel), StatusText(result.status),
                    NT_SUCCESS(result.status) ? ", " : "",
                    NT_SUCCESS(result.status) ? FormatValue(type->property, value).c_str() : "");
        return NT_SUCCESS(result.status);
    }
    LONG value = 0;
    // Parsed before the request goes out, so a bad value sends nothing to the driver. The node's
    // type decides how the text is read, which is why this waits until the node has been found.
    if (!ParseValue(type->property, op.value, &value)) {
        std::fprintf(stderr, "qhda-sim: '%s' is not a value for a %s node\n", op.value.c_str(), type->name);
        return false;
    }
    const sim::PropertyResult result = filter.SetNodeChannel(*row, type->property, op.channel, value);
    std::printf("set node %u (%s) channel %d to %s: %s\n", *row, type->name, int(op.channel),
                FormatValue(type->property, value).c_str(), StatusText(result.status));
    // Printed before the read-back, so commands caused by that read do not mix with those of the
    // set. They are shown for a failed set too.
    PrintVerbsSince(codec, from);
    LONG read = 0;
    // The value read may differ from the one requested, and that difference is what this line lets
    // the user see. A read that fails prints nothing and does not make the operation fail.
    if (NT_SUCCESS(result.status) && NT_SUCCESS(filter.GetNodeChannel(*row, type->property, op.channel, &read).status)) {
        std::printf("  reads back %s\n", FormatValue(type->property, read).c_str());
    }
    return NT_SUCCESS(result.status);
}

}  // namespace

int RunMixer(int argc, char** argv)
{
    const MixerOptions options = ParseMixer(argc, argv);
    sim::MachineConfig config;
    config.codecFile = options.codec;
    config.registryFile = options.registry;
    UseQhda64(config);
    // The machine takes its own copy of the configuration, so every setting has to be in place by
    // now.
    sim::Machine machine(config);
    int result = 0;
    // A verifier stop thrown in here abandons the remaining operations but still reaches Shutdown
    // and both reports below. The stack and the filter are declared inside the block, so they are
    // gone before Shutdown on either path.
    try {
        AddQhda64Module(machine);
        std::string error;
        if (!machine.Boot(&error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        // A driver that failed to load does not fail the boot, so its state and problem are
        // printed here to explain a filter that cannot be opened afterwards.
        const sim::DeviceNode node = *machine.Io().Node(machine.FunctionNode());
        std::printf("driver: %s%s%s\n", sim::DeviceNodeStateName(node.state), node.problem.empty() ? "" : ": ",
                    node.problem.c_str());
        sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
        const sim::Codec* codec = hda.CodecAddresses().empty() ? nullptr : hda.CodecAt(hda.CodecAddresses().front());
        sim::AudioStack stack(machine.Ctx());
        std::unique_ptr<sim::KsFilter> filter;
        // Without a codec the filter is not opened at all. The failure status also keeps the null
        // codec pointer from being dereferenced for the operations.
        const NTSTATUS status = codec != nullptr ? stack.OpenFilter(options.filter, &filter) : STATUS_NO_SUCH_DEVICE;
        // The status is tested first, as filter may be null after a failure. A success status in
        // the message means that the filter opened but is a wave filter, which this command does
        // not handle.
        if (!NT_SUCCESS(status) || filter->IsWave()) {
            std::fprintf(stderr, "qhda-sim: no topology filter '%s' (status 0x%08X)\n", sim::ToUtf8(options.filter).c_str(),
                         unsigned(status));
            result = 1;
        } else {
            ListNodes(*filter);
            for (const Operation& op : options.operations) {
                // A failed operation sets the exit code but does not stop the ones after it.
                if (!RunOperation(*filter, *codec, op)) {
                    result = 1;
                }
            }
        }
        // Closed here so that no filter is still open on the function when it is removed below.
        filter.reset();
        // Saved before the removal, so the file holds the registry as the operations left it,
        // without anything written while the driver is taken down. This happens even when the
        // filter could not be opened.
        if (!options.save.empty()) {
            if (!sim::SaveRegistryFile(machine.Registry(), options.save, &error)) {
                std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
                result = 1;
            } else {
                std::printf("registry: saved to %s\n", options.save.c_str());
            }
        }
        machine.RemoveFunction();
    } catch (const sim::VerifierStop&) {
        result = 1;
    }
    machine.Shutdown();
    // The leak report is valid only after Shutdown. The two checks stand apart so that a leak does
    // not keep the verifier findings from being printed.
    if (PrintLeaks(machine)) {
        result = 1;
    }
    if (PrintVerifierFindings(machine)) {
        result = 1;
    }
    return result;
}

}  // namespace qhda
