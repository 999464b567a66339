// Kind 0: what ports B and C and the microphone jack hold, how the output pins, the converters' channel
// ids, node 30's options and the selectors 26 and 27 follow them, and how mixer 25's playback inputs are
// held muted while a jack change settles.
#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "kernel/wdm.h"
#include "models/codec_model_kind0.h"

namespace qhda {
namespace {

using namespace kind0;

constexpr ULONG kUpdateAll = 255;           // input and role of a jack change or the debounce timer
constexpr ULONG kSpeakerOnMixer = 2;        // a speaker at this location plays the mixer
constexpr ULONG kMixerEventType = 2;

bool IsOutputKind(ULONG kind) { return kind == kJackSpeaker || kind == kJackHeadphone; }
bool IsInputKind(ULONG kind) { return kind == kJackLineIn || kind == kJackMicIn; }

// A null result means the pin has no row in kOutputRoutes. RouteOutput turns that into
// STATUS_UNSUCCESSFUL before it touches a selector.
const OutputRoute* RouteOf(ULONG pin)
{
    for (const OutputRoute& route : kOutputRoutes) {
        if (route.pin == pin) {
            return &route;
        }
    }
    return nullptr;
}

// The pin a converter plays through, for its channel pair.
ULONG PinOfConverter(ULONG node)
{
    switch (node) {
    case kFrontConverter: return kPortAPin;
    case kCentreConverter: return kPortBPin;
    case kRearConverter: return kPortCPin;
    // A node that is not one of the three converters is taken to be a pin already, so
    // GetNodeChannelPair accepts either: 16 becomes 19, while 29 stays 29.
    default: return node;
    }
}

}  // namespace

// Either flag turns retasking on. RetaskMicrophone then tests kFlagsRetask alone to tell the two
// modes apart.
bool CodecModelKind0::Retasking(const SettingsSnapshot& settings) const
{
    return (settings.Flags & (kFlagsRetask | kFlagsRetaskPortsOnly)) != 0;
}

// Queries the three jacks afresh on each call. A failed query does not stop the others: its jack
// reads as absent, and status keeps the last failure even if a later query succeeds.
CodecModelKind0::JackView CodecModelKind0::ReadJacks() const
{
    JackView view {};
    view.status = STATUS_SUCCESS;
    auto read = [this, &view](ULONG pin, ULONG* kind) {
        ULONG location = 0;
        ULONG present = 0;
        const NTSTATUS status = m_functionGroup->GetJackInfo(pin, kind, &location, &present, nullptr);
        if (!NT_SUCCESS(status)) {
            view.status = status;
            return false;
        }
        return present != 0;
    };
    ULONG kind = 0;
    // One kind variable serves all three queries, so it is read only inside the branch where the
    // jack was found present.
    if (read(kPortBPin, &kind)) {
        view.portBMic = kind == kJackMicIn;
        view.portBLineIn = kind == kJackLineIn;
    }
    if (read(kPortCPin, &kind)) {
        view.portCPresent = true;
        view.portCMic = kind == kJackMicIn;
        view.portCLineIn = kind == kJackLineIn;
    }
    // Presence alone counts for the dedicated microphone jack; the kind reported for it is not
    // looked at.
    view.micJackPresent = read(kMicJackPin, &kind);
    return view;
}

bool CodecModelKind0::LineInOnPortC(const JackView& jacks) const
{
    // Port B wins when both ports hold a line-in, so port C counts only if port B holds none.
    return !jacks.portBLineIn && jacks.portCPresent && jacks.portCLineIn;
}

ULONG CodecModelKind0::MapInputSource(ULONG input, ULONG remember)
{
    // The input is stored before it is mapped, so the remembered choice stays "line in" and can be
    // mapped again after the jack has moved to the other port.
    if (remember != 0) {
        StoreInputSource(input);
    }
    if (input != kLineInInput) {
        return input;
    }
    // Line in is input 3 while it sits on port C and input 2 otherwise, which also covers the case
    // where neither port holds a line-in.
    return LineInOnPortC(ReadJacks()) ? kLineInInput : kLineInInput - 1;
}

// Map 0 is the render map and map 1 the capture map. An absent map, a row past its end or a role
// without a case gives 0.
ULONG CodecModelKind0::GetRouteState(ULONG map, ULONG row)
{
    if (map == 0) {
        if (m_renderNodeMap == nullptr || row >= m_renderNodeCount) {
            return 0;
        }
        switch (m_renderNodeMap[row].Role) {
        case 2:
        case 3: return 2;
        case 4:
        case 5: return 1;
        case 6:
        case 7: return 3;
        default: return 0;
        }
    }
    if (map != 1 || m_captureNodeMap == nullptr || row >= m_captureNodeCount) {
        return 0;
    }
    switch (m_captureNodeMap[row].Role) {
    case 2: return 1;
    // Line in shares answer 1 with role 2 unless it sits on port C, the same split that
    // MapInputSource makes between inputs 2 and 3.
    case 3: return LineInOnPortC(ReadJacks()) ? 2 : 1;
    case 4: return 3;
    case 5: return 4;
    default: return 0;
    }
}

NTSTATUS CodecModelKind0::GetNodeChannelPair(ULONG node, PULONG pair)
{
    // Accepts a converter or a pin. For a present jack that is neither headphone nor speaker,
    // *pair is left as it was, so the caller sets it beforehand, as RouteOutput does.
    const ULONG pin = PinOfConverter(node);
    ULONG kind = 0;
    ULONG location = 0;
    ULONG present = 0;
    const NTSTATUS status = m_functionGroup != nullptr
                                ? m_functionGroup->GetJackInfo(pin, &kind, &location, &present, nullptr)
                                : STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status) || present == 0) {
        *pair = 0;
        // The speaker pin reports success with pair 0 even when its jack query fails; other pins
        // pass the query's status on.
        return pin == kSpeakerPin ? STATUS_SUCCESS : status;
    }
    // A headphone takes pair 0. A speaker at location 1 takes pair 2 with six channels and pair 1
    // with four, one at location 5 takes pair 1, and other locations take pair 0.
    if (kind == kJackHeadphone) {
        *pair = 0;
    } else if (kind == kJackSpeaker) {
        *pair = location == 1 ? (SixChannel() ? 2 : 1) : location == 5 ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

// ---- Mixer routing --------------------------------------------------------------------------------

void CodecModelKind0::HoldMixerInputs(ULONG mute)
{
    CodecWidget* mixer = nullptr;
    // Leaving here keeps the hold bit unchanged, so m_pendingRouting does not claim a hold that
    // was not written.
    if (!NT_SUCCESS(Widget(kMixerNode, &mixer))) {
        return;
    }
    // Input 2 is compared with what was asked of it, input 1 with what the codec now has.
    auto current = [mixer](ULONG input, ULONG side, ULONG* gain, ULONG* muted) {
        return input == kMixerMic ? mixer->GetRequestedAmpGain(kAmpDirInput, side, input, gain, muted)
                                  : mixer->GetAppliedAmpGain(kAmpDirInput, side, input, gain, muted);
    };
    struct Held {
        ULONG input;
        ULONG side;
        ULONG roleBit;       // a role that keeps the input muted after the change
    };
    constexpr Held kHeld[] = {
        { kMixerMic, kAmpSideLeft, PendingBit(kRoleMicPlaybackMute, 1) },
        { kMixerMic, kAmpSideRight, PendingBit(kRoleMicPlaybackMute, 2) },
        { kMixerLineIn, kAmpSideLeft, PendingBit(kRoleLineInMute, 1) },
        { kMixerLineIn, kAmpSideRight, PendingBit(kRoleLineInMute, 2) },
    };
    // kRoutingHold makes the call idempotent: a second hold, or a release without a hold, returns
    // before any amplifier is written.
    if (mute != 0) {
        if ((m_pendingRouting & kRoutingHold) != 0) {
            return;
        }
        m_pendingRouting |= kRoutingHold;
    } else {
        if ((m_pendingRouting & kRoutingHold) == 0) {
            return;
        }
        m_pendingRouting &= ~kRoutingHold;
    }
    for (const Held& held : kHeld) {
        // On release, an input and side whose own mute role is still pending stays muted. Without
        // this test, ending the temporary hold would undo a mute that was asked for separately.
        if (mute == 0 && (m_pendingRouting & held.roleBit) != 0) {
            continue;
        }
        ULONG gain = 0;
        ULONG muted = 0;
        // The gain just read is written back, so only the mute changes. A side already in the
        // wanted state, or one whose gain can't be read, is skipped.
        if (NT_SUCCESS(current(held.input, held.side, &gain, &muted)) && (muted != 0) != (mute != 0)) {
            (void)WriteAmp(kMixerNode, kAmpDirInput, held.side, held.input, gain, mute);
        }
    }
}

void CodecModelKind0::UpdateOutputRouting(ULONG side, ULONG input, ULONG mute, ULONG role)
{
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // With both input and role at 255 the call means "hold or release the mixer inputs"; side is
    // ignored and mute says which. Other calls carry a mute change for one input and side.
    if (input == kUpdateAll && role == kUpdateAll) {
        if ((settings.Flags & kFlagsNoInputHold) == 0) {
            // The writes only queue, so they may go out under the lock.
            RoutingGuard guard(*this);
            HoldMixerInputs(mute);
        }
        return;
    }
    if (role != kRoleMicPlaybackMute && role != kRoleLineInMute) {
        return;
    }
    {
        // The guard covers only the bookkeeping in TakePendingChange. Its block ends before
        // FollowMixerMute runs, so that call is made with the guard released.
        RoutingGuard guard(*this);
        if (!TakePendingChange(role, side, mute)) {
            return;
        }
    }
    FollowMixerMute(kMixerNode, side, input, mute);
}

NTSTATUS CodecModelKind0::ApplyAmpRequest(ULONG node, ULONG direction, ULONG side, ULONG index, ULONG gain,
                                          ULONG mute, ULONG role)
{
    PAGED_CODE();
    CodecWidget* widget = nullptr;
    // The widget itself is not used further down; the lookup rejects an unknown node before the
    // routing state is changed.
    const NTSTATUS status = Widget(node, &widget);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A volume request also carries a mute, so the two playback volume roles are passed on as
    // their mute roles. The routing is updated first and the amplifier write follows for every
    // role.
    if (role == kRoleMicPlaybackVolume) {
        UpdateOutputRouting(side, index, mute, kRoleMicPlaybackMute);
    } else if (role == kRoleLineInVolume) {
        UpdateOutputRouting(side, index, mute, kRoleLineInMute);
    }
    return WriteAmp(node, direction, side, index, gain, mute);
}

// ---- Jack events ----------------------------------------------------------------------------------

NTSTATUS CodecModelKind0::BroadcastSelection(ULONG type, ULONG node)
{
    // Type 0 sets just the request flag and ignores node; other types send the type and node and
    // leave the flag clear.
    CodecEvent event {};
    if (type == 0) {
        event.RequestFlag = 1;              // the capture endpoint applies its selected input again
    } else {
        event.Type = type;
        event.NodeId = node;
    }
    return m_adapter->BroadcastWidgetEvent(&event);
}

// The output pin plays the mixer (a headphone, a speaker at location 2, pin 20 without converter 31) or
// its converter; then every converter's channel id follows its pin's channel pair.
NTSTATUS CodecModelKind0::RouteOutput(ULONG pin, ULONG deviceKind, ULONG location)
{
    const OutputRoute* route = RouteOf(pin);
    if (route == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // On the four-channel variant port B has no converter of its own, so pin 20 plays mixer 25
    // whatever the device or location.
    const bool mixer = deviceKind == kJackHeadphone || location == kSpeakerOnMixer ||
                       (route->converter == kCentreConverter && !SixChannel());
    NTSTATUS status = SelectSource(pin, mixer ? kMixerNode : route->converter);
    // All converters are refreshed, not just the one behind this pin, because each pair is worked
    // out from the jack now at that converter's pin.
    for (ULONG converter : Converters()) {
        CodecWidget* widget = nullptr;
        ULONG pair = 0;
        if (NT_SUCCESS(GetNodeChannelPair(converter, &pair)) && NT_SUCCESS(Widget(converter, &widget))) {
            // The channel id is the first channel of the pair: pair 0 gives 0, pair 1 gives 2 and
            // pair 2 gives 4.
            status = widget->SetChannelId(2 * pair);
        }
    }
    return status;
}

NTSTATUS CodecModelKind0::RetaskMicrophone(ULONG pin, const SettingsSnapshot& settings, ULONG enabled,
                                           const JackView& jacks)
{
    CodecWidget* selector = nullptr;
    if (!NT_SUCCESS(Widget(kMicSelector, &selector))) {
        return STATUS_UNSUCCESSFUL;
    }
    // The dedicated jack has no opposite port, so 0 stands for "leave the line-in selector alone".
    const ULONG otherPort = pin == kPortBPin ? ULONG(kPortCPin) : pin == kPortCPin ? ULONG(kPortBPin) : 0;
    bool changed = true;
    // With kFlagsRetask, a newly enabled port C microphone takes the selection at once, port B
    // gives way to port C, and the dedicated jack gives way to both ports. Taking a port also
    // points selector 27 at the other port.
    if ((settings.Flags & kFlagsRetask) != 0 && enabled != 0) {
        // A microphone already in a port keeps the selection against port B and the dedicated jack.
        if ((pin == kPortBPin && jacks.portCMic) || (pin == kMicJackPin && (jacks.portBMic || jacks.portCMic))) {
            // The selectors stay as they are, so the capture endpoint is not asked to apply its
            // input again; the mixer event below still goes out.
            changed = false;
        } else {
            (void)SelectSource(kMicSelector, pin);
            if (otherPort != 0) {
                (void)SelectSource(kLineInSelector, otherPort);
            }
        }
    } else if ((settings.Flags & kFlagsRetask) != 0) {
        // When port C's microphone goes, one still in port B takes over and port C becomes the
        // line-in source. With none left in the ports, selector 26 falls back to the dedicated
        // jack. Removing port B's microphone while port C holds one moves nothing.
        if (pin == kPortCPin && jacks.portBMic) {
            (void)SelectSource(kMicSelector, kPortBPin);
            (void)SelectSource(kLineInSelector, kPortCPin);
        } else if (pin == kPortCPin || (pin == kPortBPin && !jacks.portCMic)) {
            (void)SelectSource(kMicSelector, kMicJackPin);
        }
    } else if (enabled != 0) {
        (void)SelectSource(kMicSelector, pin);
        // With only kFlagsRetaskPortsOnly set there is no precedence: the microphone enabled last
        // is selected, and any removal returns to the dedicated jack.
        if (otherPort != 0) {
            (void)SelectSource(kLineInSelector, otherPort);
        }
    } else {
        (void)SelectSource(kMicSelector, kMicJackPin);
    }
    if (changed) {
        (void)BroadcastSelection(0, 0);
    }
    return BroadcastSelection(kMixerEventType, kMixerNode);
}

// Without retasking the selectors follow the active line-in and microphone jacks of the jack rules.
NTSTATUS CodecModelKind0::FollowActiveJacks(ULONG deviceKind)
{
    CodecWidget* widget = nullptr;
    if (deviceKind == kJackLineIn) {
        // Both nodes must exist before anything is switched. The second lookup replaces the first
        // pointer, which is why the converter is fetched again further down.
        if (!NT_SUCCESS(Widget(kCaptureConverter, &widget)) || !NT_SUCCESS(Widget(kLineInSelector, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        const ULONG jack = m_functionGroup->FindLineInPin();
        if (jack == 0) {
            return STATUS_SUCCESS;
        }
        NTSTATUS status = SelectSource(kLineInSelector, jack);
        // Converter 18 is touched only while line in is the selected capture source; otherwise the
        // selector change is enough and the user's current source stays.
        if (CurrentInputSource() != kLineInInput) {
            return status;
        }
        if (jack == kPortBPin || jack == kPortCPin) {
            (void)Widget(kCaptureConverter, &widget);
            // Connection 1 is port B and 2 is port C. These match the capture codes of inputs 2
            // and 3, which MapInputSource returns for the same two cases.
            status = widget->SelectConnection(jack == kPortBPin ? 1 : 2);
        }
        return BroadcastSelection(0, 0);
    }
    if (deviceKind == kJackMicIn) {
        if (!NT_SUCCESS(Widget(kMicSelector, &widget)) || !NT_SUCCESS(Widget(kLineInSelector, &widget))) {
            return STATUS_UNSUCCESSFUL;
        }
        const ULONG jack = m_functionGroup->FindMicInPin();
        if (jack == 0) {
            return STATUS_SUCCESS;
        }
        (void)SelectSource(kMicSelector, jack);
        // The port without the microphone becomes the line-in source. A microphone on another pin
        // leaves selector 27 alone.
        if (jack == kPortBPin || jack == kPortCPin) {
            (void)SelectSource(kLineInSelector, jack == kPortBPin ? kPortCPin : kPortBPin);
        }
        return BroadcastSelection(0, 0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind0::HandleJackEvent(ULONG pin, ULONG deviceKind, ULONG enabled, ULONG location)
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    NTSTATUS status = STATUS_SUCCESS;

    // Node 30's options follow what ports B and C hold.
    if (pin == kPortBPin || pin == kPortCPin) {
        const bool portB = pin == kPortBPin;
        // Options 1 and 2 mark port B or C as an output, options 3 and 4 as an input. A line-in
        // put into port B sets option 3 and clears option 1; removing it clears option 3. Removing
        // an output device changes no option.
        if (enabled != 0 && IsOutputKind(deviceKind)) {
            status = SetProcessingOption(portB ? 1 : 2, 1);
        } else if (enabled != 0 && IsInputKind(deviceKind)) {
            (void)SetProcessingOption(portB ? 3 : 4, 1);
            status = SetProcessingOption(portB ? 1 : 2, 0);
        } else if (IsInputKind(deviceKind)) {
            status = SetProcessingOption(portB ? 3 : 4, 0);
        }
    }

    // Output devices end here, so the input selectors below are not moved by them. A removed
    // output device needs no routing.
    if (IsOutputKind(deviceKind)) {
        return enabled != 0 ? RouteOutput(pin, deviceKind, location) : status;
    }
    if (!Retasking(settings)) {
        // The enabled state is not passed on, since FollowActiveJacks asks the function group
        // which jack is active now.
        return FollowActiveJacks(deviceKind);
    }
    if (deviceKind == kJackLineIn) {
        CodecWidget* selector = nullptr;
        if (!NT_SUCCESS(Widget(kLineInSelector, &selector))) {
            return STATUS_UNSUCCESSFUL;
        }
        // Removing the line-in puts selector 27 back on its connection 0 instead of searching for
        // another jack.
        status = enabled != 0 ? SelectSource(kLineInSelector, pin) : selector->SelectConnection(0);
        return BroadcastSelection(0, 0);
    }
    if (deviceKind == kJackMicIn) {
        // The jacks are read at this point so that the precedence rules see what the ports hold
        // while this event is handled.
        return RetaskMicrophone(pin, settings, enabled, ReadJacks());
    }
    return status;
}

}  // namespace qhda
