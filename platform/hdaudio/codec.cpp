#include "hdaudio/codec.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

using namespace hda;

namespace {

constexpr size_t AmpSlot(AmpDirection direction, AmpSide side, UCHAR index)
{
    return (size_t(direction) * 2 + size_t(side)) * 16 + (index & 0xF);
}

bool IsConverter(WidgetType type)
{
    return type == WidgetType::AudioOutput || type == WidgetType::AudioInput;
}

// Power states a node accepts: D0 always, the others when its Supported Power States says so. A
// node that reports no power states takes D0 to D3.
bool AcceptsPowerState(ULONG supported, UCHAR state)
{
    if (state > kPowerStateD3Cold) {
        return false;
    }
    if (supported == 0) {
        return state <= 3;
    }
    return state == 0 || (supported & (1u << state)) != 0;
}

}  // namespace

Codec::Codec(CodecDescription description) : m_description(std::move(description))
{
    ResetState();
    m_group.configDefault = m_description.functionGroup.configDefault;
    m_group.subsystemId = m_description.functionGroup.subsystemId;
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

void Codec::ResetState()
{
    // What a function group reset keeps: the configuration defaults, the subsystem id and what is
    // physically plugged in.
    NodeState group = PowerOnState(nullptr);
    group.configDefault = m_group.configDefault;
    group.subsystemId = m_group.subsystemId;
    group.gpioInputs = m_group.gpioInputs;
    m_group = std::move(group);
    std::vector<NodeState> widgets;
    for (size_t i = 0; i < m_description.widgets.size(); ++i) {
        NodeState state = PowerOnState(&m_description.widgets[i]);
        if (i < m_widgets.size()) {
            state.configDefault = m_widgets[i].configDefault;
            state.present = m_widgets[i].present;
            state.impedance = m_widgets[i].impedance;
        }
        widgets.push_back(std::move(state));
    }
    m_widgets = std::move(widgets);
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

std::optional<ULONG> Codec::ExecuteRegisters(const std::vector<VendorRegisterBank>& banks, NodeState& state,
                                             USHORT verb, USHORT payload, bool sideEffects)
{
    for (size_t i = 0; i < banks.size(); ++i) {
        const VendorRegisterBank& bank = banks[i];
        if (verb != bank.setVerb && verb != bank.getVerb) {
            continue;
        }
        const USHORT index = bank.indexShift ? USHORT(payload >> bank.indexShift) : 0;
        std::map<USHORT, USHORT>& registers = state.registers[i];
        if (verb == bank.setVerb) {
            const USHORT valueMask = bank.indexShift ? USHORT((1u << bank.indexShift) - 1) : 0xFFFF;
            if (sideEffects) {
                registers[index] = USHORT(payload & valueMask);
            }
            return 0;
        }
        const auto it = registers.find(index);
        return it == registers.end() ? 0 : it->second;
    }
    return std::nullopt;
}

Codec::Answer Codec::ExecuteRoot(USHORT verb, USHORT payload) const
{
    if (verb != kGetParameter) {
        return { .response = 0, .handled = false, .exists = true };
    }
    ULONG response = 0;
    switch (payload) {
    case kParamVendorId:
        response = (ULONG(m_description.vendorId) << 16) | m_description.deviceId;
        break;
    case kParamRevisionId:
        response = m_description.revisionId;
        break;
    case kParamSubordinateNodes:
        response = (ULONG(m_description.functionGroup.node) << 16) | 1;
        break;
    default:
        break;
    }
    return { .response = response, .handled = true, .exists = true };
}

Codec::Answer Codec::ExecuteFunctionGroup(USHORT verb, USHORT payload, bool sideEffects)
{
    const FunctionGroupDescription& group = m_description.functionGroup;
    NodeState& state = m_group;
    if (const std::optional<ULONG> value = ExecuteRegisters(group.registerBanks, state, verb, payload, sideEffects)) {
        return { .response = *value, .handled = true, .exists = true };
    }
    const UCHAR byte = UCHAR(payload);
    const UCHAR gpioMask = GpioMask();
    ULONG response = 0;
    bool handled = true;
    switch (verb) {
    case kGetParameter:
        if (payload == kParamSubordinateNodes) {
            // Start node in 23:16 and count in 7:0; with both below 256 this also reads as count in
            // the low 16 bits and start in the high 16.
            response = (ULONG(m_description.FirstWidgetNode()) << 16) | ULONG(m_description.widgets.size());
        } else if (payload >= kParamFunctionGroupType && payload < kParamCount) {
            response = group.Parameter(UCHAR(payload));
        }
        break;
    case kGetPowerState:
        response = ULONG(state.powerState) | (ULONG(state.powerState) << 4);
        break;
    case kSetPowerState:
        if (sideEffects && AcceptsPowerState(group.Parameter(kParamPowerStates), byte & 0xF)) {
            state.powerState = byte & 0xF;
        }
        break;
    case kGetUnsolicited:
        response = state.unsolicited;
        break;
    case kSetUnsolicited:
        if (sideEffects && (group.Parameter(kParamFunctionGroupType) & kFunctionGroupUnsolCapable)) {
            state.unsolicited = byte & (kUnsolEnable | kUnsolTagMask);
        }
        break;
    case kGetGpioData: response = GpioDataRead(); break;
    case kGetGpioEnable: response = state.gpioEnable; break;
    case kGetGpioDirection: response = state.gpioDirection; break;
    case kGetGpioWake: response = state.gpioWake; break;
    case kGetGpioUnsolicited: response = state.gpioUnsolicited; break;
    case kGetGpioSticky: response = state.gpioSticky; break;
    case kSetGpioData: if (sideEffects) state.gpioData = byte & gpioMask; break;
    case kSetGpioEnable: if (sideEffects) state.gpioEnable = byte & gpioMask; break;
    case kSetGpioDirection: if (sideEffects) state.gpioDirection = byte & gpioMask; break;
    case kSetGpioWake: if (sideEffects) state.gpioWake = byte & gpioMask; break;
    case kSetGpioUnsolicited: if (sideEffects) state.gpioUnsolicited = byte & gpioMask; break;
    case kSetGpioSticky: if (sideEffects) state.gpioSticky = byte & gpioMask; break;
    case kGetConfigDefault:
        response = state.configDefault;
        break;
    case kGetSubsystemId:
        response = state.subsystemId;
        break;
    case kFunctionReset:
        if (sideEffects) {
            ResetState();
        }
        break;
    default:
        if (verb >= kSetConfigDefault0 && verb <= kSetConfigDefault0 + 3) {
            if (sideEffects) {
                const ULONG shift = 8 * (verb - kSetConfigDefault0);
                state.configDefault = (state.configDefault & ~(0xFFu << shift)) | (ULONG(byte) << shift);
            }
        } else if (verb >= kSetSubsystemId0 && verb <= kSetSubsystemId0 + 3) {
            if (sideEffects) {
                const ULONG shift = 8 * (verb - kSetSubsystemId0);
                state.subsystemId = (state.subsystemId & ~(0xFFu << shift)) | (ULONG(byte) << shift);
            }
        } else {
            handled = false;
        }
        break;
    }
    return { .response = response, .handled = handled, .exists = true };
}

Codec::Answer Codec::ExecuteWidget(const NodeDescription& widget, NodeState& state, USHORT verb, USHORT payload,
                                   bool sideEffects)
{
    if (const std::optional<ULONG> value = ExecuteRegisters(widget.registerBanks, state, verb, payload, sideEffects)) {
        return { .response = *value, .handled = true, .exists = true };
    }
    const WidgetType type = widget.type;
    const ULONG caps = widget.Caps();
    const ULONG pinCaps = widget.Parameter(kParamPinCaps);
    const bool pin = type == WidgetType::PinComplex;
    const bool converter = IsConverter(type);
    const bool hasList = (caps & kCapConnectionList) && !widget.connections.empty();
    const UCHAR byte = UCHAR(payload);
    ULONG response = 0;
    bool handled = true;

    switch (verb) {
    case kGetParameter:
        if (payload >= kParamWidgetCaps && payload < kParamCount) {
            response = widget.Parameter(UCHAR(payload));
        }
        break;
    case kGetConnectionSelect:
    case kSetConnectionSelect:
        // Mixers sum all their inputs and have nothing to select.
        handled = hasList && type != WidgetType::Mixer;
        if (handled && verb == kSetConnectionSelect) {
            if (sideEffects && byte < widget.connections.size()) {
                state.connectionSelect = byte;
            }
        } else if (handled) {
            response = state.connectionSelect;
        }
        break;
    case kGetConnectionList: {
        handled = hasList;
        const size_t per = widget.longForm ? 2 : 4;
        const ULONG width = widget.longForm ? 16 : 8;
        for (size_t k = 0; handled && k < per; ++k) {
            const size_t at = size_t(byte) + k;
            if (at < widget.connections.size()) {
                response |= ULONG(widget.connections[at]) << (width * k);
            }
        }
        break;
    }
    case kGetProcessingState:
    case kSetProcessingState:
        handled = (caps & kCapProcessing) != 0;
        if (handled && verb == kSetProcessingState) {
            if (sideEffects) state.processingState = byte;
        } else if (handled) {
            response = state.processingState;
        }
        break;
    case kGetSdiSelect:
    case kSetSdiSelect:
        handled = type == WidgetType::AudioInput;
        if (handled && verb == kSetSdiSelect) {
            if (sideEffects) state.sdiSelect = byte & 0xF;
        } else if (handled) {
            response = state.sdiSelect;
        }
        break;
    case kGetPowerState:
    case kSetPowerState:
        handled = (caps & kCapPowerControl) != 0;
        if (handled && verb == kSetPowerState) {
            if (sideEffects && AcceptsPowerState(widget.Parameter(kParamPowerStates), byte & 0xF)) {
                state.powerState = byte & 0xF;
            }
        } else if (handled) {
            // A widget is never more awake than its function group.
            const UCHAR actual = std::max(state.powerState, m_group.powerState);
            response = ULONG(state.powerState) | (ULONG(actual) << 4);
        }
        break;
    case kGetStreamChannel:
    case kSetStreamChannel:
        handled = converter;
        if (handled && verb == kSetStreamChannel) {
            if (sideEffects) state.streamChannel = byte;
        } else if (handled) {
            response = state.streamChannel;
        }
        break;
    case kGetPinControl:
    case kSetPinControl:
        handled = pin;
        if (handled && verb == kSetPinControl) {
            // Bits the pin cannot do read back clear; an unsupported reference voltage becomes Hi-Z.
            UCHAR value = byte & (kPinCtlHeadphone | kPinCtlOut | kPinCtlIn | kPinCtlVrefMask);
            if (!(pinCaps & kPinHeadphoneDrive)) value &= ~kPinCtlHeadphone;
            if (!(pinCaps & kPinOutput)) value &= ~kPinCtlOut;
            if (!(pinCaps & kPinInput)) value &= ~kPinCtlIn;
            const UCHAR vref = value & kPinCtlVrefMask;
            if (vref != 0 && (vref == 3 || vref > 5 || !(pinCaps & (kPinVrefHiZ << vref)))) {
                value &= ~kPinCtlVrefMask;
            }
            if (sideEffects) state.pinControl = value;
        } else if (handled) {
            response = state.pinControl;
        }
        break;
    case kGetUnsolicited:
    case kSetUnsolicited:
        handled = (caps & kCapUnsolicited) != 0;
        if (handled && verb == kSetUnsolicited) {
            if (sideEffects) state.unsolicited = byte & (kUnsolEnable | kUnsolTagMask);
        } else if (handled) {
            response = state.unsolicited;
        }
        break;
    case kGetPinSense:
        handled = pin;
        if (pin && (pinCaps & kPinPresenceDetect) && state.present) {
            response |= kPinSensePresence;
        }
        if (pin && (pinCaps & kPinImpedanceSense)) {
            response |= state.impedance & kPinSenseImpedanceMask;
        }
        break;
    case kExecutePinSense:
        handled = pin;
        break;
    case kGetBeep:
    case kSetBeep:
        handled = type == WidgetType::BeepGenerator;
        if (handled && verb == kSetBeep) {
            if (sideEffects) state.beep = byte;
        } else if (handled) {
            response = state.beep;
        }
        break;
    case kGetEapdBtl:
    case kSetEapdBtl:
        handled = pin || (caps & kCapLrSwap);
        if (handled && verb == kSetEapdBtl) {
            UCHAR mask = 0;
            if (pinCaps & kPinBalanced) mask |= kEapdBtl;
            if (pinCaps & kPinEapd) mask |= kEapdEapd;
            if (caps & kCapLrSwap) mask |= kEapdLrSwap;
            if (sideEffects) state.eapd = byte & mask;
        } else if (handled) {
            response = state.eapd;
        }
        break;
    case kGetDigitalControl:
        handled = (caps & kCapDigital) != 0;
        if (handled) {
            response = ULONG(state.digital[0]) | (ULONG(state.digital[1]) << 8) | (ULONG(state.digital[2]) << 16) |
                       (ULONG(state.digital[3]) << 24);
        }
        break;
    case kSetDigitalControl1:
    case kSetDigitalControl2:
    case kSetDigitalControl3:
    case kSetDigitalControl4:
        handled = (caps & kCapDigital) != 0;
        if (handled && sideEffects) {
            const size_t at = verb == kSetDigitalControl1 ? 0 : verb == kSetDigitalControl2 ? 1 : verb == kSetDigitalControl3 ? 2 : 3;
            state.digital[at] = at == 1 ? (byte & 0x7F) : byte;   // the category code is 7 bits
        }
        break;
    case kGetVolumeKnob:
    case kSetVolumeKnob:
        handled = type == WidgetType::VolumeKnob;
        if (handled && verb == kSetVolumeKnob) {
            if (sideEffects) state.volumeKnob = byte;
        } else if (handled) {
            response = state.volumeKnob;
        }
        break;
    case kGetConfigDefault:
        handled = pin;
        response = pin ? state.configDefault : 0;
        break;
    case kGetChannelCount:
    case kSetChannelCount:
        handled = converter;
        if (handled && verb == kSetChannelCount) {
            if (sideEffects) state.channelCount = byte;
        } else if (handled) {
            response = state.channelCount;
        }
        break;
    case kGetConverterFormat:
    case kSetConverterFormat:
        handled = converter;
        if (handled && verb == kSetConverterFormat) {
            if (sideEffects) state.converterFormat = payload;
        } else if (handled) {
            response = state.converterFormat;
        }
        break;
    case kSetAmpGainMute: {
        const UCHAR index = UCHAR((payload >> 8) & 0xF);
        for (AmpDirection direction : { AmpDirection::Input, AmpDirection::Output }) {
            const bool wanted = payload & (direction == AmpDirection::Input ? kAmpSetInput : kAmpSetOutput);
            const ULONG ampCaps = AmpCaps(widget, direction);
            if (!wanted || !(caps & (direction == AmpDirection::Input ? kCapInAmp : kCapOutAmp))) {
                continue;
            }
            const UCHAR value = UCHAR((byte & kAmpGainMask) | ((ampCaps & kAmpCapMute) ? (byte & kAmpMute) : 0));
            // An output amplifier is one amplifier; only input amplifiers have one per connection.
            const UCHAR at = direction == AmpDirection::Input ? index : 0;
            if (sideEffects && (payload & kAmpSetLeft)) {
                state.amps[AmpSlot(direction, AmpSide::Left, at)] = value;
            }
            if (sideEffects && (payload & kAmpSetRight) && (caps & kCapStereo)) {
                state.amps[AmpSlot(direction, AmpSide::Right, at)] = value;
            }
        }
        handled = (caps & (kCapInAmp | kCapOutAmp)) != 0;
        break;
    }
    case kGetAmpGainMute: {
        const AmpDirection direction = (payload & kAmpGetOutput) ? AmpDirection::Output : AmpDirection::Input;
        const AmpSide side = (payload & kAmpGetLeft) ? AmpSide::Left : AmpSide::Right;
        const UCHAR at = direction == AmpDirection::Input ? UCHAR(payload & 0xF) : 0;
        handled = (caps & (kCapInAmp | kCapOutAmp)) != 0;
        if (caps & (direction == AmpDirection::Input ? kCapInAmp : kCapOutAmp)) {
            response = state.amps[AmpSlot(direction, side, at)];
        }
        break;
    }
    case kGetCoefficientIndex:
    case kSetCoefficientIndex:
        handled = (caps & kCapProcessing) != 0;
        if (handled && verb == kSetCoefficientIndex) {
            if (sideEffects) state.coefficientIndex = payload;
        } else if (handled) {
            response = state.coefficientIndex;
        }
        break;
    case kGetCoefficient:
    case kSetCoefficient:
        // Each coefficient access moves the index on by one.
        handled = (caps & kCapProcessing) != 0;
        if (handled && verb == kSetCoefficient) {
            if (sideEffects) state.coefficients[state.coefficientIndex++] = payload;
        } else if (handled) {
            const auto it = state.coefficients.find(state.coefficientIndex);
            response = it == state.coefficients.end() ? 0 : it->second;
            if (sideEffects) ++state.coefficientIndex;
        }
        break;
    default:
        if (pin && verb >= kSetConfigDefault0 && verb <= kSetConfigDefault0 + 3) {
            if (sideEffects) {
                const ULONG shift = 8 * (verb - kSetConfigDefault0);
                state.configDefault = (state.configDefault & ~(0xFFu << shift)) | (ULONG(byte) << shift);
            }
        } else {
            handled = false;
        }
        break;
    }
    if (!handled) {
        response = 0;
    }
    return { .response = response, .handled = handled, .exists = true };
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
