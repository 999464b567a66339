// Kind 3: creation, Init, node 30's registers and the processing options, the widget preparation
// before the endpoints are installed, the beep level following, the event hooks and the constant answers.
#include "models/codec_model_kind3.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/jack_record.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/topology_miniport.h"
#include "kernel/wdm.h"
#include "portcls/pc_descriptors.h"

namespace qhda {
namespace {

using namespace kind3;

// D0 as DEVICE_POWER_STATE counts it, where 0 means unspecified. The codec's own power verb
// numbers D0 as 0, so the two must not be mixed.
constexpr ULONG kD0 = 1;
// The pin control code for an 80 % reference voltage, passed as the third argument of
// SetPinControl.
constexpr ULONG kVref80 = 4;
// PrepareCaptureWidgets programs this gain and AdjustNodeGain answers with it for the microphone
// converter, so both uses have to change together.
constexpr ULONG kInputGain = 74;
constexpr ULONG kDefaultBoostLevel = 1;
constexpr ULONG kDigitalRate = 48000;
constexpr ULONG kDigitalBits = 16;
constexpr ULONG kVerbGet = 0x1;
constexpr ULONG kVerbSet = 0x2;

// Slots of the snapshot's microphone array.
enum : ULONG { kIntMicBoostStep = 4, kPortBBoostStep = 5, kPortCBoostStep = 6 };

// Either bit is enough. When this holds, the capture preparation writes a step from MicInRanges to
// the pin's input amplifier; otherwise it leaves that amplifier as it finds it.
bool BoostOnPins(const SettingsSnapshot& s)
{
    return (s.Flags3 & kFlags3NoMicBoost) != 0 || (s.Flags & kFlagsNoMicBoost) != 0;
}

}  // namespace

// The object embeds a spin lock and a kernel mutex, which must stay resident, hence the nonpaged
// pool. The adapter argument is not used here; the object is unusable until Init has bound it.
CodecModel* CodecModelKind3::Create(AudioAdapter*)
{
    return NewPoolObject<CodecModelKind3>(NonPagedPool, kTagModelKind3);
}

// BindTables has to come first, because the option writes and the registry read below go through
// m_adapter. Failures of the settings, option and beep table steps are ignored, so the model still
// comes up with the defaults.
NTSTATUS CodecModelKind3::Init(AudioAdapter* adapter, CodecFunctionGroup* group)
{
    PAGED_CODE();
    // The node maps join when the endpoints are built.
    BindTables(adapter, group, kJackPorts, kJackPortFirstNode, UCHAR(std::size(kJackPorts)), nullptr, 0, nullptr, 0);
    m_muteRequests = {};
    m_captureSource = kSourceNone;
    KeInitializeSpinLock(&m_captureSourceLock);
    KeInitializeMutex(&m_modelLock, 0);

    SettingsSnapshot settings;
    (void)Settings(&settings);
    // Options 12 and 13 are touched in one direction: 12 can be turned on and 13 turned off. With
    // the bit clear, the register keeps whatever the codec holds.
    if ((settings.Flags2 & kFlags2Option12) != 0) {
        (void)SetProcessingOption(12, 1);
    }
    if ((settings.Flags3 & kFlags3Option13Off) != 0) {
        (void)SetProcessingOption(13, 0);
    }
    // Unlike 12 and 13, option 16 is written in both cases, so an earlier 1 is cleared when
    // neither power saving bit is set.
    const bool powerSaving = (settings.Flags3 & (kFlags3PowerSaving | kFlags3PowerSavingOnBattery)) != 0;
    (void)SetProcessingOption(16, powerSaving ? 1 : 0);
    ApplyDcRegisters(settings);

    ULONG boost = 0;
    ULONG length = sizeof boost;
    // A missing adapter or a failed read gives level 1. A value that is read is stored as it
    // stands, without a range check.
    m_boostLevel = m_adapter != nullptr && NT_SUCCESS(m_adapter->ReadRegistryValue(u"GlobalSettings", u"MicBoostState", &length, &boost))
        ? boost : kDefaultBoostLevel;

    // Every converter starts idle, whatever the power settings; the pass decides what that means.
    for (ULONG& flag : m_converterIdle) {
        flag = 1;
    }
    m_portADisabled = m_portAEnabled = m_portDDisabled = m_pin26Disabled = m_pin27Disabled = 0;
    m_portBDisabled = m_portCDisabled = m_internalMicDisabled = 0;
    for (ULONG& flag : m_volumeAtMinimum) {
        flag = 0;
    }
    (void)LoadBeepGainSteps();
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind3::Settings(SettingsSnapshot* settings) const
{
    *settings = {};
    // The snapshot is cleared before this call, so a caller that ignores the status sees zeros,
    // not stack contents, when there is no adapter.
    return m_adapter != nullptr ? m_adapter->GetSettings(settings) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CodecModelKind3::Widget(ULONG node, CodecWidget** widget) const
{
    *widget = nullptr;
    // Success guarantees a non-null widget and also a non-null m_functionGroup.
    // PrepareCaptureWidgets relies on the second when it calls CountJacks without a check of its
    // own.
    if (m_functionGroup == nullptr || !NT_SUCCESS(m_functionGroup->GetWidget(node, widget)) || *widget == nullptr) {
        *widget = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// ---- Node 30 ------------------------------------------------------------------------------------------

// The codec answers every read; the response's valid bit is not examined.
NTSTATUS CodecModelKind3::ReadRegister(VendorRegister reg, ULONG* value)
{
    *value = 0;
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    HDAUDIO_CODEC_TRANSFER transfer {};
    // The command word holds the codec address in bits 31 to 28, the node in bits 27 to 20 and the
    // verb below. For codec address 2 and node 30 the upper part is 0x21E00000.
    transfer.Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | ULONG(kVendorNode) << 20 | ReadVerb(reg);
    const NTSTATUS status = m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
    if (NT_SUCCESS(status)) {
        *value = RegisterValue(reg, transfer.Input.Response);
    }
    return status;
}

// Uses m_adapter unchecked. SetProcessingOption gets here after a successful ReadRegister, which
// has already refused a null adapter; a new caller has to ensure the same.
NTSTATUS CodecModelKind3::WriteRegister(VendorRegister reg, ULONG value)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | ULONG(kVendorNode) << 20 | WriteVerb(reg, value);
    return m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
}

NTSTATUS CodecModelKind3::SetProcessingOption(ULONG option, ULONG on)
{
    PAGED_CODE();
    // Looks the option up and does a read-modify-write, with OptionValue merging the new setting
    // into the register value just read. An option that the table lacks changes nothing and still
    // returns success.
    for (const ProcessingOption& entry : kProcessingOptions) {
        if (entry.option != option) {
            continue;
        }
        ULONG read = 0;
        const NTSTATUS status = ReadRegister(entry.reg, &read);
        // Without the value read there is nothing to merge into; writing now would replace the
        // register's other bits with those of a zero.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        return WriteRegister(entry.reg, OptionValue(entry, read, on));
    }
    return STATUS_SUCCESS;
}

// Options 19 and 20 hold the two low bytes of AlvennaDCHWRegValue; 0xFFFFFFFF leaves both alone.
void CodecModelKind3::ApplyDcRegisters(const SettingsSnapshot& settings)
{
    // For example, 0x1234 puts 0x34 into the first option and 0x12 into the second; bits 16 and up
    // are ignored.
    if (settings.AlvennaDCHWRegValue == kDcRegisterUnset) {
        return;
    }
    (void)SetProcessingOption(kOptionDcByte0, settings.AlvennaDCHWRegValue & 0xFF);
    (void)SetProcessingOption(kOptionDcByte1, (settings.AlvennaDCHWRegValue >> 8) & 0xFF);
}

// Writes the two DC bytes again on each change to D0. Options 12, 13 and 16 are not repeated here;
// Init sets those.
void CodecModelKind3::OnPowerStateChange(ULONG state)
{
    PAGED_CODE();
    if (state != kD0) {
        return;
    }
    SettingsSnapshot settings;
    // The check matters: a cleared snapshot holds 0, not the unset value, and would write zeros
    // over both bytes.
    if (NT_SUCCESS(Settings(&settings))) {
        ApplyDcRegisters(settings);
    }
}

// ---- Widget preparation -------------------------------------------------------------------------------

NTSTATUS CodecModelKind3::PrepareRenderWidgets()
{
    // Sets up the analogue converter, its three output pins, then the digital pin and converter. A
    // missing widget ends the run with an error and leaves the earlier ones programmed.
    PAGED_CODE();
    SettingsSnapshot settings;
    // A failed settings read does not stop the widget setup; its status is returned at the end.
    const NTSTATUS status = Settings(&settings);
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kRenderConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kD0);
    (void)widget->SetStreamId(0);
    struct OutputPin {
        ULONG node;
        ULONG headphone;
    };
    // Port A alone gets the headphone drive; the speaker and port D are plain outputs. All three
    // take connection 0.
    for (const OutputPin& pin : { OutputPin { kSpeakerPin, 0 }, OutputPin { kPortA, 1 }, OutputPin { kPortD, 0 } }) {
        if (!NT_SUCCESS(Widget(pin.node, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kD0);
        (void)widget->SetPinControl(pin.headphone, 1, 0, 0);
        (void)widget->SelectConnection(0);
    }
    if (!NT_SUCCESS(Widget(kDigitalPin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPinControl(0, 1, 0, 0);
    if (!NT_SUCCESS(Widget(kDigitalConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetStreamId(0);
    (void)widget->SetBitDepth(kDigitalBits);
    (void)widget->SetSampleRate(kDigitalRate);
    (void)widget->SetChannelId(0);
    (void)widget->SetDigitalControl(0, 0, 0);
    return status;
}

NTSTATUS CodecModelKind3::PrepareCaptureWidgets()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    const bool swap = (settings.Flags3 & kFlags3LrSwap) != 0;
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kMicConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kD0);
    // The swap is switched on here but not off, so a clear bit leaves the converter's present
    // state.
    if (swap) {
        (void)widget->SetLrSwap(1);
    }
    // The microphone converter gets the gain on input indexes 0 and 1, the auxiliary converter
    // below on index 0 alone.
    for (ULONG index : { 0u, 1u }) {
        (void)widget->SetAmpGain(kAmpDirInput, kAmpSideLeft | kAmpSideRight, index, kInputGain, 0);
    }
    if (!NT_SUCCESS(Widget(kAuxConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kD0);
    // The auxiliary converter is swapped just when port C has a microphone jack; with another use
    // of port C its channels keep their order.
    if (swap && m_functionGroup->CountJacks(kJackMicIn, kPortC) > 0) {
        (void)widget->SetLrSwap(1);
    }
    (void)widget->SetAmpGain(kAmpDirInput, kAmpSideLeft | kAmpSideRight, 0, kInputGain, 0);

    struct InputPin {
        ULONG node;
        ULONG boostSlot;
    };
    for (const InputPin& pin : { InputPin { kInternalMic, kIntMicBoostStep }, InputPin { kPortB, kPortBBoostStep },
                                 InputPin { kPortC, kPortCBoostStep } }) {
        if (!NT_SUCCESS(Widget(pin.node, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kD0);
        // Bias goes to pins that the function group counts as microphone inputs. A pin with no
        // such jack is still enabled as an input, but with reference voltage 0.
        const ULONG vref = m_functionGroup->CountJacks(kJackMicIn, pin.node) > 0 ? kVref80 : 0;
        (void)widget->SetPinControl(0, 0, vref, 1);
        if (BoostOnPins(settings)) {
            (void)widget->SetAmpGain(kAmpDirInput, kAmpSideLeft | kAmpSideRight, 0, ULONG(settings.MicInRanges[pin.boostSlot]), 0);
        }
    }
    return status;
}

NTSTATUS CodecModelKind3::PrepareAuxInputWidgets()
{
    // The part of the capture preparation that concerns port C and its converter. Here the pin
    // gets the 80 % reference voltage without asking CountJacks, and the converter gain is not
    // written.
    PAGED_CODE();
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kAuxConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kD0);
    if (!NT_SUCCESS(Widget(kPortC, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kD0);
    (void)widget->SetPinControl(0, 0, kVref80, 1);
    if (BoostOnPins(settings)) {
        (void)widget->SetAmpGain(kAmpDirInput, kAmpSideLeft | kAmpSideRight, 0, ULONG(settings.MicInRanges[kPortCBoostStep]), 0);
    }
    return status;
}

// ---- Beep level following -----------------------------------------------------------------------------

NTSTATUS CodecModelKind3::LoadBeepGainSteps()
{
    PAGED_CODE();
    (void)qhda::LoadBeepGainSteps(m_adapter, u"AlvennaBeepGainStep", m_beepGainSteps, kDefaultBeepGainSteps);
    // The qualifier is needed, since the member of the same name hides the free function. The
    // result reported is that of the slider table; the first table's is dropped.
    return qhda::LoadBeepGainSteps(m_adapter, u"AlvennaBeepSliderGainStep", m_beepSliderGainSteps,
                                   kDefaultBeepSliderGainSteps);
}

NTSTATUS CodecModelKind3::LookupBoostStep(LONG level, ULONG table, ULONG* step)
{
    // Table 1 selects the slider steps, and any other number the plain beep steps that
    // SetBeepLevel uses.
    if (step == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *step = BeepGainStep(table == 1 ? m_beepSliderGainSteps : m_beepGainSteps, level);
    return STATUS_SUCCESS;
}

void CodecModelKind3::SetBeepLevel(LONG level)
{
    ULONG step = 0;
    (void)LookupBoostStep(level, 0, &step);
    CodecWidget* beep = nullptr;
    // Sets the left side of the output amplifier. If the beep node is missing, the level is
    // dropped silently.
    if (NT_SUCCESS(Widget(kBeepNode, &beep))) {
        (void)beep->SetAmpGain(kAmpDirOutput, kAmpSideLeft, 0, step, 0);
    }
}

// Channel 0 of a node of the main render endpoint, with Flags4 bit 0x20.
bool CodecModelKind3::FollowsBeep(PCPROPERTY_REQUEST* request, PVOID miniport, LONG* channel) const
{
    SettingsSnapshot settings;
    // The null tests precede the first use of request and miniport. Both callers depend on this:
    // they read the request's verb only after or behind a true result.
    if (!NT_SUCCESS(Settings(&settings)) || (settings.Flags4 & kFlags4BeepFollowsVolume) == 0 || request == nullptr ||
        miniport == nullptr) {
        return false;
    }
    *channel = request->Instance != nullptr && request->InstanceSize >= sizeof(LONG)
        ? *static_cast<const LONG*>(request->Instance) : -1;
    // The cast is unchecked, so miniport must point to a TopologyMiniport. A request without a
    // full LONG of instance data has channel -1 and fails the test below.
    const AudioEndpoint* endpoint = static_cast<const TopologyMiniport*>(miniport)->Endpoint();
    return *channel == 0 && endpoint != nullptr && endpoint->kind == kRenderEndpointKind;
}

NTSTATUS CodecModelKind3::OnNodeVolumeSet(ULONG, PCPROPERTY_REQUEST* request, PVOID miniport)
{
    PAGED_CODE();
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    LONG channel = -1;
    if (FollowsBeep(request, miniport, &channel) && (request->Verb & kVerbSet) != 0) {
        // A missing or short value counts as level 0. The status returned is that of the settings
        // read, whether or not the beep was changed.
        const LONG level = request->Value != nullptr && request->ValueSize >= sizeof(LONG) ? *static_cast<const LONG*>(request->Value) : 0;
        SetBeepLevel(level);
    }
    return status;
}

// On a GET the master volume's right channel drives the beep: the mute read follows every volume change.
NTSTATUS CodecModelKind3::OnNodeMuteSet(ULONG, PCPROPERTY_REQUEST* request, PVOID miniport)
{
    PAGED_CODE();
    LONG channel = -1;
    if (!FollowsBeep(request, miniport, &channel) || (request->Verb & kVerbGet) == 0) {
        return STATUS_SUCCESS;
    }
    // Not null here, because FollowsBeep has just tested the same pointer.
    AudioEndpoint* endpoint = static_cast<TopologyMiniport*>(miniport)->Endpoint();
    const ULONG row = MapPin(kMapRenderRow, kRoleMasterVolume);
    const EndpointNode* master = row != kNoPin ? endpoint->TopologyNode(row) : nullptr;
    LONG value = 0;
    // The request names channel 0, but the level is taken from channel 1 of the master volume row.
    // If the row or its value is missing, the beep gets the step for level 0.
    if (master == nullptr || !NT_SUCCESS(master->GetChannelValue(1, &value))) {
        value = 0;
    }
    SetBeepLevel(value);
    return STATUS_SUCCESS;
}

// ---- Events, the digital converter and the constant answers ---------------------------------------------

// The capture topology's request records never reach an amplifier here: the capture gain is the boost.
NTSTATUS CodecModelKind3::OnCodecEvent(CodecEvent* event)
{
    if (m_adapter == nullptr || event == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG type = event->Type;
    // Which types are dropped depends on the flag: type 3 is dropped with RequestFlag set and
    // dispatched without it, while type 6 is the reverse. Type 2 passes either way.
    const bool dropped = event->RequestFlag != 0 ? (type == 1 || type == 3 || type == 4 || type == 5) : (type == 6 || type == 7);
    if (!dropped) {
        // Dispatching a copy keeps the caller's record unchanged.
        CodecEvent copy = *event;
        (void)m_adapter->DispatchCodecEvent(&copy);
    }
    return STATUS_SUCCESS;
}

// The request records of types 1, 3, 4 and 5 take the same steps and level mapping as every other record.
NTSTATUS CodecModelKind3::OnRangeQuery(CodecEvent* event, ULONG, ULONG)
{
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return m_adapter->AnswerRangeQuery(event);
}

NTSTATUS CodecModelKind3::GetDigitalConverterFormat(ULONG* rate, ULONG* channels, ULONG* bits)
{
    CodecWidget* widget = nullptr;
    if (rate == nullptr || channels == nullptr || bits == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // If the converter is not found, the call still succeeds and the three outputs are left
    // untouched, so callers should initialise them.
    if (NT_SUCCESS(Widget(kDigitalConverter, &widget))) {
        (void)widget->GetSampleRate(rate);
        (void)widget->GetChannelCount(channels);
        (void)widget->GetBitDepth(bits);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind3::GetNodeChannelPair(ULONG, ULONG* pair)
{
    if (pair != nullptr) {
        *pair = 0;
    }
    return STATUS_SUCCESS;
}

BOOLEAN CodecModelKind3::IsFixedPin(ULONG pin)
{
    return pin == kSpeakerPin || pin == kFixedPin || pin == kInternalMic ? TRUE : FALSE;
}

BOOLEAN CodecModelKind3::GetJackBitPosition(ULONG pin, ULONG* position)
{
    ULONG slot = 0;
    // Each pin owns an eight-bit field, so port B, slot 2, starts at bit 16. Slot 0 belongs to no
    // pin here. Slots 4 to 7 start at bit 32 or above, so a mask built from them needs 64 bits.
    switch (pin) {
    case kPortA: slot = 1; break;
    case kPortB: slot = 2; break;
    case kPortC: slot = 3; break;
    case kPortD: slot = 4; break;
    case kSpeakerPin: slot = 5; break;
    case kFixedPin: slot = 6; break;
    case kInternalMic: slot = 7; break;
    default: return FALSE;
    }
    if (position != nullptr) {
        *position = 8 * slot;
    }
    return TRUE;
}

// Overrides the requested gain on two nodes: the internal microphone gets 0, and the microphone
// converter gets 74 when flag is 0. A request for 20 on that converter thus becomes 74, but stays
// 20 with a nonzero flag.
LONG CodecModelKind3::AdjustNodeGain(ULONG node, LONG gain, ULONG flag)
{
    if (node == kInternalMic) {
        return 0;
    }
    if (node == kMicConverter && flag == 0) {
        return LONG(kInputGain);
    }
    return gain;
}

}  // namespace qhda
