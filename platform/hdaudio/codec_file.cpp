#include "hdaudio/codec_file.h"

#include <charconv>
#include <span>
#include <fstream>
#include <sstream>
#include <vector>

namespace sim {
namespace {

using namespace hda;

struct Flag {
    std::string_view name;
    ULONG bits;
};

constexpr Flag kWidgetCapFlags[] = {
    { "stereo", kCapStereo },           { "in-amp", kCapInAmp },
    { "out-amp", kCapOutAmp },          { "amp-override", kCapAmpOverride },
    { "format-override", kCapFormatOverride }, { "stripe", kCapStripe },
    { "processing", kCapProcessing },   { "unsol", kCapUnsolicited },
    { "conn-list", kCapConnectionList }, { "digital", kCapDigital },
    { "power-control", kCapPowerControl }, { "lr-swap", kCapLrSwap },
    { "content-protection", kCapContentProtection },
};

constexpr Flag kPinCapFlags[] = {
    { "impedance", kPinImpedanceSense }, { "trigger", kPinTriggerRequired },
    { "presence", kPinPresenceDetect },  { "headphone", kPinHeadphoneDrive },
    { "output", kPinOutput },            { "input", kPinInput },
    { "balanced", kPinBalanced },        { "hdmi", kPinHdmi },
    { "vref-hiz", kPinVrefHiZ },         { "vref-50", kPinVref50 },
    { "vref-ground", kPinVrefGround },   { "vref-80", kPinVref80 },
    { "vref-100", kPinVref100 },         { "eapd", kPinEapd },
};

constexpr Flag kPowerFlags[] = {
    { "d0", kPowerD0 }, { "d1", kPowerD1 }, { "d2", kPowerD2 }, { "d3", kPowerD3 },
    { "d3cold", kPowerD3Cold }, { "epss", 1u << 29 }, { "clkstop", 1u << 30 }, { "s3d3cold", 1u << 31 },
};

constexpr Flag kPcmFlags[] = {
    { "8000", 1u << 0 },   { "11025", 1u << 1 },  { "16000", 1u << 2 },  { "22050", 1u << 3 },
    { "32000", 1u << 4 },  { "44100", 1u << 5 },  { "48000", 1u << 6 },  { "88200", 1u << 7 },
    { "96000", 1u << 8 },  { "176400", 1u << 9 }, { "192000", 1u << 10 }, { "384000", 1u << 11 },
    { "8bit", 1u << 16 },  { "16bit", 1u << 17 }, { "20bit", 1u << 18 }, { "24bit", 1u << 19 },
    { "32bit", 1u << 20 },
};

constexpr Flag kFormatFlags[] = { { "pcm", 1u << 0 }, { "float32", 1u << 1 }, { "ac3", 1u << 2 } };

struct TypeName {
    std::string_view name;
    WidgetType type;
};
constexpr TypeName kTypeNames[] = {
    { "output", WidgetType::AudioOutput }, { "input", WidgetType::AudioInput },
    { "mixer", WidgetType::Mixer },        { "selector", WidgetType::Selector },
    { "pin", WidgetType::PinComplex },     { "power", WidgetType::Power },
    { "knob", WidgetType::VolumeKnob },    { "beep", WidgetType::BeepGenerator },
    { "vendor", WidgetType::VendorDefined },
};

struct ParseFailure {
    std::string message;
};

std::optional<ULONG> ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return ULONG(value);
}

ULONG Number(std::string_view text, std::string_view what)
{
    const std::optional<ULONG> value = ParseNumber(text);
    if (!value) {
        throw ParseFailure { "'" + std::string(text) + "' is not a number (" + std::string(what) + ")" };
    }
    return *value;
}

ULONG Bounded(std::string_view text, std::string_view what, ULONG maximum)
{
    const ULONG value = Number(text, what);
    if (value > maximum) {
        throw ParseFailure { std::string(what) + " " + std::string(text) + " is above " + std::to_string(maximum) };
    }
    return value;
}

// A word given as flag names and raw numbers (0x...), ORed together. Plain decimal numbers are flag
// names when the table has them (the sample rates), numbers otherwise.
ULONG FlagWord(const std::vector<std::string_view>& tokens, std::span<const Flag> table, std::string_view what)
{
    ULONG word = 0;
    for (std::string_view token : tokens) {
        bool found = false;
        for (const Flag& flag : table) {
            if (flag.name == token) {
                word |= flag.bits;
                found = true;
                break;
            }
        }
        if (!found) {
            const std::optional<ULONG> raw = token.starts_with("0x") ? ParseNumber(token) : std::nullopt;
            if (!raw) {
                throw ParseFailure { "unknown " + std::string(what) + " '" + std::string(token) + "'" };
            }
            word |= *raw;
        }
    }
    return word;
}

// key=value fields of amplifier, GPIO, processing and knob lines.
struct Field {
    std::string_view key;
    std::optional<std::string_view> value;
};
Field SplitField(std::string_view token)
{
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos) {
        return { token, std::nullopt };
    }
    return { token.substr(0, eq), token.substr(eq + 1) };
}

ULONG AmpCaps(const std::vector<std::string_view>& tokens)
{
    ULONG caps = 0;
    for (std::string_view token : tokens) {
        const Field field = SplitField(token);
        if (!field.value) {
            if (field.key == "mute") {
                caps |= kAmpCapMute;
            } else if (token.starts_with("0x")) {
                caps |= Number(token, "amplifier capabilities");
            } else {
                throw ParseFailure { "unknown amplifier field '" + std::string(token) + "'" };
            }
        } else if (field.key == "offset") {
            caps |= Bounded(*field.value, "offset", 0x7F);
        } else if (field.key == "steps") {
            caps |= Bounded(*field.value, "steps", 0x7F) << 8;
        } else if (field.key == "size") {
            caps |= Bounded(*field.value, "step size", 0x7F) << 16;
        } else {
            throw ParseFailure { "unknown amplifier field '" + std::string(field.key) + "'" };
        }
    }
    return caps;
}

ULONG GpioCount(const std::vector<std::string_view>& tokens)
{
    ULONG word = 0;
    for (std::string_view token : tokens) {
        const Field field = SplitField(token);
        if (field.key == "unsol" && !field.value) {
            word |= 1u << 30;
        } else if (field.key == "wake" && !field.value) {
            word |= 1u << 31;
        } else if (field.key == "count" && field.value) {
            word |= Bounded(*field.value, "GPIO count", 8);
        } else if (field.key == "gpo" && field.value) {
            word |= Bounded(*field.value, "GPO count", 0xFF) << 8;
        } else if (field.key == "gpi" && field.value) {
            word |= Bounded(*field.value, "GPI count", 0xFF) << 16;
        } else {
            throw ParseFailure { "unknown GPIO field '" + std::string(token) + "'" };
        }
    }
    return word;
}

ULONG ProcessingCaps(const std::vector<std::string_view>& tokens)
{
    ULONG word = 0;
    for (std::string_view token : tokens) {
        const Field field = SplitField(token);
        if (field.key == "benign" && !field.value) {
            word |= 1;
        } else if (field.key == "coefficients" && field.value) {
            word |= Bounded(*field.value, "coefficient count", 0xFF) << 8;
        } else {
            throw ParseFailure { "unknown processing field '" + std::string(token) + "'" };
        }
    }
    return word;
}

ULONG KnobCaps(const std::vector<std::string_view>& tokens)
{
    ULONG word = 0;
    for (std::string_view token : tokens) {
        const Field field = SplitField(token);
        if (field.key == "delta" && !field.value) {
            word |= 0x80;
        } else if (field.key == "steps" && field.value) {
            word |= Bounded(*field.value, "knob steps", 0x7F);
        } else {
            throw ParseFailure { "unknown volume knob field '" + std::string(token) + "'" };
        }
    }
    return word;
}

USHORT VerbId(std::string_view text)
{
    const ULONG verb = Number(text, "verb");
    const bool fourBit = verb <= 0xF;
    const bool twelveBit = verb >= 0x100 && verb <= 0xFFF;
    if (!fourBit && !twelveBit) {
        throw ParseFailure { "verb " + std::string(text) + " is neither a 4-bit nor a 12-bit verb" };
    }
    return USHORT(verb);
}

VendorRegisterBank RegisterBank(const std::vector<std::string_view>& tokens)
{
    VendorRegisterBank bank;
    bool haveSet = false;
    bool haveGet = false;
    std::vector<std::pair<std::string_view, std::string_view>> values;
    for (std::string_view token : tokens) {
        if (token == "keep") {
            bank.keepOnReset = true;
            continue;
        }
        const Field field = SplitField(token);
        if (!field.value) {
            throw ParseFailure { "register field '" + std::string(token) + "' needs a value" };
        }
        if (field.key == "set") {
            bank.setVerb = VerbId(*field.value);
            haveSet = true;
        } else if (field.key == "get") {
            bank.getVerb = VerbId(*field.value);
            haveGet = true;
        } else if (field.key == "index") {
            if (*field.value == "15:12") {
                bank.indexShift = 12;
            } else if (*field.value == "15:8") {
                bank.indexShift = 8;
            } else if (*field.value == "none") {
                bank.indexShift = 0;
            } else {
                throw ParseFailure { "register index field must be 15:12, 15:8 or none" };
            }
        } else {
            values.emplace_back(field.key, *field.value);
        }
    }
    if (!haveSet || !haveGet) {
        throw ParseFailure { "a register bank needs set=VERB and get=VERB" };
    }
    if ((bank.setVerb <= 0xF) != (bank.getVerb <= 0xF)) {
        throw ParseFailure { "a register bank's set and get verbs must both be 4-bit or both 12-bit" };
    }
    const ULONG payloadBits = bank.setVerb <= 0xF ? 16 : 8;
    if (bank.indexShift >= payloadBits) {
        throw ParseFailure { "the register index does not fit the verb's payload" };
    }
    const ULONG valueMax = bank.indexShift ? (1u << bank.indexShift) - 1 : (1u << payloadBits) - 1;
    const ULONG indexMax = bank.indexShift ? (1u << (payloadBits - bank.indexShift)) - 1 : 0;
    for (const auto& [key, value] : values) {
        const ULONG index = key == "value" ? 0 : Number(key, "register index");
        if ((key == "value") != (bank.indexShift == 0) || index > indexMax) {
            throw ParseFailure { "register '" + std::string(key) + "' does not fit this bank" };
        }
        bank.initialValues[USHORT(index)] = USHORT(Bounded(value, "register value", valueMax));
    }
    return bank;
}

FixedAnswer Answer(const std::vector<std::string_view>& tokens)
{
    if (tokens.size() != 2) {
        throw ParseFailure { "answer takes a 20-bit verb with its payload and a response" };
    }
    return { .verbAndPayload = Bounded(tokens[0], "verb and payload", 0xFFFFF),
             .response = Number(tokens[1], "response") };
}

void Require(bool condition, const std::string& message)
{
    if (!condition) {
        throw ParseFailure { message };
    }
}

class Parser {
public:
    Parser(std::string_view text, const std::string& source) : m_text(text), m_source(source) {}

    CodecFileResult Run()
    {
        CodecFileResult result;
        m_codec.source = m_source;
        std::istringstream lines { std::string(m_text) };
        std::string line;
        try {
            while (std::getline(lines, line)) {
                ++m_line;
                ParseLine(line);
            }
            FinishNode();
            m_line = 0;
            Finish();
        } catch (const ParseFailure& failure) {
            result.error = { .source = m_source, .line = m_line, .message = failure.message };
            return result;
        }
        result.codec = std::move(m_codec);
        return result;
    }

private:
    enum class Block { Top, FunctionGroup, Node };

    void ParseLine(const std::string& raw)
    {
        std::string_view text = raw;
        const size_t hash = text.find('#');
        if (hash != std::string_view::npos) {
            text = text.substr(0, hash);
        }
        std::vector<std::string_view> tokens;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) {
                ++i;
            }
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
                ++i;
            }
            if (i > start) {
                tokens.push_back(text.substr(start, i - start));
            }
        }
        if (tokens.empty()) {
            return;
        }
        const std::string_view key = tokens.front();
        const std::vector<std::string_view> args(tokens.begin() + 1, tokens.end());
        if (key == "codec") {
            Require(m_block == Block::Top, "'codec' belongs before the function group");
            const size_t at = text.find("codec") + 5;
            std::string_view name = text.substr(at);
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.remove_suffix(1);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
            m_codec.name = std::string(name);
        } else if (key == "function-group") {
            Require(m_block == Block::Top, "there is one function group, declared before the nodes");
            Require(args.size() == 1, "function-group takes its node id");
            m_codec.functionGroup.node = UCHAR(Bounded(args[0], "node", 0x7F));
            Require(m_codec.functionGroup.node != 0, "node 0 is the root node");
            m_haveFunctionGroup = true;
            m_block = Block::FunctionGroup;
        } else if (key == "node") {
            StartNode(args);
        } else if (m_block == Block::Top) {
            TopKey(key, args);
        } else if (m_block == Block::FunctionGroup) {
            FunctionGroupKey(key, args);
        } else {
            NodeKey(key, args);
        }
    }

    void TopKey(std::string_view key, const std::vector<std::string_view>& args)
    {
        Require(args.size() == 1, "'" + std::string(key) + "' takes one value");
        if (key == "vendor") {
            m_codec.vendorId = USHORT(Bounded(args[0], "vendor id", 0xFFFF));
            m_haveVendor = true;
        } else if (key == "device") {
            m_codec.deviceId = USHORT(Bounded(args[0], "device id", 0xFFFF));
            m_haveDevice = true;
        } else if (key == "revision") {
            m_codec.revisionId = Number(args[0], "revision id");
        } else if (key == "subsystem") {
            m_codec.functionGroup.subsystemId = Number(args[0], "subsystem id");
        } else if (key == "address") {
            m_codec.address = UCHAR(Bounded(args[0], "codec address", 15));
        } else {
            throw ParseFailure { "unknown key '" + std::string(key) + "'" };
        }
    }

    void FunctionGroupKey(std::string_view key, const std::vector<std::string_view>& args)
    {
        FunctionGroupDescription& group = m_codec.functionGroup;
        if (key == "unsol" && args.empty()) {
            m_groupUnsol = true;
        } else if (key == "caps") {
            group.parameters[kParamFunctionGroupCaps] = FlagWord(args, {}, "function group capability");
        } else if (key == "pcm") {
            group.parameters[kParamPcmSizeRates] = FlagWord(args, kPcmFlags, "rate or sample size");
        } else if (key == "formats") {
            group.parameters[kParamStreamFormats] = FlagWord(args, kFormatFlags, "stream format");
        } else if (key == "in-amp") {
            group.parameters[kParamInAmpCaps] = AmpCaps(args);
        } else if (key == "out-amp") {
            group.parameters[kParamOutAmpCaps] = AmpCaps(args);
        } else if (key == "power-states") {
            group.parameters[kParamPowerStates] = FlagWord(args, kPowerFlags, "power state");
        } else if (key == "gpio") {
            group.parameters[kParamGpioCount] = GpioCount(args);
        } else if (key == "gpio-inputs") {
            Require(args.size() == 1, "gpio-inputs takes one mask of lines");
            group.gpioInputs = UCHAR(Bounded(args[0], "GPIO input mask", 0xFF));
        } else if (key == "config") {
            Require(args.size() == 1, "config takes one 32-bit value");
            group.configDefault = Number(args[0], "configuration default");
        } else if (key == "param") {
            RawParameter(group.parameters, args);
        } else if (key == "register") {
            group.registerBanks.push_back(RegisterBank(args));
        } else if (key == "answer") {
            group.answers.push_back(Answer(args));
        } else {
            throw ParseFailure { "unknown function group key '" + std::string(key) + "'" };
        }
    }

    void RawParameter(std::array<std::optional<ULONG>, kParamCount>& parameters,
                      const std::vector<std::string_view>& args)
    {
        Require(args.size() == 2, "param takes a parameter id and a value");
        const ULONG id = Bounded(args[0], "parameter id", kParamCount - 1);
        Require(id >= kParamFunctionGroupType, "parameters below 0x05 belong to the root node");
        parameters[id] = Number(args[1], "parameter value");
    }

    void StartNode(const std::vector<std::string_view>& args)
    {
        Require(m_haveFunctionGroup, "nodes follow the function-group line");
        FinishNode();
        Require(args.size() == 2, "node takes a node id and a widget type");
        NodeDescription node;
        node.node = UCHAR(Bounded(args[0], "node", 0x7F));
        node.line = m_line;
        bool known = false;
        for (const TypeName& type : kTypeNames) {
            if (type.name == args[1]) {
                node.type = type.type;
                known = true;
            }
        }
        Require(known, "unknown widget type '" + std::string(args[1]) +
                           "' (output, input, mixer, selector, pin, power, knob, beep, vendor)");
        Require(node.node > m_codec.functionGroup.node, "widget nodes come after the function group's node");
        if (!m_codec.widgets.empty()) {
            const UCHAR expected = UCHAR(m_codec.widgets.back().node + 1);
            Require(node.node == expected, "node " + std::to_string(node.node) + " follows node " +
                                               std::to_string(expected - 1) + "; widget nodes must be consecutive");
        }
        m_node = node;
        m_capFlags = 0;
        m_block = Block::Node;
    }

    void NodeKey(std::string_view key, const std::vector<std::string_view>& args)
    {
        NodeDescription& node = *m_node;
        const bool pin = node.type == WidgetType::PinComplex;
        if (key == "caps") {
            m_capFlags |= FlagWord(args, kWidgetCapFlags, "widget capability");
        } else if (key == "pin-caps") {
            Require(pin, "pin-caps belongs to a pin");
            node.parameters[kParamPinCaps] = FlagWord(args, kPinCapFlags, "pin capability");
        } else if (key == "pcm") {
            node.parameters[kParamPcmSizeRates] = FlagWord(args, kPcmFlags, "rate or sample size");
            m_capFlags |= kCapFormatOverride;
        } else if (key == "formats") {
            node.parameters[kParamStreamFormats] = FlagWord(args, kFormatFlags, "stream format");
            m_capFlags |= kCapFormatOverride;
        } else if (key == "in-amp") {
            node.parameters[kParamInAmpCaps] = AmpCaps(args);
            m_capFlags |= kCapInAmp | kCapAmpOverride;
        } else if (key == "out-amp") {
            node.parameters[kParamOutAmpCaps] = AmpCaps(args);
            m_capFlags |= kCapOutAmp | kCapAmpOverride;
        } else if (key == "connections") {
            Connections(node, args);
        } else if (key == "power-states") {
            node.parameters[kParamPowerStates] = FlagWord(args, kPowerFlags, "power state");
            m_capFlags |= kCapPowerControl;
        } else if (key == "processing") {
            node.parameters[kParamProcessingCaps] = ProcessingCaps(args);
            m_capFlags |= kCapProcessing;
        } else if (key == "knob") {
            Require(node.type == WidgetType::VolumeKnob, "knob belongs to a volume knob widget");
            node.parameters[kParamVolumeKnobCaps] = KnobCaps(args);
        } else if (key == "config") {
            Require(pin, "config belongs to a pin");
            Require(args.size() == 1, "config takes one 32-bit value");
            node.configDefault = Number(args[0], "configuration default");
        } else if (key == "present" || key == "absent") {
            Require(pin && args.empty(), "'" + std::string(key) + "' belongs to a pin and takes no value");
            node.present = key == "present";
        } else if (key == "impedance") {
            Require(pin && args.size() == 1, "impedance belongs to a pin and takes one value");
            node.impedance = Bounded(args[0], "impedance", kPinSenseImpedanceMask);
        } else if (key == "param") {
            RawParameter(node.parameters, args);
        } else if (key == "register") {
            node.registerBanks.push_back(RegisterBank(args));
        } else if (key == "answer") {
            node.answers.push_back(Answer(args));
        } else {
            throw ParseFailure { "unknown node key '" + std::string(key) + "'" };
        }
    }

    void Connections(NodeDescription& node, const std::vector<std::string_view>& args)
    {
        Require(node.connections.empty(), "a node has one connection list");
        auto begin = args.begin();
        if (begin != args.end() && *begin == "long") {
            node.longForm = true;
            ++begin;
        }
        Require(begin != args.end(), "connections lists at least one node");
        const ULONG maximum = node.longForm ? 0xFFFF : 0xFF;
        for (auto it = begin; it != args.end(); ++it) {
            node.connections.push_back(USHORT(Bounded(*it, node.longForm ? "long-form entry" : "short-form entry", maximum)));
        }
        Require(node.connections.size() <= 0x7F, "a connection list holds at most 127 entries");
        m_connectionLines.push_back({ node.node, m_line });
    }

    void FinishNode()
    {
        if (!m_node) {
            return;
        }
        NodeDescription& node = *m_node;
        ULONG caps = ULONG(node.type) << kCapTypeShift;
        caps |= m_capFlags;
        if (!node.connections.empty()) {
            caps |= kCapConnectionList;
            node.parameters[kParamConnectionListLength] = ULONG(node.connections.size()) | (node.longForm ? 0x80 : 0);
        }
        if (node.parameters[kParamWidgetCaps]) {
            caps = *node.parameters[kParamWidgetCaps];   // a raw "param 0x09" wins
        }
        node.parameters[kParamWidgetCaps] = caps;
        m_codec.widgets.push_back(std::move(node));
        m_node.reset();
    }

    void Finish()
    {
        Require(m_haveVendor && m_haveDevice, "the codec needs a vendor and a device line");
        Require(m_haveFunctionGroup, "the codec needs a function-group");
        FunctionGroupDescription& group = m_codec.functionGroup;
        if (!group.parameters[kParamFunctionGroupType]) {
            group.parameters[kParamFunctionGroupType] = kFunctionGroupAudio | (m_groupUnsol ? kFunctionGroupUnsolCapable : 0);
        }
        for (const auto& [nodeId, line] : m_connectionLines) {
            const NodeDescription& node = *m_codec.Widget(nodeId);
            const USHORT rangeFlag = node.longForm ? 0x8000 : 0x80;
            for (USHORT entry : node.connections) {
                const USHORT target = USHORT(entry & ~rangeFlag);
                if (m_codec.Widget(UCHAR(target)) == nullptr || target > 0x7F) {
                    m_line = line;
                    throw ParseFailure { "node " + std::to_string(nodeId) + " connects to node " +
                                         std::to_string(target) + ", which the codec does not have" };
                }
            }
        }
    }

    std::string_view m_text;
    std::string m_source;
    int m_line = 0;
    Block m_block = Block::Top;
    CodecDescription m_codec;
    std::optional<NodeDescription> m_node;
    ULONG m_capFlags = 0;
    bool m_haveVendor = false;
    bool m_haveDevice = false;
    bool m_haveFunctionGroup = false;
    bool m_groupUnsol = false;
    std::vector<std::pair<UCHAR, int>> m_connectionLines;
};

}  // namespace

std::string CodecFileError::Text() const
{
    return line > 0 ? source + ":" + std::to_string(line) + ": " + message : source + ": " + message;
}

CodecFileResult CodecFile::Parse(std::string_view text, const std::string& source)
{
    return Parser(text, source).Run();
}

CodecFileResult CodecFile::Load(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        CodecFileResult result;
        result.error = { .source = path, .line = 0, .message = "cannot open the codec file" };
        return result;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return Parse(text.str(), path);
}

}  // namespace sim
