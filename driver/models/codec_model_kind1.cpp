// Kind 1: creation, widget preparation at install time, the processing-option registers of node 27,
// the constant answers and the volume ranges.
#include "models/codec_model_kind1.h"

#include <algorithm>

#include "adapter/audio_adapter.h"
#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "kernel/wdm.h"
#include "adapter/sleep_milliseconds.h"

namespace qhda {
namespace {

using namespace kind1;

constexpr UCHAR kFallbackGainBytes[8] = { 10, 20, 43, 20, 2, 0, 0, 0 };   // DefaultGain when unreadable
constexpr ULONG kPowerD0 = 1;
constexpr ULONG kPowerD3 = 4;
constexpr ULONG kVref80 = 4;
constexpr LONGLONG kCaptureConverterResetMs = 50;

// Each row ties an option number to one bit of a register on the vendor node and to the verbs that
// read and write it.
constexpr ProcessingOption kProcessingOptions[] = {
    { .option = 9, .readVerb = 0xC, .writeVerb = 0x4, .bit = 0x200 },
    { .option = 10, .readVerb = 0xE, .writeVerb = 0x6, .bit = 0x8000 },
};
constexpr ULONG kStartVerb = 0x10800;       // 20-bit verb field: verb 0x108, payload 0

constexpr JackBit kJackBits[] = { { 16, 8 }, { 17, 16 }, { 18, 24 }, { 20, 32 }, { 21, 40 } };

// Picks one byte of DefaultGain, four to an element with the lowest byte first: index 2 is bits 16
// to 23 of element 0, and index 5 would be bits 8 to 15 of element 1. The index must stay below 8,
// the size of the fallback table.
UCHAR GainByte(const SettingsSnapshot& settings, NTSTATUS settingsStatus, ULONG index)
{
    if (!NT_SUCCESS(settingsStatus)) {
        return kFallbackGainBytes[index];
    }
    return UCHAR(settings.DefaultGain[index / 4] >> (8 * (index % 4)));
}

}  // namespace

// The adapter argument is unused here; Init hands the adapter and the function group to InitBasic,
// so it has to run before the methods that use them. The object comes from nonpaged pool and so
// stays resident.
CodecModel* CodecModelKind1::Create(AudioAdapter*) { return NewPoolObject<CodecModelKind1>(NonPagedPool, kTagModel); }

NTSTATUS CodecModelKind1::Init(AudioAdapter* adapter, CodecFunctionGroup* group)
{
    InitBasic(adapter, group, kJackPorts);
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind1::SetProcessingOption(ULONG option, ULONG on)
{
    PAGED_CODE();
    return SetRegisterOption(kProcessingOptions, kVendorNode, option, on);
}

// The start verb goes out on one codec revision only. Without an adapter the revision can't be
// known, and nothing is sent.
void CodecModelKind1::ApplyInitialVerbs()
{
    PAGED_CODE();
    if (m_adapter != nullptr && m_adapter->RevisionId() == kRevisionWithStartVerbs) {
        (void)SendVerb(kStartVerb, kVendorNode, nullptr);
    }
}

NTSTATUS CodecModelKind1::PrepareCaptureWidgets()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    // Unreadable settings don't stop the preparation: the gain comes from the fallback table, and
    // the failure is returned only at the end. A missing widget does stop it, leaving the later
    // widgets unprepared.
    const NTSTATUS settingsStatus = Settings(&settings);
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kCaptureConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    // The converter goes through D3 so that it starts from its reset state.
    (void)widget->SetPowerState(kPowerD3);
    // The converter stays in D3 for 50 ms before D0 is requested. The wait blocks the thread, so
    // this must run where sleeping is allowed.
    SleepMilliseconds(kCaptureConverterResetMs);
    (void)widget->SetPowerState(kPowerD0);
    (void)CacheAndWriteAmp(widget, kAmpDirInput, kAmpSideLeft | kAmpSideRight, 0,
                           GainByte(settings, settingsStatus, 0), 0);

    if (!NT_SUCCESS(Widget(kMicPin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SetPinControl(0, 0, kVref80, 1);

    // The CD pin gets the same pin control as the microphone pin except for the reference voltage,
    // which is 0 here.
    if (!NT_SUCCESS(Widget(kCdPin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SetPinControl(0, 0, 0, 1);
    return settingsStatus;
}

NTSTATUS CodecModelKind1::PrepareRenderWidgets()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    const NTSTATUS settingsStatus = Settings(&settings);
    // With unreadable settings both mute flags count as clear, so the microphone and line-in
    // playback inputs start unmuted.
    const ULONG flags = NT_SUCCESS(settingsStatus) ? settings.Flags : 0;
    CodecWidget* widget = nullptr;

    // This node is muted on the one revision that also gets the start verb. Its absence is
    // tolerated, unlike that of the widgets below.
    if (m_adapter->RevisionId() == kRevisionWithStartVerbs && NT_SUCCESS(Widget(kMutedAtStartNode, &widget))) {
        (void)CacheAndWriteAmp(widget, kAmpDirOutput, kAmpSideLeft, 0, 0, 1);
    }
    if (!NT_SUCCESS(Widget(kOutputConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SetStreamId(0);

    // Byte 2 serves all three output pins; it is 43 when the settings can't be read.
    const UCHAR outputGain = GainByte(settings, settingsStatus, 2);
    // Each pin is powered, switched to its connection 1 and unmuted at the shared gain. The first
    // missing pin ends the method, so the mixer set up further down would not be reached.
    for (ULONG pin : { kPortAPin, kPortBPin, kSpeakerPin }) {
        if (!NT_SUCCESS(Widget(pin, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)widget->SelectConnection(1);
        (void)WriteAmp(pin, kAmpDirOutput, kAmpSideLeft | kAmpSideRight, 0, outputGain, 0);
    }

    if (!NT_SUCCESS(Widget(kOutputPin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPinControl(0, 1, 0, 0);

    // The digital converter starts from a fixed format of 16 bits at 48 kHz, with stream and
    // channel ids 0.
    if (!NT_SUCCESS(Widget(kDigitalConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetStreamId(0);
    (void)widget->SetBitDepth(16);
    (void)widget->SetSampleRate(48'000);
    (void)widget->SetChannelId(0);
    (void)widget->SetDigitalControl(0, 0, 0);

    if (!NT_SUCCESS(Widget(kMixerNode, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    // One gain byte serves all the mixer inputs written below; the inputs differ only in their
    // mute.
    const UCHAR mixerGain = GainByte(settings, settingsStatus, 3);
    constexpr ULONG kBoth = kAmpSideLeft | kAmpSideRight;
    // Input 0 is written unmuted whatever the settings say; the microphone and line-in inputs take
    // their mute from a flag.
    NTSTATUS status = WriteAmp(kMixerNode, kAmpDirInput, kBoth, 0, mixerGain, 0);
    const ULONG micMute = (flags & kFlagsMicPlaybackMuted) != 0 ? 1 : 0;
    status = WriteAmp(kMixerNode, kAmpDirInput, kBoth, kMixerMic, mixerGain, micMute);
    // The amplifier write covers both sides with one mask, but the routing is told about one side
    // at a time, so the mute is reported twice.
    for (ULONG side : { kAmpSideLeft, kAmpSideRight }) {
        UpdateOutputRouting(side, kMixerMic, micMute, kRoleMicPlaybackMute);
    }
    // Line in may sit on port A or port B, so both mixer inputs take the same mute and neither
    // port plays when the flag is set.
    const ULONG lineMute = (flags & kFlagsLineInPlaybackMuted) != 0 ? 1 : 0;
    (void)WriteAmp(kMixerNode, kAmpDirInput, kBoth, kMixerPortA, mixerGain, lineMute);
    status = WriteAmp(kMixerNode, kAmpDirInput, kBoth, kMixerPortB, mixerGain, lineMute);
    // Two inputs and two sides give four routing updates, all with the same mute.
    for (ULONG input : { kMixerPortA, kMixerPortB }) {
        for (ULONG side : { kAmpSideLeft, kAmpSideRight }) {
            UpdateOutputRouting(side, input, lineMute, kRoleLineInMute);
        }
    }
    return status;
}

// ---- Constant answers -----------------------------------------------------------------------------

BOOLEAN CodecModelKind1::IsPinJackEnabled(ULONG pin)
{
    SettingsSnapshot settings;
    // When the settings can't be read, no pin counts as having jack sensing. IsFixedPin agrees,
    // because it then treats the flags as clear and calls the speaker and microphone pins fixed.
    if (!NT_SUCCESS(Settings(&settings))) {
        return FALSE;
    }
    switch (pin) {
    case kSpeakerPin: return (settings.Flags2 & kFlags2SpeakerJackSense) != 0;
    case kPortAPin: return (settings.Flags & kFlagsPortAJackSense) != 0;
    case kPortBPin: return (settings.Flags & kFlagsPortBJackSense) != 0;
    case kMicPin: return (settings.Flags2 & kFlags2MicJackSense) != 0;
    default: return FALSE;
    }
}

BOOLEAN CodecModelKind1::GetJackBitPosition(ULONG pin, PULONG position)
{
    return FindJackBit(kJackBits, pin, position);
}

// The speaker and microphone pins are fixed exactly when their jack sensing is off. The CD pin is
// fixed whatever the settings say, and ports A and B are not fixed even with sensing off.
BOOLEAN CodecModelKind1::IsFixedPin(ULONG pin)
{
    SettingsSnapshot settings;
    const ULONG flags2 = NT_SUCCESS(Settings(&settings)) ? settings.Flags2 : 0;
    switch (pin) {
    case kSpeakerPin: return (flags2 & kFlags2SpeakerJackSense) == 0;
    case kMicPin: return (flags2 & kFlags2MicJackSense) == 0;
    case kCdPin: return TRUE;
    default: return FALSE;
    }
}

// ---- Capture selection as the engine sees it ------------------------------------------------------

void CodecModelKind1::SelectOutput(ULONG input, ULONG restore)
{
    // The work is done by the shared mux code; this model supplies its number of mux inputs and
    // its microphone source.
    SelectMuxOutput(input, restore, kMuxInputCount, kSourceMic);
}

// ---- Speaker mute ---------------------------------------------------------------------------------

void CodecModelKind1::SetSpeakerMute(ULONG mute)
{
    PAGED_CODE();
    // The speaker takes port A's gain only; its mute is the one asked for.
    FollowStoredLevel(kPortAPin, kSpeakerPin, mute, false);
}

// ---- Ranges ---------------------------------------------------------------------------------------

// Which microphone the range belongs to: by the active microphone jack, or with retasking by what ports
// A and B and the microphone pin hold.
NTSTATUS CodecModelKind1::ChooseMicRange(const SettingsSnapshot& settings, const MicRangeSlots** source) const
{
    // Without retasking the function group names one active microphone pin. A pin outside the
    // three cases, or none found, means the internal microphone's range.
    if (!Retasking(settings)) {
        switch (m_functionGroup->FindMicInPin()) {
        case kPortAPin: *source = &kPortAMicRange; break;
        case kPortBPin: *source = &kPortBMicRange; break;
        case kMicPin: *source = &kExternalMicRange; break;
        default: *source = &kInternalMicRange; break;
        }
        return STATUS_SUCCESS;
    }
    const JackView jacks = ReadJacks();
    if (!NT_SUCCESS(jacks.status)) {
        // *source is not set on this path, so callers must test the status before they follow the
        // pointer.
        return jacks.status;
    }
    // Port A comes before port B, then the microphone jack, then the internal microphone.
    // kFlagsRetaskNoPortAMic takes port A out of the order, so a microphone there is passed over
    // and the next candidate decides.
    if ((settings.Flags & kFlagsRetaskNoPortAMic) == 0 && jacks.portAMic) {
        *source = &kPortAMicRange;
    } else if (jacks.portBMic) {
        *source = &kPortBMicRange;
    } else if (jacks.micPresent) {
        *source = &kExternalMicRange;
    } else {
        *source = &kInternalMicRange;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind1::GetMicInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    // The range is reset first, so a failing return does not leave the caller's old bounds in it.
    ResetRange(range);
    SettingsSnapshot settings;
    NTSTATUS status = Settings(&settings);
    if (!NT_SUCCESS(status)) {
        return RangeResult(*range, status);
    }
    const MicRangeSlots* source = nullptr;
    status = ChooseMicRange(settings, &source);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // micIn is the index of the minimum, and the maximum is in the next element.
    range->Bounds.SignedMinimum = settings.MicInRanges[source->micIn];
    range->Bounds.SignedMaximum = settings.MicInRanges[source->micIn + 1];
    return RangeResult(*range, status);
}

NTSTATUS CodecModelKind1::GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG* hardware, KSPROPERTY_STEPPING_LONG* range)
{
    ResetRange(range);
    SettingsSnapshot settings;
    NTSTATUS status = Settings(&settings);
    const MicRangeSlots* source = nullptr;
    if (NT_SUCCESS(status)) {
        // The choice depends on the settings flags, so it is made only once they have been read;
        // the test below then covers a failure of either step.
        status = ChooseMicRange(settings, &source);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The stored minimum and maximum are passed with the hardware's range, so the result takes
    // both into account, whereas GetMicInputRange uses the stored pair alone.
    return ClampPlaybackRange(settings.MicPlaybackRanges[source->micPlayback],
                              settings.MicPlaybackRanges[source->micPlayback + 1], *hardware, range);
}

NTSTATUS CodecModelKind1::GetLineInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    ResetRange(range);
    SettingsSnapshot settings;
    NTSTATUS status = Settings(&settings);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The ports are read directly here, with or without retasking, unlike the microphone ranges.
    const JackView jacks = ReadJacks();
    if (!NT_SUCCESS(jacks.status)) {
        return jacks.status;
    }
    ULONG first = 0;
    // first is the index of a minimum and maximum pair: port A uses elements 0 and 1, port B
    // elements 2 and 3. Port A wins if both ports hold a line-in.
    if (jacks.portALineIn) {
        first = 0;
    } else if (jacks.portBLineIn) {
        first = 2;
    } else {
        // There is no default range for line in, so with none plugged into either port the call
        // fails and the range stays reset.
        return STATUS_UNSUCCESSFUL;
    }
    range->Bounds.SignedMinimum = settings.LineInRanges[first];
    range->Bounds.SignedMaximum = settings.LineInRanges[first + 1];
    return status;
}

}  // namespace qhda
