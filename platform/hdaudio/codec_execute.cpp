// How each node of the codec answers a verb: the root, the function group, and the widgets by type.
#include <algorithm>

#include "hdaudio/codec.h"

namespace sim {

using namespace hda;

namespace {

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

}  // namespace sim
