// Kind 1: what the jacks of ports A and B and the microphone pin hold, and how the capture selector
// (node 26) and the analogue playback of the inputs (mixer 23) follow them.
#include "adapter/audio_adapter.h"
#include "adapter/codec_event.h"
#include "codec/codec_function_group.h"
#include "models/codec_model_kind1.h"
#include "codec/codec_widget.h"
#include "adapter/settings_snapshot.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

using namespace kind1;

// Means "no mixer input". FollowMixerMute ignores it, and the jack handlers use it to say that no
// playback event is due.
constexpr ULONG kNoInput = 255;

// The mixer input (and capture connection) that carries an input pin; kNoInput for other nodes.
struct PinInput {
    ULONG pin;
    ULONG input;
};
constexpr PinInput kPinInputs[] = {
    { .pin = kPortAPin, .input = kMixerPortA },
    { .pin = kPortBPin, .input = kMixerPortB },
    { .pin = kMicPin, .input = kMixerMic },
    { .pin = kCdPin, .input = kMixerCd },
};
// A linear search of the four rows above. Callers must test for kNoInput before they use the
// result as an amplifier index.
constexpr ULONG MixerInputOf(ULONG pin)
{
    for (const PinInput& entry : kPinInputs) {
        if (entry.pin == pin) {
            return entry.input;
        }
    }
    return kNoInput;
}

}  // namespace

// Either flag is enough. The second one also selects a mode of its own, in which the microphone
// paths of MapInputSource, UpdateOutputRouting, ApplyAmpRequest and HandleJackEvent do not look
// for a microphone on port A.
bool CodecModelKind1::Retasking(const SettingsSnapshot& settings) const
{
    return (settings.Flags & (kFlagsRetask | kFlagsRetaskNoPortAMic)) != 0;
}

// Takes one snapshot of the three pins. The reads are independent: a failure on port A leaves its
// fields false, and port B and the microphone pin are still read.
CodecModelKind1::JackView CodecModelKind1::ReadJacks() const
{
    JackView view {};
    view.status = STATUS_SUCCESS;
    // The kind and presence variables are shared by the three reads, so their values count only
    // right after a successful call.
    auto read = [this, &view](ULONG pin, ULONG* kind, bool* present) {
        ULONG location = 0;
        ULONG isPresent = 0;
        const NTSTATUS status = m_functionGroup->GetJackInfo(pin, kind, &location, &isPresent, nullptr);
        *present = NT_SUCCESS(status) && isPresent != 0;
        if (!NT_SUCCESS(status)) {
            view.status = status;
        }
        return status;
    };
    ULONG kind = 0;
    bool present = false;
    if (NT_SUCCESS(read(kPortAPin, &kind, &present))) {
        view.portAMic = present && kind == kJackMicIn;
        view.portALineIn = present && kind == kJackLineIn;
        view.portAOutput = present && (kind == kJackSpeaker || kind == kJackHeadphone);
    }
    if (NT_SUCCESS(read(kPortBPin, &kind, &present))) {
        view.portBMic = present && kind == kJackMicIn;
        view.portBLineIn = present && kind == kJackLineIn;
        view.portBOutput = present && (kind == kJackSpeaker || kind == kJackHeadphone);
    }
    if (NT_SUCCESS(read(kMicPin, &kind, &present))) {
        // Any plug sets micPresent, whatever its kind; micPinMic also needs the plug to be a
        // microphone.
        view.micPresent = present;
        view.micPinMic = present && kind == kJackMicIn;
    }
    return view;
}

// Turns an input source into a connection number of the capture selector: 0 for the stereo mix or
// an unknown source, 1 for the microphone pin, 2 for port B, 3 for port A, 4 for the CD pin. It
// does not move the selector; SelectCapture does that.
ULONG CodecModelKind1::MapInputSource(ULONG input, ULONG remember)
{
    // What is stored is the source, not the connection, so the connection can be worked out again
    // after a jack changes. The store comes before any check, so an unknown source is remembered
    // too.
    if (remember != 0) {
        StoreInputSource(input);
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    if (input == kSourceStereoMix) {
        return 0;
    }
    if (input == kSourceCd) {
        return 4;
    }
    if (input != kSourceMic && input != kSourceLineIn) {
        return 0;
    }
    // With fixed jacks the function group names the pin and no jack is read. The CD pin gives 4
    // for the microphone but 1 for line-in.
    if (!Retasking(settings)) {
        const ULONG pin = input == kSourceMic ? m_functionGroup->FindMicInPin() : m_functionGroup->FindLineInPin();
        switch (pin) {
        case kPortAPin: return 3;
        case kPortBPin: return 2;
        case kMicPin: return 1;
        case kCdPin: return input == kSourceMic ? 4 : 1;
        default: return 1;
        }
    }
    const JackView jacks = ReadJacks();
    // Port A wins when both ports hold a line-in; with neither, the microphone pin's connection 1
    // is used.
    if (input == kSourceLineIn) {
        return jacks.portALineIn ? 3 : jacks.portBLineIn ? 2 : 1;
    }
    // Port B comes first, then any plug in the microphone pin, then connection 4. A microphone in
    // port A has no influence here.
    if ((settings.Flags & kFlagsRetaskNoPortAMic) != 0) {
        return jacks.portBMic ? 2 : jacks.micPresent ? 1 : 4;
    }
    if (jacks.portAMic) {
        return 3;
    }
    if (jacks.portBMic) {
        return 2;
    }
    // The comparison and the || bind before the ?:. With the internal microphone flag set and the
    // microphone pin empty the result is 4; with a plug in that pin, or without the flag, it is 1.
    return (settings.Flags2 & kFlags2InternalMic) == 0 || jacks.micPresent ? 1 : 4;
}

// Gives the mixer input that a render topology row currently stands for, found through the row's
// role and the present jacks. Map 1, a row past the end and a map not yet set all give 0, the same
// value as a role without a route.
ULONG CodecModelKind1::GetRouteState(ULONG map, ULONG row)
{
    if (map == 1 || row >= m_renderNodeCount || m_renderNodeMap == nullptr) {
        return 0;
    }
    SettingsSnapshot settings;
    (void)Settings(&settings);
    switch (m_renderNodeMap[row].Role) {
    case kRoleMicPlaybackVolume:
    case kRoleMicPlaybackMute: {
        const JackView jacks = ReadJacks();
        if (jacks.portAMic) {
            return kMixerPortA;
        }
        if (jacks.portBMic) {
            return kMixerPortB;
        }
        return (settings.Flags2 & kFlags2InternalMic) == 0 || jacks.micPresent ? kMixerMic : kMixerCd;
    }
    case kRoleLineInVolume:
    case kRoleLineInMute: {
        const JackView jacks = ReadJacks();
        return jacks.portALineIn ? kMixerPortA : jacks.portBLineIn ? kMixerPortB : kMixerMic;
    }
    case 6:
    case 7: return kMixerCd;
    default: return 0;
    }
}

BOOLEAN CodecModelKind1::IsLineInUnplugged()
{
    // A jack that cannot be read counts as unplugged. Only the two ports are looked at, so a
    // line-in plug in the microphone pin does not change the answer.
    const JackView jacks = ReadJacks();
    return jacks.portALineIn || jacks.portBLineIn ? FALSE : TRUE;
}

NTSTATUS CodecModelKind1::GetNodeChannelPair(ULONG node, PULONG pair)
{
    *pair = 15;
    // The value 15 set above stays in place on each path that does not assign 0. Other nodes
    // return it together with STATUS_SUCCESS, so a caller has to check the value as well as the
    // status.
    switch (node) {
    case kSpeakerPin: {
        // The speaker is the active output only while neither port holds a speaker or headphone.
        const JackView jacks = ReadJacks();
        // An unreadable port counts as empty in ReadJacks, so the speaker then keeps its pair.
        if (jacks.portAOutput || jacks.portBOutput) {
            return STATUS_UNSUCCESSFUL;
        }
        *pair = 0;
        return STATUS_SUCCESS;
    }
    case kPortAPin:
    case kPortBPin: {
        ULONG kind = 0;
        ULONG location = 0;
        ULONG present = 0;
        const NTSTATUS status = m_functionGroup->GetJackInfo(node, &kind, &location, &present, nullptr);
        // Unlike the speaker case, a failed read is passed on to the caller, since this port's own
        // state is what was asked for.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (present == 0 || (kind != kJackSpeaker && kind != kJackHeadphone)) {
            return STATUS_UNSUCCESSFUL;
        }
        *pair = 0;
        return STATUS_SUCCESS;
    }
    case kOutputConverter: *pair = 0; return STATUS_SUCCESS;
    default: return STATUS_SUCCESS;
    }
}

// ---- Mixer routing --------------------------------------------------------------------------------

void CodecModelKind1::FollowMixerMute(ULONG side, ULONG input, ULONG mute)
{
    // Lets callers pass kNoInput when there is nothing left to follow, and supplies the mixer node
    // to the base class version.
    if (input != kNoInput) {
        CodecModelBasic::FollowMixerMute(kMixerNode, side, input, mute);
    }
}

// Makes the mixer inputs that match a role follow a mute change. The pending change is taken under
// the lock; the jack reads and mixer updates come after its release. Without retasking, the input
// passed in is the one that follows.
void CodecModelKind1::UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role)
{
    SettingsSnapshot settings;
    (void)Settings(&settings);
    {
        // The lock covers only the pending word.
        RoutingGuard guard(*this);
        CodecWidget* mixer = nullptr;
        // The mixer pointer is not used afterwards; the lookup only guards the step. Because it
        // stands first in the ||, a failed lookup leaves the pending change untaken.
        if (!NT_SUCCESS(Widget(kMixerNode, &mixer)) || !TakePendingChange(role, side, mute)) {
            return;
        }
    }

    ULONG next = input;
    if (Retasking(settings)) {
        const JackView jacks = ReadJacks();
        // Each port that holds a microphone follows the mute, and the default input follows only
        // when no jack supplies one. With microphones in both ports, inputs 3 and 2 are updated,
        // next becomes kNoInput and the final call does nothing.
        if (role == kRoleMicPlaybackMute && (settings.Flags & kFlagsRetaskNoPortAMic) == 0) {
            if (jacks.portAMic) {
                FollowMixerMute(side, kMixerPortA, mute);
            }
            if (jacks.portBMic) {
                FollowMixerMute(side, kMixerPortB, mute);
            }
            // With an internal microphone, the CD input is the default and the microphone pin is
            // treated as one more jack. Without one, the microphone pin is itself the default.
            if ((settings.Flags2 & kFlags2InternalMic) != 0) {
                if (jacks.micPresent) {
                    FollowMixerMute(side, kMixerMic, mute);
                }
                next = jacks.portAMic || jacks.portBMic || jacks.micPresent ? kNoInput : kMixerCd;
            } else {
                next = jacks.portAMic || jacks.portBMic ? kNoInput : kMixerMic;
            }
        } else if (role == kRoleLineInMute) {
            // The input passed in is not used for this role. Port A is handled here and port B
            // through next, so both follow when both hold a line-in.
            if (jacks.portALineIn) {
                FollowMixerMute(side, kMixerPortA, mute);
            }
            next = jacks.portBLineIn ? kMixerPortB : kNoInput;
        }
    }
    FollowMixerMute(side, next, mute);
}

NTSTATUS CodecModelKind1::ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain,
                                          ULONG mute, ULONG role)
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // With fixed jacks the index in the request is already the right mixer input, so one write is
    // enough. Roles other than the two playback volumes succeed without a write.
    if (!Retasking(settings)) {
        if (role == kRoleMicPlaybackVolume || role == kRoleLineInVolume) {
            return WriteAmp(node, direction, side, index, gain, mute);
        }
        return STATUS_SUCCESS;
    }
    const JackView jacks = ReadJacks();
    if (role == kRoleMicPlaybackVolume) {
        // In this mode the request keeps its own index. UpdateOutputRouting leaves that index
        // unchanged as well, so the amplifier write and the routing concern the same input.
        if ((settings.Flags & kFlagsRetaskNoPortAMic) != 0) {
            const NTSTATUS status = WriteAmp(node, direction, side, index, gain, mute);
            UpdateOutputRouting(side, index, mute, kRoleMicPlaybackMute);
            return status;
        }
        const bool internalMic = (settings.Flags2 & kFlags2InternalMic) != 0;
        // One volume request fans out to each jack that holds a microphone. The results of these
        // writes are dropped; the status returned is that of the default input's write below.
        if (jacks.portAMic) {
            (void)WriteAmp(node, direction, side, kMixerPortA, gain, mute);
        }
        if (jacks.portBMic) {
            (void)WriteAmp(node, direction, side, kMixerPortB, gain, mute);
        }
        if (internalMic && jacks.micPresent) {
            (void)WriteAmp(node, direction, side, kMixerMic, gain, mute);
        }
        // The default input stays silent while any jack holds a microphone.
        const ULONG fallback = internalMic ? kMixerCd : kMixerMic;
        // Example: a microphone in port A, no internal microphone and mute 0 give input 3 the new
        // gain with mute 0, while the microphone pin's input gets the same gain with mute 1.
        const bool anyMic = jacks.portAMic || jacks.portBMic || (internalMic && jacks.micPresent);
        const NTSTATUS status = WriteAmp(node, direction, side, fallback, gain, anyMic ? 1 : mute);
        // The caller's mute is passed on, not the forced one. That does not open the default
        // input, because UpdateOutputRouting sees the same jacks and drops it while one holds a
        // microphone.
        UpdateOutputRouting(side, fallback, mute, kRoleMicPlaybackMute);
        return status;
    }
    if (role == kRoleLineInVolume) {
        // If neither port holds a line-in, nothing is written and the outcome of the jack reads is
        // returned. If both do, the result of port B's write is returned.
        NTSTATUS status = jacks.status;
        if (jacks.portALineIn) {
            UpdateOutputRouting(side, kMixerPortA, mute, kRoleLineInMute);
            status = WriteAmp(node, direction, side, kMixerPortA, gain, mute);
        }
        if (jacks.portBLineIn) {
            UpdateOutputRouting(side, kMixerPortB, mute, kRoleLineInMute);
            status = WriteAmp(node, direction, side, kMixerPortB, gain, mute);
        }
        return status;
    }
    return jacks.status;
}

// ---- Jack events ----------------------------------------------------------------------------------

// One playback event of mixer input `input` per channel; `forceMute` sets the mute, otherwise the event
// carries what the stored value of the role's node says.
NTSTATUS CodecModelKind1::BroadcastPlayback(ULONG input, ULONG role, bool forceMute)
{
    CodecWidget* mixer = nullptr;
    if (!NT_SUCCESS(Widget(kMixerNode, &mixer))) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // A channel whose event cannot be filled is skipped and the other is still sent. The status
    // returned is that of the last channel.
    for (LONG channel = 0; channel < 2; ++channel) {
        CodecEvent event {};
        event.Type = role;
        event.Channel = channel;
        status = m_adapter->FillGainEvent(&event, mixer, role);
        if (!NT_SUCCESS(status)) {
            continue;
        }
        // Set after FillGainEvent, so that the event names the wanted input whatever index the
        // fill may have left there.
        event.AmpIndex = input;
        if (forceMute) {
            event.Mute = 1;
        }
        status = m_adapter->BroadcastCodecEvent(&event);
    }
    return status;
}

NTSTATUS CodecModelKind1::BroadcastSelection()
{
    CodecEvent event {};
    event.RequestFlag = 1;                  // the capture endpoint applies its selected input again
    return m_adapter->BroadcastWidgetEvent(&event);
}

NTSTATUS CodecModelKind1::SelectCapture(ULONG connection)
{
    CodecWidget* selector = nullptr;
    NTSTATUS status = Widget(kCaptureConverter, &selector);
    return NT_SUCCESS(status) ? selector->SelectConnection(connection) : status;
}

// Moves the selector only if it still stands on the connection being given up. Pulling a plug from
// port B (2) while port A (3) is being captured leaves 3 selected and counts as success.
NTSTATUS CodecModelKind1::SwitchCapture(ULONG from, ULONG to)
{
    CodecWidget* selector = nullptr;
    ULONG current = 0;
    if (!NT_SUCCESS(Widget(kCaptureConverter, &selector)) || !NT_SUCCESS(selector->GetConnectionSelect(&current))) {
        return STATUS_UNSUCCESSFUL;
    }
    return current == from ? selector->SelectConnection(to) : STATUS_SUCCESS;
}

// Works out the connection of a source again after a jack change, but only if that source is the
// one being captured. The source is not stored again, as it has not changed. The selector's result
// is dropped; the broadcast's is returned.
NTSTATUS CodecModelKind1::Reselect(ULONG source)
{
    // The word is read under its lock; the selector and the broadcast run after it is released.
    if (CurrentInputSource() != source) {
        return STATUS_SUCCESS;
    }
    (void)SelectCapture(MapInputSource(source, 0));
    return BroadcastSelection();
}

// Silences one mixer input on both sides. Gain and mute go out in one write, so the requested gain
// is read first and sent back with the mute set. If the left write fails, the right side is
// skipped and that failure is returned.
NTSTATUS CodecModelKind1::MuteMixerInput(ULONG input)
{
    CodecWidget* mixer = nullptr;
    NTSTATUS status = Widget(kMixerNode, &mixer);
    for (ULONG side : { kAmpSideLeft, kAmpSideRight }) {
        ULONG gain = 0;
        ULONG mute = 0;
        if (NT_SUCCESS(status)) {
            (void)mixer->GetRequestedAmpGain(kAmpDirInput, side, input, &gain, &mute);
            status = WriteAmp(kMixerNode, kAmpDirInput, side, input, gain, 1);
        }
    }
    return status;
}

// Serves fixed jacks only: it sends playback events that open or mute the input of the changed
// jack. With retasking it does nothing more than return the status of the settings read, because
// HandleJackEvent then does this work.
NTSTATUS CodecModelKind1::OnInputJackChange(ULONG pin, ULONG deviceKind)
{
    PAGED_CODE();
    SettingsSnapshot settings;
    NTSTATUS status = Settings(&settings);
    if (Retasking(settings)) {
        return status;
    }
    ULONG source = 0;
    ULONG role = 0;
    ULONG input = kNoInput;
    if (deviceKind == kJackMicIn) {
        source = kSourceMic;
        role = kRoleMicPlaybackMute;
        input = MixerInputOf(pin);
    } else if (deviceKind == kJackLineIn) {
        source = kSourceLineIn;
        role = kRoleLineInMute;
        // A line-in counts only on ports A and B, whereas a microphone is accepted on any of the
        // four pins in the table.
        input = pin == kPortAPin || pin == kPortBPin ? MixerInputOf(pin) : kNoInput;
    }
    if (input == kNoInput) {
        return STATUS_SUCCESS;
    }
    // The playback of the jack's input is muted unless it is the connection the selector uses now.
    const ULONG current = MapInputSource(source, 0);
    CodecWidget* mixer = nullptr;
    if (!NT_SUCCESS(Widget(kMixerNode, &mixer))) {
        return STATUS_UNSUCCESSFUL;
    }
    for (LONG channel = 0; channel < 2; ++channel) {
        CodecEvent event {};
        event.Type = role;
        event.Channel = channel;
        status = m_adapter->FillGainEvent(&event, mixer, role);
        if (!NT_SUCCESS(status)) {
            continue;
        }
        event.AmpIndex = input;
        // Mixer inputs and capture connections share their numbers, so the two can be compared
        // directly. For a microphone on port B (2), a current connection of 3 mutes its playback,
        // and a current connection of 2 opens it.
        event.Mute = input != current ? 1 : 0;
        status = m_adapter->BroadcastCodecEvent(&event);
    }
    return status;
}

// With fixed jacks this only applies the current source again. With retasking, a new plug silences
// competing inputs and takes over capture if its source is the selected one. A removal moves the
// selector off the vacated connection and mutes that mixer input. The microphone has two sets of
// rules, depending on whether port A may hold one.
NTSTATUS CodecModelKind1::HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG)
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    if (!Retasking(settings)) {
        if (deviceKind == kJackLineIn) {
            return Reselect(kSourceLineIn);
        }
        if (deviceKind == kJackMicIn) {
            return Reselect(kSourceMic);
        }
        return STATUS_SUCCESS;
    }

    const bool internalMic = (settings.Flags2 & kFlags2InternalMic) != 0;
    const JackView jacks = ReadJacks();
    // Stays kNoInput on the paths that need no closing playback event.
    ULONG active = kNoInput;
    ULONG role = kRoleMicPlaybackMute;
    NTSTATUS status = STATUS_SUCCESS;

    if (deviceKind == kJackLineIn) {
        role = kRoleLineInMute;
        const ULONG input = pin == kPortAPin ? kMixerPortA : pin == kPortBPin ? kMixerPortB : kMixerMic;
        if (enabled != 0) {
            // Only one line-in is heard at a time. If port B is plugged while port A already holds
            // a line-in, port A's input is muted here and port B's is opened by the closing event.
            if (jacks.portALineIn && pin != kPortAPin) {
                status = BroadcastPlayback(kMixerPortA, role, true);
            }
            if (jacks.portBLineIn && pin != kPortBPin) {
                status = BroadcastPlayback(kMixerPortB, role, true);
            }
            // The selector moves only while line-in is the chosen source, so plugging in a line
            // does not interrupt a microphone recording. The playback event below is sent either
            // way.
            if (CurrentInputSource() == kSourceLineIn) {
                (void)SelectCapture(input);
            }
            active = input;
        } else if (pin == kPortAPin || pin == kPortBPin) {
            (void)SwitchCapture(input, 1);
            // By now the selector has gone back to connection 1 if it stood on this port. Removing
            // a line-in from any other pin changes nothing.
            status = MuteMixerInput(input);
        }
    } else if (deviceKind == kJackMicIn && (settings.Flags & kFlagsRetaskNoPortAMic) != 0) {
        // Port B ranks above the microphone pin, and the CD input comes last, in the same order as
        // in MapInputSource.
        if (enabled != 0) {
            if (pin == kMicPin && jacks.portBMic) {
                return STATUS_SUCCESS;            // the port B microphone keeps the selection
            }
            if (internalMic) {
                status = BroadcastPlayback(kMixerCd, role, true);
            }
            if (pin == kPortBPin) {
                status = BroadcastPlayback(kMixerMic, role, true);
            }
            // With the microphone selected, Reselect moves the selector and has the capture
            // endpoint apply its input again. Otherwise capture is left alone and only the
            // playback of the new input is announced.
            if (CurrentInputSource() == kSourceMic) {
                status = Reselect(kSourceMic);
            } else {
                active = pin == kPortBPin ? kMixerPortB : pin == kMicPin ? kMixerMic : kMixerCd;
            }
        } else {
            if (pin == kMicPin) {
                // Port B outranks this pin, so its microphone keeps selection and playback, and
                // the removal needs no action.
                if (jacks.portBMic) {
                    return STATUS_SUCCESS;
                }
                (void)SwitchCapture(1, 4);
                (void)MuteMixerInput(kMixerMic);
            } else if (pin == kPortBPin) {
                // Capture falls back to the microphone pin only if that holds a present
                // microphone; a plug of another kind there leads to connection 4.
                const ULONG fallback = jacks.micPinMic ? 1 : 4;
                (void)SwitchCapture(2, fallback);
                (void)MuteMixerInput(kMixerPortB);
            }
            // Sent after the selector and the mute have been changed, so that the capture endpoint
            // applies its input to the new state.
            status = BroadcastSelection();
        }
    } else if (deviceKind == kJackMicIn) {
        // Used both as a mixer input and as a selector connection, which works because the two
        // share their numbering.
        const ULONG fallback = internalMic ? kMixerCd : kMixerMic;
        if (enabled != 0) {
            // The default input is silenced when a jack takes over. The exception is a plug in the
            // microphone pin without an internal microphone: that pin is then the default itself,
            // and must not be muted.
            if (pin != kMicPin || internalMic) {
                status = BroadcastPlayback(fallback, role, true);
            }
            // The newest microphone is the one played back: a microphone already in the other port
            // is muted, while the pin that raised the event is left out.
            if (jacks.portAMic && pin != kPortAPin) {
                status = BroadcastPlayback(kMixerPortA, role, true);
            }
            if (jacks.portBMic && pin != kPortBPin) {
                status = BroadcastPlayback(kMixerPortB, role, true);
            }
            if (CurrentInputSource() == kSourceMic) {
                status = Reselect(kSourceMic);
            } else {
                active = pin == kPortAPin || pin == kPortBPin || (pin == kCdPin && internalMic) ? MixerInputOf(pin)
                                                                                                : kMixerMic;
            }
        } else {
            // Each branch gives up the connection of its own pin. Without an internal microphone,
            // pulling port A's plug while the selector stands at 3 moves it to 1 and then mutes
            // input 3. The microphone pin needs a branch only when it is not the default.
            if (pin == kPortAPin) {
                (void)SwitchCapture(kMixerPortA, fallback);
                (void)MuteMixerInput(kMixerPortA);
            } else if (pin == kPortBPin) {
                (void)SwitchCapture(kMixerPortB, fallback);
                (void)MuteMixerInput(kMixerPortB);
            } else if (pin == kMicPin && internalMic) {
                (void)SwitchCapture(kMixerMic, fallback);
                (void)MuteMixerInput(kMixerMic);
            }
            status = BroadcastSelection();
        }
    } else {
        return STATUS_SUCCESS;
    }

    // Comes after the competing inputs have been muted. The event carries the stored mute, so an
    // input the user has muted stays muted when plugged in. Its result replaces the status of the
    // earlier steps.
    if (active != kNoInput) {
        status = BroadcastPlayback(active, role, false);
    }
    return status;
}

}  // namespace qhda
