// Kinds 4 and 5: creation, Init, the widget preparation before the endpoints are installed, the
// constant answers, and the GPIO sense of the audio function group.
#include "models/codec_model_kind45.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/jack_record.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

using namespace kind45;

constexpr ULONG kPowerD0 = 1;
constexpr ULONG kPowerD3 = 4;
constexpr ULONG kVref80 = 4;
constexpr ULONG kDefaultBoostLevel = 1;
constexpr ULONG kDefaultJackMic = 10;       // byte 0 of a DefaultJack value: a microphone
constexpr ULONG kSecondMicGain = 74;
constexpr ULONG kDigitalRate = 48000;
constexpr ULONG kDigitalBits = 16;
constexpr ULONG kIntMicBoostStepSlot = 4;
constexpr ULONG kFlags5AlwaysProcessCapture = 0x100000;  // IntMicDefaultBoostGainStep in MicInRanges

// HD Audio GPIO verbs of the function group.
enum : ULONG {
    kVerbUnsolicited = 0x708,
    kVerbGpioData = 0xF15,
    kVerbGpioEnable = 0x716,
    kVerbGpioDirection = 0x717,
    kVerbGpioUnsolicited = 0x719,
};

}  // namespace

// The adapter argument is ignored: both factories build the same class from non-paged pool, and
// only the number handed to the constructor tells kinds 4 and 5 apart.
CodecModel* CodecModelKind45::CreateKind4(AudioAdapter*)
{
    return NewPoolObject<CodecModelKind45>(NonPagedPool, kTagModelKind45, 4u);
}

CodecModel* CodecModelKind45::CreateKind5(AudioAdapter*)
{
    return NewPoolObject<CodecModelKind45>(NonPagedPool, kTagModelKind45, 5u);
}

// Binds the model to its adapter and function group, resets its state, reads the configuration,
// and only then saves the verb list and start registers. The helpers below reach the hardware
// through m_adapter and m_functionGroup, which Init does not assign itself, so BindTables has to
// stay first.
NTSTATUS CodecModelKind45::Init(AudioAdapter* adapter, CodecFunctionGroup* group)
{
    PAGED_CODE();
    // The node maps join when the endpoints are built.
    BindTables(adapter, group, kJackPorts, kJackPortFirstNode, UCHAR(std::size(kJackPorts)), nullptr, 0, nullptr, 0);
    SettingsSnapshot settings;
    // A failed settings read counts as "always process", so the member ends up true both on
    // failure and when the flag bit is set.
    m_alwaysProcessCapture = !NT_SUCCESS(Settings(&settings)) || (settings.Flags5 & kFlags5AlwaysProcessCapture) != 0;
    m_captureSource = 0;
    m_muteRequests = {};
    KeInitializeMutex(&m_modelLock, 0);
    KeInitializeMutex(&m_powerSequenceLock, 0);
    const ULONG idle = (settings.Flags3 & kFlags3IdleConverters) != 0 ? 1 : 0;
    for (ULONG& flag : m_converterIdle) {
        flag = idle;
    }
    m_gpioTag = 0;
    // PollGpioSense only produces level 0 or 1, so 255 matches neither and the first event with
    // the right tag is taken as a change.
    m_gpioLevel = 255;

    if ((settings.Flags5 & kFlags5GpioSense) != 0) {
        EnableGpioSense(1);
    }
    ReadCaptureConfiguration();
    m_secondMicPresent = (settings.Flags5 & kFlags5SecondMic) != 0;

    ULONG boost = 0;
    ULONG length = sizeof boost;
    const NTSTATUS boostStatus = m_adapter->ReadRegistryValue(u"GlobalSettings", u"MicBoostState", &length, &boost);
    // The registry value wins when it can be read, including 0, which switches the boost steps off
    // in CurrentBoostSteps. Level 1 is used only when the read fails.
    m_boostLevel = NT_SUCCESS(boostStatus) ? boost : kDefaultBoostLevel;

    SaveVerbList(true);
    if ((settings.Flags5 & kFlags5GpioSense) != 0) {
        EnableGpioSense(1);
    }
    SaveStartRegisters();
    // No engine exists yet, so the class-D gain answers 0 here; the start-complete hook applies it.
    if (m_vendorRegisterStatus >= 0 && m_adapter->ReadClassDGain() == 1) {
        (void)ApplySubwooferAndClassD();
    }
    (void)LoadBeepGainSteps();
    // The result is the status of the MicBoostState read alone. An error here does not mean that
    // initialization stopped early: the fallback level was stored and the steps after it have run.
    return boostStatus;
}

// The snapshot is cleared before the adapter is asked, so with no adapter the caller holds zeros
// and not stack contents. Several callers ignore the status and rely on this.
NTSTATUS CodecModelKind45::Settings(SettingsSnapshot* settings) const
{
    *settings = {};
    return m_adapter != nullptr ? m_adapter->GetSettings(settings) : STATUS_UNSUCCESSFUL;
}

// Success guarantees a non-null widget, and failure guarantees a null one. Callers may therefore
// test the status alone. A missing function group, a failed lookup and a lookup that yields null
// all end in STATUS_UNSUCCESSFUL.
NTSTATUS CodecModelKind45::Widget(ULONG node, CodecWidget** widget) const
{
    *widget = nullptr;
    if (m_functionGroup == nullptr || !NT_SUCCESS(m_functionGroup->GetWidget(node, widget)) || *widget == nullptr) {
        *widget = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// The kind is set to 0 before the lookup, and 0 is also a kind that PrepareRenderWidgets accepts
// as an output, so the status must be tested before the value is used. The function group is not
// checked for null here.
NTSTATUS CodecModelKind45::PortCJackKind(PULONG kind) const
{
    ULONG location = 0;
    ULONG present = 0;
    *kind = 0;
    return m_functionGroup->GetJackInfo(kPortC, kind, &location, &present, nullptr);
}

bool CodecModelKind45::HasWidget(ULONG node) const
{
    CodecWidget* widget = nullptr;
    return NT_SUCCESS(Widget(node, &widget));
}

void CodecModelKind45::ReadCaptureConfiguration()
{
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // The group's configuration default holds the permission bits for this board. It is kept in a
    // member, and the local copy is what the tests below pick apart.
    m_groupConfigDefault = m_functionGroup->ReadGroupConfigDefault();
    const ULONG config = m_groupConfigDefault;
    m_groupConfigBit27 = (config & kConfigJackMicsRestricted) != 0;
    // Without kFlagsLineInFromConfig the line input is assumed to be present. Only with that flag
    // does the configuration bit decide.
    m_lineInPresent = (settings.Flags & kFlagsLineInFromConfig) != 0 ? (config & kConfigLineIn) != 0 : true;

    (void)ReadDefaultJack(kPortC, &m_portCDefaultsToMic);
    (void)ReadDefaultJack(kPortB, &m_portBDefaultsToMic);
    (void)ReadDefaultJack(kPortF, &m_portFDefaultsToMic);
    // A port may record a microphone only when three things agree: its DefaultJack value says
    // microphone, its own configuration bit is set, and bit 27 is set. With bit 27 clear, all
    // three ports are refused whatever their own bits say.
    m_portCMicAllowed = m_portCDefaultsToMic && (config & kConfigPortCMic) != 0 && m_groupConfigBit27;
    m_portBMicAllowed = m_portBDefaultsToMic && (config & kConfigPortBMic) != 0 && m_groupConfigBit27;
    m_portFMicAllowed = m_portFDefaultsToMic && (config & kConfigPortFMic) != 0 && m_groupConfigBit27;
    m_internalMicAllowed = (config & kConfigInternalMic) != 0;

    // Only a port that defaults to a microphone and is refused counts here; a port with another
    // default has no influence. Example: port B defaults to a microphone but bit 27 is clear, so
    // micNotAllowed is true and m_internalMicChain stays false even if the internal microphone bit
    // is set.
    const bool micNotAllowed = (m_portCDefaultsToMic && !m_portCMicAllowed) ||
                               (m_portBDefaultsToMic && !m_portBMicAllowed) ||
                               (m_portFDefaultsToMic && !m_portFMicAllowed);
    m_internalMicChain = !micNotAllowed && m_internalMicAllowed;
}

// Byte 0 of Settings\OEM\DefaultJack "Widxx" is 10; a value that cannot be read is not.
NTSTATUS CodecModelKind45::ReadDefaultJack(ULONG node, bool* isMic)
{
    constexpr char16_t kHex[] = u"0123456789abcdef";
    // The name is "Wid" plus the node as two lowercase hex digits. Port C is node 27, or 0x1b,
    // which gives "Wid1b". A stored value of 0x10A has low byte 10 and so reads as a microphone;
    // the higher bytes are ignored.
    const WCHAR name[] = { u'W', u'i', u'd', WCHAR(kHex[(node >> 4) & 0xF]), WCHAR(kHex[node & 0xF]), 0 };
    ULONG value = 0;
    ULONG length = sizeof value;
    const NTSTATUS status = m_adapter->ReadRegistryValue(u"Settings\\OEM\\DefaultJack", name, &length, &value);
    *isMic = NT_SUCCESS(status) && (value & 0xFF) == kDefaultJackMic;
    return status;
}

// Uses the members that ReadCaptureConfiguration filled, so the answer is meaningful only after
// Init. The first test needs bit 27 and does not look at the second microphone; the second works
// without bit 27 but requires the second microphone to be absent, and kFlags5DoubleInternalMic can
// overrule it.
BOOLEAN CodecModelKind45::OmitsCaptureEndpoint()
{
    SettingsSnapshot settings;
    (void)Settings(&settings);
    if (m_groupConfigBit27 && m_internalMicChain && !m_lineInPresent) {
        return TRUE;
    }
    // Nothing to record and no selector to carry it: a capture endpoint without a node cannot start.
    const bool nothing = m_internalMicChain && !m_lineInPresent && !m_secondMicPresent;
    return nothing && (settings.Flags5 & kFlags5DoubleInternalMic) == 0 ? TRUE : FALSE;
}

// A constant answer for all nodes: the pair is 0 and the call succeeds. A null pointer is
// accepted.
NTSTATUS CodecModelKind45::GetNodeChannelPair(ULONG, ULONG* pair)
{
    if (pair != nullptr) {
        *pair = 0;
    }
    return STATUS_SUCCESS;
}

// Powers and routes the input side from the converters back to the pins. Lookups of the
// converters, the selectors and port C are mandatory and end the call on failure, leaving the
// earlier widgets programmed. The status of the single widget writes is ignored.
NTSTATUS CodecModelKind45::PrepareCaptureWidgets()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    CodecWidget* widget = nullptr;

    if (!NT_SUCCESS(Widget(kMicConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SelectConnection(kMicConverterFromSelector);
    // The selector connection is chosen first as the default; this choice then replaces it when
    // both conditions hold. RestoreInputSelection repeats the same pair of steps, so a change here
    // belongs there too.
    if (m_internalMicChain && m_secondMicPresent) {
        (void)widget->SelectConnection(kMicConverterFromSecondMic);
    }
    if (!NT_SUCCESS(Widget(kLineConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SelectConnection(kLineConverterFromSelector);
    if (!NT_SUCCESS(Widget(kSpareConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD3);
    m_adapter->SilenceCaptureForSleep();        // the spare converter restarts capture silent
    if (!NT_SUCCESS(Widget(kMicSelector, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SelectConnection(0);
    if (!NT_SUCCESS(Widget(kLineSelector, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    // The widget is still the line selector at this point. Its output gain is cleared only when
    // port C is known to be a line input, so a microphone boost is not applied to a line signal.
    ULONG portCKind = 0;
    if (NT_SUCCESS(PortCJackKind(&portCKind)) && portCKind == kJackLineIn) {
        (void)widget->SetAmpGain(kAmpDirOutput, kAmpSideLeft | kAmpSideRight, 0, 0, 0);
    }
    // This widget is optional: when it is not there, preparation carries on. Otherwise its input
    // indexes 0 to 2 get the same gain on both sides.
    if (NT_SUCCESS(Widget(kSecondMicWidget, &widget))) {
        (void)widget->SetPowerState(kPowerD0);
        for (ULONG index = 0; index < 3; ++index) {
            (void)widget->SetAmpGain(kAmpDirInput, kAmpSideLeft | kAmpSideRight, index, kSecondMicGain, 0);
        }
    }
    for (ULONG pin : { ULONG(kPortF), ULONG(kInternalMicA), ULONG(kInternalMicB), ULONG(kPortB), ULONG(kPortC) }) {
        if (!NT_SUCCESS(Widget(pin, &widget))) {
            // A missing port B, port F or internal microphone is skipped, but a missing port C
            // fails the whole preparation.
            if (pin == kPortC) {
                return STATUS_UNSUCCESSFUL;
            }
            continue;
        }
        (void)widget->SetPowerState(kPowerD0);
        // Bias voltage is given only to a pin that has at least one microphone jack recorded;
        // otherwise the reference is 0. The last argument of SetPinControl turns the pin's input
        // on, the second its output, which stays off here.
        const ULONG vref = m_functionGroup->CountJacks(kJackMicIn, pin) > 0 ? kVref80 : 0;
        (void)widget->SetPinControl(0, 0, vref, 1);
        if (pin == kInternalMicA || pin == kInternalMicB) {
            (void)widget->SetAmpGain(kAmpDirInput, kAmpSideLeft | kAmpSideRight, 0, ULONG(settings.MicInRanges[kIntMicBoostStepSlot]), 0);
        }
    }
    return STATUS_SUCCESS;
}

// Prepares the render converter, the output pins and the digital paths, and stops at the first
// mandatory widget that is missing. Converters are left with stream 0, which HD Audio treats as
// unassigned, so nothing plays until a stream is set up.
NTSTATUS CodecModelKind45::PrepareRenderWidgets()
{
    PAGED_CODE();
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kRenderConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SetStreamId(0);
    const bool thirdConverter = HasWidget(kThirdConverter);
    struct OutputPin {
        ULONG node;
        ULONG headphone;
    };
    // The first column is the pin, the second whether its headphone amplifier is enabled. Port A
    // has it on, ports E and G off, and port D has it on only if the third converter exists.
    const OutputPin outputs[] = {
        { kPortA, 1 }, { kPortD, thirdConverter ? 1u : 0u }, { kPortE, 0 }, { kPortG, 0 },
    };
    for (const OutputPin& pin : outputs) {
        if (!NT_SUCCESS(Widget(pin.node, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)widget->SetPinControl(pin.headphone, 1, 0, 0);
        (void)widget->SelectConnection(0);
    }
    ULONG portCKind = 0;
    const NTSTATUS portCStatus = PortCJackKind(&portCKind);
    // The status is tested first because PortCJackKind leaves 0 in the kind on failure, which
    // would pass the comparison. With a valid kind of 0 to 2, port C is switched from input to
    // output; with a larger one, such as 8 or 10, it is left alone.
    if (NT_SUCCESS(portCStatus) && portCKind <= 2) {
        if (!NT_SUCCESS(Widget(kPortC, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)widget->SetPinControl(0, 1, 0, 0);
        (void)widget->SelectConnection(0);
    }
    // The beep node is only checked for existence, not programmed. The second lookup leaves the
    // digital pin in widget, which the two writes below use.
    if (!HasWidget(kBeepNode) || !NT_SUCCESS(Widget(kDigitalPinA, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SetPinControl(0, 1, 0, 0);
    struct DigitalPath {
        ULONG converter;
        ULONG pin;
        ULONG digitalEnable;
    };
    // A pin of 0 means that the path has no pin to program, so the second entry sets up its
    // converter only. Digital output is enabled on that second converter and left off on the
    // first.
    for (const DigitalPath& path : { DigitalPath { kDigitalConverterA, kDigitalPinB, 0 },
                                     DigitalPath { kDigitalConverterB, 0, 1 } }) {
        if (!NT_SUCCESS(Widget(path.converter, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)widget->SetStreamId(0);
        (void)widget->SetBitDepth(kDigitalBits);
        (void)widget->SetSampleRate(kDigitalRate);
        (void)widget->SetChannelId(0);
        (void)widget->SetDigitalControl(path.digitalEnable, 0, 0);
        if (path.pin != 0) {
            if (!NT_SUCCESS(Widget(path.pin, &widget))) {
                return STATUS_UNSUCCESSFUL;
            }
            (void)widget->SetPowerState(kPowerD0);
            (void)widget->SetPinControl(0, 1, 0, 0);
        }
    }
    // A failed port C query did not stop the work above; it is reported only now, after the other
    // widgets have been programmed.
    return portCStatus;
}

// ---- GPIO sense -----------------------------------------------------------------------------------

NTSTATUS CodecModelKind45::SendGroupVerb(ULONG verbAndPayload, PULONG response)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = EncodeCodecCommand(m_adapter->CodecAddress(), kGroupNode, verbAndPayload, 0);
    NTSTATUS status = m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
    // A transfer can succeed while the codec gives no valid answer. That is an error only for a
    // caller that asked for the response; a plain write keeps the transfer's status. On any
    // failure the response is set to 0.
    if (NT_SUCCESS(status) && response != nullptr && !transfer.Input.IsValid) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (response != nullptr) {
        *response = NT_SUCCESS(status) ? transfer.Input.Response : 0;
    }
    return status;
}

// Bit 0 of the three payloads is GPIO 0. Switching on enables the line, makes it an input
// (direction 0) and lets it send unsolicited events; switching off writes the opposite bits.
void CodecModelKind45::EnableGpioSense(ULONG on)
{
    (void)SendGroupVerb(kVerbGpioEnable << 8 | (on != 0 ? 1u : 0u), nullptr);
    (void)SendGroupVerb(kVerbGpioDirection << 8 | (on != 0 ? 0u : 1u), nullptr);
    (void)SendGroupVerb(kVerbGpioUnsolicited << 8 | (on != 0 ? 1u : 0u), nullptr);
}

// The tag is stored before it is sent, so RestoreGroupUnsolicitedTag can send it again later
// without being told it.
NTSTATUS CodecModelKind45::SetGroupUnsolicitedTag(ULONG tag)
{
    m_gpioTag = tag;
    return RestoreGroupUnsolicitedTag();
}

NTSTATUS CodecModelKind45::RestoreGroupUnsolicitedTag()
{
    // Bit 7 enables unsolicited responses and the tag goes below it. Tag 5 gives 0x70800 | 0x80 |
    // 5, or 0x70885.
    return SendGroupVerb(kVerbUnsolicited << 8 | 0x80 | (m_gpioTag & 0x7F), nullptr);
}

// Reads GPIO 0 and puts the input selection back when the level is low. An event is dropped if its
// tag is not ours or the level has not changed; a direct poll (fromEvent 0) skips both tests and
// acts on the level it finds.
void CodecModelKind45::PollGpioSense(ULONG tag, ULONG fromEvent)
{
    PAGED_CODE();
    if (fromEvent != 0 && tag != m_gpioTag) {
        return;
    }
    ULONG data = 0;
    // A failed read counts as level 0, so it can lead to RestoreInputSelection just as a low line
    // does.
    const ULONG level = NT_SUCCESS(SendGroupVerb(kVerbGpioData << 8, &data)) ? (data & 1) : 0;
    if (fromEvent != 0 && level == m_gpioLevel) {
        return;
    }
    m_gpioLevel = level;
    if (level == 0) {
        (void)RestoreInputSelection();
    }
}

// Repeats the converter part of PrepareCaptureWidgets and leaves selectors and pins as they are.
// If the microphone converter is missing, the line converter is not touched.
NTSTATUS CodecModelKind45::RestoreInputSelection()
{
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kMicConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SelectConnection(kMicConverterFromSelector);
    if (m_internalMicChain && m_secondMicPresent) {
        (void)widget->SelectConnection(kMicConverterFromSecondMic);
    }
    if (!NT_SUCCESS(Widget(kLineConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    return widget->SelectConnection(kLineConverterFromSelector);
}

// Table 1 selects the slider steps, and any other number selects the plain beep steps.
NTSTATUS CodecModelKind45::LookupBoostStep(LONG level, ULONG table, ULONG* step)
{
    if (step == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *step = BeepStep(table == 1 ? m_beepSliderGainSteps : m_beepGainSteps, level);
    return STATUS_SUCCESS;
}

}  // namespace qhda
