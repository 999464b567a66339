#include "hdaudio/codec.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

using namespace hda;


Codec::Codec(CodecDescription description) : m_description(std::move(description))
{
    ResetState();
    m_group.configDefault = m_description.functionGroup.configDefault;
    m_group.subsystemId = m_description.functionGroup.subsystemId;
    m_group.gpioInputs = m_description.functionGroup.gpioInputs;
    for (size_t i = 0; i < m_widgets.size(); ++i) {
        m_widgets[i].configDefault = m_description.widgets[i].configDefault;
        m_widgets[i].present = m_description.widgets[i].present;
        m_widgets[i].impedance = m_description.widgets[i].impedance;
    }
}

Codec::NodeState Codec::PowerOnState(const NodeDescription* widget) const
{
    NodeState state;
    const std::vector<VendorRegisterBank>& banks =
        widget ? widget->registerBanks : m_description.functionGroup.registerBanks;
    for (const VendorRegisterBank& bank : banks) {
        state.registers.push_back(std::map<USHORT, USHORT>(bank.initialValues.begin(), bank.initialValues.end()));
    }
    if (widget == nullptr) {
        return state;
    }
    // Amplifiers come up at 0 dB (the offset) and muted where they can mute; EAPD comes up set.
    for (AmpDirection direction : { AmpDirection::Input, AmpDirection::Output }) {
        const ULONG caps = AmpCaps(*widget, direction);
        const UCHAR byte = UCHAR((caps & 0x7F) | ((caps & kAmpCapMute) ? kAmpMute : 0));
        for (AmpSide side : { AmpSide::Left, AmpSide::Right }) {
            for (UCHAR index = 0; index < 16; ++index) {
                state.amps[AmpSlot(direction, side, index)] = byte;
            }
        }
    }
    if (widget->Parameter(kParamPinCaps) & kPinEapd) {
        state.eapd = kEapdEapd;
    }
    return state;
}

void Codec::ResetState(bool powerLoss)
{
    // What a function group reset keeps: the configuration defaults, the subsystem id, what is
    // physically plugged in and the register banks marked keep-on-reset.
    auto keepBanks = [powerLoss](const std::vector<VendorRegisterBank>& banks, NodeState& state, NodeState& old) {
        for (size_t b = 0; !powerLoss && b < banks.size() && b < old.registers.size(); ++b) {
            if (banks[b].keepOnReset) {
                state.registers[b] = std::move(old.registers[b]);
            }
        }
    };
    NodeState group = PowerOnState(nullptr);
    group.configDefault = m_group.configDefault;
    group.subsystemId = m_group.subsystemId;
    group.gpioInputs = m_group.gpioInputs;
    keepBanks(m_description.functionGroup.registerBanks, group, m_group);
    m_group = std::move(group);
    std::vector<NodeState> widgets;
    for (size_t i = 0; i < m_description.widgets.size(); ++i) {
        NodeState state = PowerOnState(&m_description.widgets[i]);
        if (i < m_widgets.size()) {
            state.configDefault = m_widgets[i].configDefault;
            state.present = m_widgets[i].present;
            state.impedance = m_widgets[i].impedance;
            keepBanks(m_description.widgets[i].registerBanks, state, m_widgets[i]);
        }
        widgets.push_back(std::move(state));
    }
    m_widgets = std::move(widgets);
}

void Codec::PowerLoss()
{
    std::lock_guard guard(m_lock);
    ResetState(true);
}

Codec::NodeState* Codec::State(UCHAR node)
{
    const UCHAR first = m_description.FirstWidgetNode();
    return node >= first && size_t(node - first) < m_widgets.size() ? &m_widgets[node - first] : nullptr;
}

const Codec::NodeState* Codec::State(UCHAR node) const
{
    return const_cast<Codec*>(this)->State(node);
}

ULONG Codec::AmpCaps(const NodeDescription& widget, AmpDirection direction) const
{
    const ULONG caps = widget.Caps();
    const ULONG present = direction == AmpDirection::Input ? kCapInAmp : kCapOutAmp;
    if (!(caps & present)) {
        return 0;
    }
    const UCHAR param = direction == AmpDirection::Input ? kParamInAmpCaps : kParamOutAmpCaps;
    return (caps & kCapAmpOverride) ? widget.Parameter(param) : m_description.functionGroup.Parameter(param);
}

UCHAR Codec::GpioMask() const
{
    const ULONG count = std::min<ULONG>(m_description.functionGroup.Parameter(kParamGpioCount) & 0xFF, 8);
    return UCHAR((1u << count) - 1);
}

UCHAR Codec::GpioDataRead() const
{
    // Outputs read back what was written, inputs the level on the line; disabled lines read 0.
    const UCHAR direction = m_group.gpioDirection;
    return UCHAR(((m_group.gpioData & direction) | (m_group.gpioInputs & ~direction)) & m_group.gpioEnable & GpioMask());
}

Codec::Answer Codec::Execute(ULONG command, bool sideEffects)
{
    const UCHAR node = CommandNode(command);
    const USHORT verb = CommandVerb(command);
    const USHORT payload = CommandPayload(command);
    const ULONG verbAndPayload = command & 0xFFFFF;
    if (command & (1u << 27)) {
        return {};   // indirect node addressing is not implemented by this codec: no response
    }
    if (sideEffects) {
        const auto hook = m_hooks.find({ node, verb });
        if (hook != m_hooks.end()) {
            if (const std::optional<ULONG> response = hook->second(node, verb, payload)) {
                return { .response = *response, .handled = true, .exists = true };
            }
        }
    }
    const std::vector<FixedAnswer>* answers = nullptr;
    if (node == m_description.functionGroup.node) {
        answers = &m_description.functionGroup.answers;
    } else if (const NodeDescription* widget = m_description.Widget(node)) {
        answers = &widget->answers;
    }
    if (answers != nullptr) {
        for (const FixedAnswer& answer : *answers) {
            if (answer.verbAndPayload == verbAndPayload) {
                return { .response = answer.response, .handled = true, .exists = true };
            }
        }
    }
    if (node == 0) {
        return ExecuteRoot(verb, payload);
    }
    if (node == m_description.functionGroup.node) {
        return ExecuteFunctionGroup(verb, payload, sideEffects);
    }
    if (const NodeDescription* widget = m_description.Widget(node)) {
        return ExecuteWidget(*widget, *State(node), verb, payload, sideEffects);
    }
    return {};   // no such node: the codec stays silent
}

NTSTATUS Codec::Admit(std::span<const HDAUDIO_CODEC_TRANSFER> transfers, const TransferOrigin& origin, ULONG* batch)
{
    std::lock_guard guard(m_lock);
    const ULONG number = m_nextBatch++;
    if (batch != nullptr) {
        *batch = number;
    }
    std::optional<NTSTATUS> failure;
    for (ArmedFault& armed : m_faults) {
        if (armed.fault.action != FaultAction::FailTransfer || armed.fired >= armed.fault.count) {
            continue;
        }
        const bool matches = std::any_of(transfers.begin(), transfers.end(), [&](const HDAUDIO_CODEC_TRANSFER& t) {
            return armed.fault.match.Matches(t.Output.Command);
        });
        if (!matches || armed.seen++ < armed.fault.skip || failure) {
            continue;
        }
        if (armed.fault.count != kFaultForever) {
            ++armed.fired;
        }
        failure = armed.fault.status;
    }
    if (!failure) {
        return STATUS_SUCCESS;
    }
    for (const HDAUDIO_CODEC_TRANSFER& transfer : transfers) {
        const ULONG command = transfer.Output.Command;
        m_log.Append({ .batch = number, .time = origin.time, .irql = origin.irql, .async = origin.async,
                       .command = command, .codecAddress = CommandAddress(command), .node = CommandNode(command),
                       .verb = CommandVerb(command), .payload = CommandPayload(command), .failed = true });
    }
    return *failure;
}

void Codec::Execute(std::span<HDAUDIO_CODEC_TRANSFER> transfers, const TransferOrigin& origin, ULONG batch)
{
    std::lock_guard guard(m_lock);
    for (HDAUDIO_CODEC_TRANSFER& transfer : transfers) {
        const ULONG command = transfer.Output.Command;
        Answer answer;
        if (CommandAddress(command) == m_description.address) {
            answer = Execute(command, true);
        }
        bool valid = answer.exists;
        for (ArmedFault& armed : m_faults) {
            const CodecFault& fault = armed.fault;
            if (fault.action == FaultAction::FailTransfer || armed.fired >= fault.count || !fault.match.Matches(command) ||
                armed.seen++ < fault.skip) {
                continue;
            }
            if (fault.count != kFaultForever) {
                ++armed.fired;
            }
            if (fault.action == FaultAction::ClearValid) {
                valid = false;
            } else {
                answer.response = fault.response;
                valid = true;
            }
        }
        transfer.Input.CompleteResponse = 0;
        transfer.Input.Response = answer.response;
        transfer.Input.SDataIn = CommandAddress(command) & 0xF;
        transfer.Input.IsValid = valid ? 1 : 0;
        m_log.Append({ .batch = batch, .time = origin.time, .irql = origin.irql, .async = origin.async,
                       .command = command, .codecAddress = CommandAddress(command), .node = CommandNode(command),
                       .verb = CommandVerb(command), .payload = CommandPayload(command), .response = answer.response,
                       .valid = valid, .handled = answer.handled });
    }
    std::erase_if(m_faults, [](const ArmedFault& armed) { return armed.fired >= armed.fault.count; });
}

NTSTATUS Codec::Transfer(std::span<HDAUDIO_CODEC_TRANSFER> transfers, const TransferOrigin& origin)
{
    ULONG batch = 0;
    const NTSTATUS status = Admit(transfers, origin, &batch);
    if (NT_SUCCESS(status)) {
        Execute(transfers, origin, batch);
    }
    return status;
}

ULONG Codec::Send(ULONG command, const TransferOrigin& origin)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = command;
    return NT_SUCCESS(Transfer({ &transfer, 1 }, origin)) ? transfer.Input.Response : 0;
}

void Codec::SetUnsolicitedSink(UnsolicitedSink sink)
{
    std::lock_guard guard(m_lock);
    m_sink = std::move(sink);
}

void Codec::SetClock(std::function<LONGLONG()> clock)
{
    std::lock_guard guard(m_lock);
    m_clock = std::move(clock);
}

std::optional<Codec::Unsolicited> Codec::RaiseLocked(UCHAR node, UCHAR unsolicitedByte, ULONG payload)
{
    if (!(unsolicitedByte & kUnsolEnable)) {
        return std::nullopt;
    }
    const ULONG response = (ULONG(unsolicitedByte & kUnsolTagMask) << kUnsolTagShift) | (payload & kUnsolPayloadMask);
    m_log.Append({ .event = VerbEvent::Unsolicited, .time = m_clock ? m_clock() : 0, .codecAddress = m_description.address,
                   .node = node, .response = response, .valid = true, .handled = true });
    return Unsolicited { node, response };
}

void Codec::Deliver(const std::optional<Unsolicited>& unsolicited)
{
    if (!unsolicited) {
        return;
    }
    UnsolicitedSink sink;
    {
        std::lock_guard guard(m_lock);
        sink = m_sink;
    }
    if (sink) {
        sink(m_description.address, unsolicited->response);
    }
}

void Codec::SetPresence(UCHAR node, bool present, ULONG payload)
{
    std::optional<Unsolicited> raised;
    {
        std::lock_guard guard(m_lock);
        const NodeDescription* widget = m_description.Widget(node);
        if (widget == nullptr || widget->type != WidgetType::PinComplex) {
            throw std::invalid_argument("node " + std::to_string(node) + " is not a pin of this codec");
        }
        NodeState& state = *State(node);
        const bool changed = state.present != present;
        state.present = present;
        // Only a pin that senses presence notices the change.
        if (changed && (widget->Parameter(kParamPinCaps) & kPinPresenceDetect) && (widget->Caps() & kCapUnsolicited)) {
            raised = RaiseLocked(node, state.unsolicited, payload);
        }
    }
    Deliver(raised);
}

void Codec::SetImpedance(UCHAR node, ULONG impedance)
{
    std::lock_guard guard(m_lock);
    NodeState* state = State(node);
    if (state == nullptr) {
        throw std::invalid_argument("node " + std::to_string(node) + " is not a widget of this codec");
    }
    state->impedance = impedance & kPinSenseImpedanceMask;
}

void Codec::SetGpioInput(UCHAR index, bool level, ULONG payload)
{
    std::optional<Unsolicited> raised;
    {
        std::lock_guard guard(m_lock);
        const UCHAR bit = UCHAR(1u << (index & 7));
        if (!(GpioMask() & bit)) {
            throw std::invalid_argument("GPIO " + std::to_string(index) + " does not exist on this codec");
        }
        const bool changed = ((m_group.gpioInputs & bit) != 0) != level;
        m_group.gpioInputs = level ? UCHAR(m_group.gpioInputs | bit) : UCHAR(m_group.gpioInputs & ~bit);
        const bool senses = (m_group.gpioEnable & bit) && !(m_group.gpioDirection & bit) && (m_group.gpioUnsolicited & bit);
        if (changed && senses) {
            raised = RaiseLocked(m_description.functionGroup.node, m_group.unsolicited, payload);
        }
    }
    Deliver(raised);
}

void Codec::RaiseUnsolicited(UCHAR node, UCHAR tag, ULONG payload)
{
    std::optional<Unsolicited> raised;
    {
        std::lock_guard guard(m_lock);
        raised = RaiseLocked(node, UCHAR(kUnsolEnable | (tag & kUnsolTagMask)), payload);
    }
    Deliver(raised);
}

void Codec::AddFault(const CodecFault& fault)
{
    std::lock_guard guard(m_lock);
    if (fault.count > 0) {
        m_faults.push_back({ .fault = fault });
    }
}

void Codec::ClearFaults()
{
    std::lock_guard guard(m_lock);
    m_faults.clear();
}

void Codec::SetVerbHook(UCHAR node, USHORT verb, VerbHook hook)
{
    std::lock_guard guard(m_lock);
    if (hook) {
        m_hooks[{ node, verb }] = std::move(hook);
    } else {
        m_hooks.erase({ node, verb });
    }
}

ULONG Codec::Peek(UCHAR node, USHORT verb, USHORT payload) const
{
    std::lock_guard guard(m_lock);
    // Without side effects nothing is written, so the const state is only read.
    return const_cast<Codec*>(this)->Execute(Command(m_description.address, node, verb, payload), false).response;
}

UCHAR Codec::Amp(UCHAR node, AmpDirection direction, AmpSide side, UCHAR index) const
{
    const USHORT payload = USHORT((direction == AmpDirection::Output ? kAmpGetOutput : 0) |
                                  (side == AmpSide::Left ? kAmpGetLeft : 0) | (index & 0xF));
    return UCHAR(Peek(node, kGetAmpGainMute, payload));
}

USHORT Codec::VendorRegister(UCHAR node, USHORT setVerb, USHORT index) const
{
    std::lock_guard guard(m_lock);
    const bool group = node == m_description.functionGroup.node;
    const NodeDescription* widget = m_description.Widget(node);
    const std::vector<VendorRegisterBank>* banks =
        group ? &m_description.functionGroup.registerBanks : widget ? &widget->registerBanks : nullptr;
    const NodeState* state = group ? &m_group : State(node);
    for (size_t i = 0; banks != nullptr && i < banks->size(); ++i) {
        if ((*banks)[i].setVerb == setVerb) {
            const auto it = state->registers[i].find(index);
            return it == state->registers[i].end() ? 0 : it->second;
        }
    }
    throw std::invalid_argument("node " + std::to_string(node) + " has no register bank for that verb");
}

void Codec::SetVendorRegister(UCHAR node, USHORT setVerb, USHORT index, USHORT value)
{
    std::lock_guard guard(m_lock);
    const bool group = node == m_description.functionGroup.node;
    const NodeDescription* widget = m_description.Widget(node);
    const std::vector<VendorRegisterBank>* banks =
        group ? &m_description.functionGroup.registerBanks : widget ? &widget->registerBanks : nullptr;
    NodeState* state = group ? &m_group : State(node);
    for (size_t i = 0; banks != nullptr && i < banks->size(); ++i) {
        if ((*banks)[i].setVerb == setVerb) {
            state->registers[i][index] = value;
            return;
        }
    }
    throw std::invalid_argument("node " + std::to_string(node) + " has no register bank for that verb");
}

bool Codec::IsPresent(UCHAR node) const
{
    std::lock_guard guard(m_lock);
    const NodeState* state = State(node);
    return state != nullptr && state->present;
}

std::vector<std::string> Codec::WidgetSummaries() const
{
    static constexpr const char* kTypeNames[16] = { "output", "input", "mixer", "selector", "pin", "power", "knob", "beep",
                                                    "type8", "type9", "typeA", "typeB", "typeC", "typeD", "typeE", "vendor" };
    std::vector<std::string> lines;
    char text[200];
    std::snprintf(text, sizeof text, "codec %u: vendor %04X device %04X revision %08X, function group node %u, nodes %u-%u",
                  m_description.address, m_description.vendorId, m_description.deviceId, m_description.revisionId,
                  m_description.functionGroup.node, m_description.FirstWidgetNode(),
                  unsigned(m_description.FirstWidgetNode() + m_description.widgets.size() - 1));
    lines.push_back(text);
    std::lock_guard guard(m_lock);
    for (size_t i = 0; i < m_description.widgets.size(); ++i) {
        const NodeDescription& widget = m_description.widgets[i];
        std::string line;
        std::snprintf(text, sizeof text, "node %3u %-8s caps %08X", widget.node, kTypeNames[size_t(widget.type) & 0xF],
                      widget.Caps());
        line = text;
        if (widget.type == WidgetType::PinComplex) {
            std::snprintf(text, sizeof text, " pin-caps %08X config %08X %s", widget.Parameter(kParamPinCaps),
                          m_widgets[i].configDefault, m_widgets[i].present ? "present" : "empty");
            line += text;
        }
        if (!widget.connections.empty()) {
            line += widget.longForm ? " connections long" : " connections";
            for (USHORT entry : widget.connections) {
                line += " " + std::to_string(entry);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace sim
