// Kind 0: creation, widget preparation at install time, node 30's processing options, the start-up
// mute of the output converters, their mute while no render stream runs, and the constant answers.
#include "models/codec_model_kind0.h"

#include <array>

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "adapter/settings_snapshot.h"
#include "adapter/sleep_milliseconds.h"
#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

using namespace kind0;

constexpr ULONG kPowerD0 = 1;
constexpr ULONG kVref50 = 1;
constexpr ULONG kBoth = kAmpSideLeft | kAmpSideRight;
constexpr ULONG kMicSettleWaits = 75;              // 1 ms each, between the microphone pin and the mixer
// Output amplifier, both sides, index 0, muted, gain 0x17: the converters' start-up state.
constexpr ULONG kStartMuteVerb = 0x3B097;

}  // namespace

// The adapter argument is ignored: a new object has no adapter or function group until Init binds
// them through InitBasic, so Init has to come before the preparation and endpoint methods.
CodecModel* CodecModelKind0::Create(AudioAdapter*) { return NewPoolObject<CodecModelKind0>(NonPagedPool, kTagModelKind0); }

NTSTATUS CodecModelKind0::Init(AudioAdapter* adapter, CodecFunctionGroup* group)
{
    InitBasic(adapter, group, kJackPorts);
    return STATUS_SUCCESS;
}

bool CodecModelKind0::SixChannel() const
{
    // Without a function group the answer is false, so callers fall back to the shorter
    // four-channel converter list.
    return m_functionGroup != nullptr && m_functionGroup->WidgetCount() != kFourChannelWidgetCount;
}

std::span<const ULONG> CodecModelKind0::Converters() const
{
    return SixChannel() ? kSixChannel.converters : kFourChannel.converters;
}

// Default gains are packed four bytes to a word, lowest byte first: index 2 is bits 16 to 23 of
// word 0, and index 4 is bits 0 to 7 of word 1. The callers use 0 for the capture converter, 1 for
// the render converters, 2 for the output pins, 3 for the mixer inputs and 4 for the microphone
// selector. Unreadable settings take the byte at the same index of the fallback table. The index
// is not range-checked.
UCHAR CodecModelKind0::GainByte(ULONG index) const
{
    SettingsSnapshot settings;
    if (!NT_SUCCESS(Settings(&settings))) {
        return kFallbackGainBytes[index];
    }
    return UCHAR(settings.DefaultGain[index / 4] >> (8 * (index % 4)));
}

NTSTATUS CodecModelKind0::SelectSource(ULONG node, ULONG source)
{
    CodecWidget* widget = nullptr;
    NTSTATUS status = Widget(node, &widget);
    ULONG index = 0;
    if (NT_SUCCESS(status)) {
        // A connection is selected by its position in the node's own list, not by node number, so
        // the source has to be looked up first. If it is not in the list, the present selection
        // stays.
        status = widget->FindConnectionIndex(source, &index);
    }
    return NT_SUCCESS(status) ? widget->SelectConnection(index) : status;
}

NTSTATUS CodecModelKind0::SetProcessingOption(ULONG option, ULONG on)
{
    PAGED_CODE();
    return SetRegisterOption(kProcessingOptions, kVendorNode, option, on);
}

void CodecModelKind0::ApplyInitialVerbs()
{
    PAGED_CODE();
    // Called before the endpoints exist, so the variant comes from the widget count.
    std::array<HDAUDIO_CODEC_TRANSFER, std::size(kSixChannelConverters)> transfers {};
    // The transfer array has room for the longer variant, but only as many entries as this list
    // has are filled and sent: two on a 15-widget codec, three otherwise.
    const std::span<const ULONG> converters = Converters();
    for (size_t i = 0; i < converters.size(); ++i) {
        transfers[i].Output.Command = EncodeCodecCommand(m_adapter->CodecAddress(), converters[i], kStartMuteVerb, 0);
    }
    (void)m_adapter->TransferCodecVerbs(ULONG(converters.size()), transfers.data(), nullptr, nullptr);
}

// A node without a widget ends the preparation at once, leaving the nodes before it already set
// up. Results of the power, selection and pin control calls are dropped.
NTSTATUS CodecModelKind0::PrepareRenderWidgets()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    // Unreadable settings count as no flags set, so the converters then start unmuted with the
    // fallback gains.
    const ULONG flags = NT_SUCCESS(Settings(&settings)) ? settings.Flags : 0;
    const bool six = SixChannel();
    NTSTATUS status = STATUS_SUCCESS;
    CodecWidget* widget = nullptr;

    struct PinSource {
        ULONG pin;
        ULONG source;
    };
    // Port B is the only pin whose source depends on the variant: with six channels it carries the
    // centre converter, with four it repeats the mixer like port A and the speaker.
    const PinSource pins[] = {
        { kPortAPin, kMixerNode },
        { kPortCPin, kRearConverter },
        { kPortBPin, six ? kCentreConverter : kMixerNode },
        { kSpeakerPin, kMixerNode },
    };
    const UCHAR pinGain = GainByte(2);
    for (const PinSource& entry : pins) {
        if (!NT_SUCCESS(Widget(entry.pin, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)SelectSource(entry.pin, entry.source);
        (void)widget->SetPinControl(0, 1, 0, 0);
        // Each connection index gets the gain, not just the selected one; on port A these are the
        // same indexes that FollowStoredLevel walks when the speaker takes over its level.
        for (ULONG index = 0; index < widget->ConnectionListLength(); ++index) {
            status = WriteAmp(entry.pin, kAmpDirOutput, kBoth, index, pinGain, 0);
        }
    }

    if (!NT_SUCCESS(Widget(kOutputPin, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)widget->SetPinControl(0, 1, 0, 0);

    const UCHAR converterGain = GainByte(1);
    // Starting muted is tied to the flag that SetRenderStreamMute checks. Without the flag that
    // method returns early and would never open the converters, so they have to start open.
    const ULONG converterMute = (flags & kFlagsStreamMute) != 0 ? 1 : 0;
    // Stream 0 means "no stream" by HD Audio convention, so the converters stay unbound until
    // playback assigns them one.
    for (ULONG converter : Converters()) {
        if (!NT_SUCCESS(Widget(converter, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)widget->SetStreamId(0);
        status = WriteAmp(converter, kAmpDirOutput, kBoth, 0, converterGain, converterMute);
    }

    // The digital converter gets a defined idle state, stream 0, 16 bits at 48 kHz with its
    // digital control cleared; its power state is not touched here.
    if (!NT_SUCCESS(Widget(kDigitalConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetStreamId(0);
    (void)widget->SetBitDepth(16);
    (void)widget->SetSampleRate(48'000);
    (void)widget->SetChannelId(0);
    (void)widget->SetDigitalControl(0, 0, 0);
    return status;
}

// Works from the selectors and input pins to the mixer and last the capture converter. The 75 ms
// wait in the middle blocks the calling thread. As on the render side, a missing widget stops the
// sequence where it stands.
NTSTATUS CodecModelKind0::PrepareCaptureWidgets()
{
    PAGED_CODE();
    CodecWidget* widget = nullptr;
    if (!NT_SUCCESS(Widget(kMicSelector, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    (void)WriteAmp(kMicSelector, kAmpDirOutput, kBoth, 0, GainByte(4), 0);
    (void)SelectSource(kMicSelector, kMicJackPin);

    // The line-in selector is only powered up; unlike the microphone selector it gets no source or
    // gain here.
    if (!NT_SUCCESS(Widget(kLineInSelector, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    // Ports B and C are set as inputs here and as outputs in PrepareRenderWidgets, so whichever
    // method runs last decides their pin control. Only the microphone jack pin gets a reference
    // voltage.
    for (ULONG pin : { kPortBPin, kPortCPin, kInputPin, kMicJackPin }) {
        if (!NT_SUCCESS(Widget(pin, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        (void)widget->SetPowerState(kPowerD0);
        (void)widget->SetPinControl(0, 0, pin == kMicJackPin ? kVref50 : 0, 1);
    }
    // The microphone bias settles before the mixer inputs open.
    for (ULONG i = 0; i < kMicSettleWaits; ++i) {
        SleepMilliseconds(1);
    }

    if (!NT_SUCCESS(Widget(kMixerNode, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    const UCHAR mixerGain = GainByte(3);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG index = 0; index < widget->ConnectionListLength(); ++index) {
        // The line-in and microphone inputs start muted, the other mixer inputs open, all with the
        // same gain. The two held inputs are also reported to UpdateOutputRouting, one side at a
        // time and under the role of that input, besides the direct amplifier write.
        const bool held = index == kMixerLineIn || index == kMixerMic;
        status = WriteAmp(kMixerNode, kAmpDirInput, kBoth, index, mixerGain, held ? 1 : 0);
        if (held) {
            const ULONG role = index == kMixerLineIn ? kRoleLineInMute : kRoleMicPlaybackMute;
            for (ULONG side : { kAmpSideLeft, kAmpSideRight }) {
                UpdateOutputRouting(side, index, 1, role);
            }
        }
    }
    const NTSTATUS mixerStatus = status;

    if (!NT_SUCCESS(Widget(kCaptureConverter, &widget))) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)widget->SetPowerState(kPowerD0);
    const UCHAR captureGain = GainByte(0);
    for (ULONG index = 0; index < widget->ConnectionListLength(); ++index) {
        (void)CacheAndWriteAmp(widget, kAmpDirInput, kBoth, index, captureGain, 0);
    }
    return mixerStatus;
}

// Acts only when the settings can be read and carry the stream mute flag, the same condition under
// which PrepareRenderWidgets starts the converters muted.
void CodecModelKind0::SetRenderStreamMute(ULONG mute)
{
    SettingsSnapshot settings;
    if (!NT_SUCCESS(Settings(&settings)) || (settings.Flags & kFlagsStreamMute) == 0) {
        return;
    }
    const UCHAR converterGain = GainByte(1);
    for (ULONG converter : Converters()) {
        CodecWidget* widget = nullptr;
        // Only the centre converter is written back with this gain, so its own level survives a
        // mute and unmute; the others return to the default gain.
        ULONG gain = 0;
        ULONG requestedMute = 0;
        // The left side's requested mute stands for both sides, which this class writes together.
        // A converter already in the wanted state is skipped: with mute 1 and a requested mute of
        // 0 the write goes out, with both 0 it does not. One without a widget or a readable
        // requested gain is skipped as well.
        if (!NT_SUCCESS(Widget(converter, &widget)) ||
            !NT_SUCCESS(widget->GetRequestedAmpGain(kAmpDirOutput, kAmpSideLeft, 0, &gain, &requestedMute)) ||
            (requestedMute != 0) == (mute != 0)) {
            continue;
        }
        (void)WriteAmp(converter, kAmpDirOutput, kBoth, 0, converter == kCentreConverter ? gain : converterGain, mute);
    }
}

// ---- Constant answers -----------------------------------------------------------------------------

BOOLEAN CodecModelKind0::IsPinJackEnabled(ULONG pin)
{
    SettingsSnapshot settings;
    // Unreadable settings report no jack as enabled, the same answer as for a pin outside the
    // switch.
    if (!NT_SUCCESS(Settings(&settings))) {
        return FALSE;
    }
    switch (pin) {
    case kPortAPin: return (settings.Flags & kFlagsPortAJackSense) != 0;
    case kPortBPin: return (settings.Flags & kFlagsPortBJackSense) != 0;
    case kPortCPin: return (settings.Flags & kFlagsPortCJackSense) != 0;
    case kMicJackPin: return (settings.Flags2 & kFlags2MicJackSense) != 0;
    case kSpeakerPin: return (settings.Flags2 & kFlags2SpeakerJackSense) != 0;
    default: return FALSE;
    }
}

BOOLEAN CodecModelKind0::GetJackBitPosition(ULONG pin, PULONG position)
{
    return FindJackBit(kJackBits, pin, position);
}

// ---- Capture selection as the engine sees it ------------------------------------------------------

void CodecModelKind0::SelectOutput(ULONG input, ULONG restore)
{
    SelectMuxOutput(input, restore, kMuxInputCount, kMicInput);
}

// ---- Speaker mute ---------------------------------------------------------------------------------

void CodecModelKind0::SetSpeakerMute(ULONG mute)
{
    // The speaker also takes port A's gain. With mute 0 and port A's left channel stored as muted,
    // the speaker's left channel stays muted; with mute 1 both channels that have a stored level
    // are muted.
    PAGED_CODE();
    // Port A's stored mute mutes the speaker too.
    FollowStoredLevel(kPortAPin, kSpeakerPin, mute, true);
}

// ---- Ranges ---------------------------------------------------------------------------------------

// Which microphone a range belongs to: by the active microphone jack, or with retasking by what ports
// B and C and the microphone jack hold.
const MicRangeSlots& CodecModelKind0::ChooseMicRange(const SettingsSnapshot& settings, const JackView& jacks) const
{
    // Without retasking the jack view is not consulted: the function group names the active
    // microphone pin, and a pin outside the three cases means the internal microphone.
    if (!Retasking(settings)) {
        switch (m_functionGroup->FindMicInPin()) {
        case kPortBPin: return kPortBMicRange;
        case kPortCPin: return kPortCMicRange;
        case kMicJackPin: return kExternalMicRange;
        default: return kInternalMicRange;
        }
    }
    // Here port C outranks port B, the reverse of the ports-only order below. With microphones in
    // both ports this branch picks port C's range and the other picks port B's.
    if ((settings.Flags & kFlagsRetask) != 0) {
        return jacks.portCMic ? kPortCMicRange
               : jacks.portBMic ? kPortBMicRange
               : jacks.micJackPresent ? kExternalMicRange
                                      : kInternalMicRange;
    }
    // Ports only: port B outranks port C, which outranks the dedicated jacks.
    return jacks.portBMic ? kPortBMicRange
           : jacks.portCMic ? kPortCMicRange
           : jacks.micJackPresent ? kExternalMicRange
                                  : kInternalMicRange;
}

NTSTATUS CodecModelKind0::GetMicInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    ResetRange(range);
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    if (NT_SUCCESS(status)) {
        const MicRangeSlots& source = ChooseMicRange(settings, ReadJacks());
        // A range is two neighbouring slots, the minimum at micIn and the maximum right after it.
        // If the settings cannot be read, the range stays as ResetRange left it.
        range->Bounds.SignedMinimum = settings.MicInRanges[source.micIn];
        range->Bounds.SignedMaximum = settings.MicInRanges[source.micIn + 1];
    }
    return RangeResult(*range, status);
}

NTSTATUS CodecModelKind0::GetLineInputRange(KSPROPERTY_STEPPING_LONG* range)
{
    ResetRange(range);
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    if (NT_SUCCESS(status)) {
        // Port C wins when both ports hold a line in; port B's pair is also the answer when
        // neither does.
        const ULONG first = ReadJacks().portCLineIn ? kPortCLineInRange : kPortBLineInRange;
        range->Bounds.SignedMinimum = settings.LineInRanges[first];
        range->Bounds.SignedMaximum = settings.LineInRanges[first + 1];
    }
    return RangeResult(*range, status);
}

NTSTATUS CodecModelKind0::GetMicPlaybackRange(const KSPROPERTY_STEPPING_LONG* hardware, KSPROPERTY_STEPPING_LONG* range)
{
    ResetRange(range);
    SettingsSnapshot settings;
    const NTSTATUS status = Settings(&settings);
    // A settings failure is returned as it is, with the range only reset and not widened to the
    // hardware range; that fallback belongs to an unset pair in ClampPlaybackRange.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const MicRangeSlots& source = ChooseMicRange(settings, ReadJacks());
    return ClampPlaybackRange(settings.MicPlaybackRanges[source.micPlayback],
                              settings.MicPlaybackRanges[source.micPlayback + 1], *hardware, range);
}

}  // namespace qhda
