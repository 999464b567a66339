#pragma once
// Verb, parameter and capability numbers of the HD Audio codec protocol, and the command word
// helpers. A verb is named by its id: 12-bit verbs are 0x7xx (set) and 0xFxx (get) with an 8-bit
// payload; the 4-bit verbs 0x2..0x5 (set) and 0xA..0xD (get) carry a 16-bit payload.
#include "base/types.h"

namespace sim::hda {

// 12-bit verbs.
constexpr USHORT kGetParameter = 0xF00;
constexpr USHORT kGetConnectionSelect = 0xF01, kSetConnectionSelect = 0x701;
constexpr USHORT kGetConnectionList = 0xF02;
constexpr USHORT kGetProcessingState = 0xF03, kSetProcessingState = 0x703;
constexpr USHORT kGetSdiSelect = 0xF04, kSetSdiSelect = 0x704;
constexpr USHORT kGetPowerState = 0xF05, kSetPowerState = 0x705;
constexpr USHORT kGetStreamChannel = 0xF06, kSetStreamChannel = 0x706;
constexpr USHORT kGetPinControl = 0xF07, kSetPinControl = 0x707;
constexpr USHORT kGetUnsolicited = 0xF08, kSetUnsolicited = 0x708;
constexpr USHORT kGetPinSense = 0xF09, kExecutePinSense = 0x709;
constexpr USHORT kGetBeep = 0xF0A, kSetBeep = 0x70A;
constexpr USHORT kGetEapdBtl = 0xF0C, kSetEapdBtl = 0x70C;
constexpr USHORT kGetDigitalControl = 0xF0D, kSetDigitalControl1 = 0x70D, kSetDigitalControl2 = 0x70E;
constexpr USHORT kSetDigitalControl3 = 0x73E, kSetDigitalControl4 = 0x73F;
constexpr USHORT kGetVolumeKnob = 0xF0F, kSetVolumeKnob = 0x70F;
constexpr USHORT kGetGpioData = 0xF15, kSetGpioData = 0x715;
constexpr USHORT kGetGpioEnable = 0xF16, kSetGpioEnable = 0x716;
constexpr USHORT kGetGpioDirection = 0xF17, kSetGpioDirection = 0x717;
constexpr USHORT kGetGpioWake = 0xF18, kSetGpioWake = 0x718;
constexpr USHORT kGetGpioUnsolicited = 0xF19, kSetGpioUnsolicited = 0x719;
constexpr USHORT kGetGpioSticky = 0xF1A, kSetGpioSticky = 0x71A;
constexpr USHORT kGetConfigDefault = 0xF1C, kSetConfigDefault0 = 0x71C;   // 71C..71F: bytes 0..3
constexpr USHORT kGetSubsystemId = 0xF20, kSetSubsystemId0 = 0x720;       // 720..723: bytes 0..3
constexpr USHORT kGetChannelCount = 0xF2D, kSetChannelCount = 0x72D;
constexpr USHORT kFunctionReset = 0x7FF;

// 4-bit verbs.
constexpr USHORT kSetConverterFormat = 0x2, kGetConverterFormat = 0xA;
constexpr USHORT kSetAmpGainMute = 0x3, kGetAmpGainMute = 0xB;
constexpr USHORT kSetCoefficient = 0x4, kGetCoefficient = 0xC;
constexpr USHORT kSetCoefficientIndex = 0x5, kGetCoefficientIndex = 0xD;

// Parameters (verb F00).
constexpr UCHAR kParamVendorId = 0x00;
constexpr UCHAR kParamRevisionId = 0x02;
constexpr UCHAR kParamSubordinateNodes = 0x04;
constexpr UCHAR kParamFunctionGroupType = 0x05;
constexpr UCHAR kParamFunctionGroupCaps = 0x08;
constexpr UCHAR kParamWidgetCaps = 0x09;
constexpr UCHAR kParamPcmSizeRates = 0x0A;
constexpr UCHAR kParamStreamFormats = 0x0B;
constexpr UCHAR kParamPinCaps = 0x0C;
constexpr UCHAR kParamInAmpCaps = 0x0D;
constexpr UCHAR kParamConnectionListLength = 0x0E;
constexpr UCHAR kParamPowerStates = 0x0F;
constexpr UCHAR kParamProcessingCaps = 0x10;
constexpr UCHAR kParamGpioCount = 0x11;
constexpr UCHAR kParamOutAmpCaps = 0x12;
constexpr UCHAR kParamVolumeKnobCaps = 0x13;
constexpr UCHAR kParamCount = 0x14;

// Widget types, bits 23:20 of the widget capabilities.
enum class WidgetType : UCHAR {
    AudioOutput = 0x0,
    AudioInput = 0x1,
    Mixer = 0x2,
    Selector = 0x3,
    PinComplex = 0x4,
    Power = 0x5,
    VolumeKnob = 0x6,
    BeepGenerator = 0x7,
    VendorDefined = 0xF,
};

// Audio widget capabilities (parameter 0x09).
constexpr ULONG kCapStereo = 1u << 0;
constexpr ULONG kCapInAmp = 1u << 1;
constexpr ULONG kCapOutAmp = 1u << 2;
constexpr ULONG kCapAmpOverride = 1u << 3;
constexpr ULONG kCapFormatOverride = 1u << 4;
constexpr ULONG kCapStripe = 1u << 5;
constexpr ULONG kCapProcessing = 1u << 6;
constexpr ULONG kCapUnsolicited = 1u << 7;
constexpr ULONG kCapConnectionList = 1u << 8;
constexpr ULONG kCapDigital = 1u << 9;
constexpr ULONG kCapPowerControl = 1u << 10;
constexpr ULONG kCapLrSwap = 1u << 11;
constexpr ULONG kCapContentProtection = 1u << 12;
constexpr ULONG kCapTypeShift = 20;

// Pin capabilities (parameter 0x0C).
constexpr ULONG kPinImpedanceSense = 1u << 0;
constexpr ULONG kPinTriggerRequired = 1u << 1;
constexpr ULONG kPinPresenceDetect = 1u << 2;
constexpr ULONG kPinHeadphoneDrive = 1u << 3;
constexpr ULONG kPinOutput = 1u << 4;
constexpr ULONG kPinInput = 1u << 5;
constexpr ULONG kPinBalanced = 1u << 6;
constexpr ULONG kPinHdmi = 1u << 7;
constexpr ULONG kPinVrefHiZ = 1u << 8;
constexpr ULONG kPinVref50 = 1u << 9;
constexpr ULONG kPinVrefGround = 1u << 10;
constexpr ULONG kPinVref80 = 1u << 12;
constexpr ULONG kPinVref100 = 1u << 13;
constexpr ULONG kPinEapd = 1u << 16;

// Pin widget control (verb 707).
constexpr UCHAR kPinCtlHeadphone = 0x80;
constexpr UCHAR kPinCtlOut = 0x40;
constexpr UCHAR kPinCtlIn = 0x20;
constexpr UCHAR kPinCtlVrefMask = 0x07;

// EAPD/BTL (verb 70C).
constexpr UCHAR kEapdBtl = 0x01;
constexpr UCHAR kEapdEapd = 0x02;
constexpr UCHAR kEapdLrSwap = 0x04;

// Amplifier capabilities (parameters 0x0D and 0x12): offset 6:0, steps 14:8, step size 22:16.
constexpr ULONG kAmpCapMute = 1u << 31;
constexpr ULONG AmpNumSteps(ULONG caps) { return (caps >> 8) & 0x7F; }

// Amplifier gain/mute payloads (verbs 3 and B).
constexpr USHORT kAmpSetOutput = 0x8000, kAmpSetInput = 0x4000, kAmpSetLeft = 0x2000, kAmpSetRight = 0x1000;
constexpr USHORT kAmpGetOutput = 0x8000, kAmpGetLeft = 0x2000;
constexpr UCHAR kAmpMute = 0x80;
constexpr UCHAR kAmpGainMask = 0x7F;

// Supported power states (parameter 0x0F) and the power state verb.
constexpr ULONG kPowerD0 = 1u << 0, kPowerD1 = 1u << 1, kPowerD2 = 1u << 2, kPowerD3 = 1u << 3;
constexpr ULONG kPowerD3Cold = 1u << 4;
constexpr UCHAR kPowerStateD3Cold = 4;

// Unsolicited response enable (verb 708): enable bit 7, tag 5:0.
constexpr UCHAR kUnsolEnable = 0x80;
constexpr UCHAR kUnsolTagMask = 0x3F;
constexpr ULONG kUnsolTagShift = 26;
constexpr ULONG kUnsolPayloadMask = (1u << 26) - 1;

constexpr ULONG kPinSensePresence = 1u << 31;
constexpr ULONG kPinSenseImpedanceMask = ~kPinSensePresence;

constexpr ULONG kFunctionGroupAudio = 0x01;
constexpr ULONG kFunctionGroupUnsolCapable = 1u << 8;

// Command word: codec address 31:28, node 26:20 (27 is the indirect flag), verb and payload 19:0.
constexpr bool IsTwelveBitVerb(ULONG verbAndPayload)
{
    const ULONG top = (verbAndPayload >> 16) & 0xF;
    return top == 0x7 || top == 0xF;
}
constexpr ULONG Command(UCHAR codecAddress, UCHAR node, USHORT verb, USHORT payload)
{
    const ULONG head = (ULONG(codecAddress & 0xF) << 28) | (ULONG(node & 0x7F) << 20);
    return verb >= 0x100 ? head | (ULONG(verb & 0xFFF) << 8) | (payload & 0xFF)
                         : head | (ULONG(verb & 0xF) << 16) | payload;
}
constexpr UCHAR CommandAddress(ULONG command) { return UCHAR(command >> 28); }
constexpr UCHAR CommandNode(ULONG command) { return UCHAR((command >> 20) & 0x7F); }
constexpr USHORT CommandVerb(ULONG command)
{
    return IsTwelveBitVerb(command & 0xFFFFF) ? USHORT((command >> 8) & 0xFFF) : USHORT((command >> 16) & 0xF);
}
constexpr USHORT CommandPayload(ULONG command)
{
    return IsTwelveBitVerb(command & 0xFFFFF) ? USHORT(command & 0xFF) : USHORT(command & 0xFFFF);
}

static_assert(Command(2, 0x14, kSetPowerState, 0x03) == 0x21470503);
static_assert(Command(0, 0x25, kSetAmpGainMute, 0xB04A) == 0x0253B04A);
static_assert(CommandVerb(0x0253B04A) == kSetAmpGainMute && CommandPayload(0x0253B04A) == 0xB04A);
static_assert(CommandVerb(0x21470503) == kSetPowerState && CommandNode(0x21470503) == 0x14);

}  // namespace sim::hda
