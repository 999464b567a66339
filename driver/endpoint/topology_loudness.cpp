// The loudness nodes. Switch A is the microphone boost: the model's boost level on kinds 3 to 5 (and the
// boost steps of the settings at the start), the DefaultGain byte on the node's amplifier on the other
// kinds. Switch B picks the jack selection. BuildTopology restores both; the handlers set them.
#include <initializer_list>

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/jack_record.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/topology_miniport.h"
#include "endpoint/topology_node_rules.h"
#include "models/codec_model.h"

namespace qhda {
namespace {

constexpr ULONG kTypePin = 4;
constexpr ULONG kKind3BoostWidget = 0x1D;       // kind 3's internal microphone
constexpr ULONG kJackSelectionOn = 0x1000000;
constexpr ULONG kJackSelectionOff = 32;
constexpr ULONG kEngineBoostNotice = 4;         // the engine request that takes over the boost byte

// The fifth byte of the DefaultGain value while the switch is on, else 0.
ULONG LoudnessGainByte(const SettingsSnapshot& settings, LONG on) { return on != 0 ? settings.DefaultGain[1] & 0xFF : 0; }

// The boost steps of the settings, all 0 while the switch is off.
struct BoostSteps {
    // Steps for the three microphone inputs, taken from entries 4, 5 and 6 of MicInRanges in this
    // order.
    ULONG internalMic;
    ULONG portB;
    ULONG portC;
};
BoostSteps BoostStepsOf(const SettingsSnapshot& settings, LONG on)
{
    if (on == 0) {
        return {};
    }
    return { .internalMic = ULONG(settings.MicInRanges[4]), .portB = ULONG(settings.MicInRanges[5]),
             .portC = ULONG(settings.MicInRanges[6]) };
}

}  // namespace

// Sends the same gain, with mute 0, to one or both sides. The second side is the opposite of a
// single first side and 0 otherwise, and a 0 is skipped. A combined mask therefore makes one
// request, and a firstSide of 0 makes none and returns success.
NTSTATUS TopologyMiniport::WriteLoudnessGain(ULONG node, ULONG direction, ULONG index, ULONG gain, ULONG firstSide) const
{
    const ULONG second = firstSide == kAmpSideLeft    ? ULONG(kAmpSideRight)
                         : firstSide == kAmpSideRight ? ULONG(kAmpSideLeft)
                                                      : 0u;
    NTSTATUS status = STATUS_SUCCESS;
    // A failed first request does not stop the second, and its status is overwritten.
    for (ULONG side : { firstSide, second }) {
        if (side == 0) {
            continue;
        }
        const AmpGainRequest request = { .Node = node, .DirectionMask = direction, .SideMask = side, .Index = index,
                                         .Gain = gain, .Mute = 0 };
        status = m_adapter->SetAmpGain(request, 0);
    }
    return status;
}

// The switch is stored before the function group is checked, so it holds the new state even when
// STATUS_NOT_IMPLEMENTED is returned. During the restore that status makes BuildTopology stop, so
// it must not be used for milder failures. The result of the jack selection itself is ignored.
NTSTATUS TopologyMiniport::SetLoudnessJack(LONG on)
{
    StoreRelaxed(m_endpoint->loudnessSwitchB, ULONG(on));
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (group == nullptr) {
        return STATUS_NOT_IMPLEMENTED;
    }
    (void)group->SetJackSelection(on != 0 ? kJackSelectionOn : kJackSelectionOff);
    return STATUS_SUCCESS;
}

// Restores either loudness switch after telling from the model which one the row is. Unreadable
// settings or either skip flag end it before anything is stored or written. Amplifier writes on
// the switch A path are best effort: their results are dropped, and the method still reports
// success.
NTSTATUS TopologyMiniport::ApplyLoudness(ULONG row, EndpointNode& node, ULONG channel, const LONG* saved, LONG* value)
{
    SettingsSnapshot settings {};
    if (!ReadEndpointSettings(m_adapter, &settings) || (settings.Flags & kFlagsSkipLoudness) != 0 ||
        (settings.Flags3 & kFlags3SkipLoudness) != 0) {
        return STATUS_NOT_SUPPORTED;
    }
    CodecModel* model = m_adapter->Model();
    // This map runs the other way round, from role to row, so the answer is compared with the row
    // at hand. Without a model no row can match, and the node is handled as switch B.
    const bool switchA = model != nullptr && model->MapPin(kMapCaptureRow, kCaptureRoleLoudnessBoost) == row;
    if (!switchA) {
        // Switch B is a single state for the whole node, so channels after the first are turned
        // away.
        if (channel != 0) {
            return STATUS_NOT_SUPPORTED;
        }
        const LONG on = saved != nullptr ? *saved : (settings.Flags & kFlagsLoudnessB) != 0 ? 1 : 0;
        const NTSTATUS status = SetLoudnessJack(on);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (saved == nullptr) {
            SaveNodeValue(row, 0, on);
        }
        *value = on;
        return STATUS_SUCCESS;
    }
    if ((saved != nullptr && channel != 0) || channel > 1) {
        return STATUS_NOT_SUPPORTED;
    }
    const LONG on = saved != nullptr ? *saved : (settings.Flags & kFlagsLoudnessA) != 0 ? 1 : 0;
    StoreRelaxed(m_endpoint->loudnessSwitchA, ULONG(on));
    const BoostSteps boost = BoostStepsOf(settings, on);
    const ULONG gainByte = LoudnessGainByte(settings, on);
    ULONG side = 0;
    ULONG index = 0;
    // The widget may be null. The kind 3 writes to fixed nodes still go ahead with the index found
    // here; the branches that use the widget test it first.
    CodecWidget* widget = node.FindChannelWidget(channel, &side, &index);
    if (m_modelKind == 3) {
        // Kind 3 spreads the boost over up to three input amplifiers: the internal microphone,
        // this node's own pin and the port C pin. The two jacks are written only while they serve
        // as microphone inputs, so a jack in another role does not receive microphone boost.
        if (CodecFunctionGroup* group = m_adapter->FunctionGroup()) {
            const bool noInternalBoost = (settings.Flags3 & kFlags3NoIntMicBoost) != 0;
            (void)WriteLoudnessGain(kKind3BoostWidget, kAmpDirInput, index, noInternalBoost ? 0 : boost.internalMic,
                                    kAmpSideRight);
            // With the internal boost disabled the amplifier gets 0 and a restored switch passes
            // the gain byte to the engine instead.
            if (saved != nullptr && noInternalBoost) {
                (void)m_adapter->NotifyEngine(kEngineBoostNotice, gainByte, 0, 0);
            }
            if (widget != nullptr && widget->Type() == kTypePin && group->GetJackKind(widget->Node()) == kJackMicIn) {
                (void)WriteLoudnessGain(widget->Node(), kAmpDirInput, index, boost.portB, kAmpSideLeft | kAmpSideRight);
            }
            if (group->GetJackKind(kPortCPin) == kJackMicIn) {
                (void)WriteLoudnessGain(kPortCPin, kAmpDirInput, index, boost.portC, kAmpSideLeft | kAmpSideRight);
            }
        }
    } else if (m_modelKind == 4 || m_modelKind == 5) {
        (void)ApplyLoudnessBoost();
    } else if (widget != nullptr) {
        const ULONG direction = saved != nullptr ? node.AmpDirection() : kAmpDirOutput;
        (void)WriteLoudnessGain(widget->Node(), direction, index, gainByte, kAmpSideLeft);
    }
    if (saved == nullptr) {
        SaveNodeValue(row, 0, on);
    }
    *value = on;
    return STATUS_SUCCESS;
}

// Writes the boost for kinds 4 and 5. It takes no state from its caller: the settings are read
// afresh and the kFlagsLoudnessA flag decides, which also sets the endpoint's switch. Unreadable
// settings count as off. The returned status is that of the last write, to node 0x18; the earlier
// ones are dropped.
NTSTATUS TopologyMiniport::ApplyLoudnessBoost()
{
    PAGED_CODE();
    SettingsSnapshot settings {};
    const bool read = ReadEndpointSettings(m_adapter, &settings);
    const LONG on = read && (settings.Flags & kFlagsLoudnessA) != 0 ? 1 : 0;
    StoreRelaxed(m_endpoint->loudnessSwitchA, ULONG(on));
    const BoostSteps boost = BoostStepsOf(settings, on);
    const ULONG internalMic = (settings.Flags3 & kFlags3NoIntMicBoost) != 0 ? 0 : boost.internalMic;
    constexpr ULONG kMicWidgets[] = { 0x23, 0x27 };     // kind 5 has the second one
    // Kind 5 runs twice and writes 0x23 and 0x27; other kinds write 0x23 alone. The right side
    // goes first, and WriteLoudnessGain adds the left.
    for (ULONG i = 0; i < (m_modelKind == 5 ? 2u : 1u); ++i) {
        (void)WriteLoudnessGain(kMicWidgets[i], kAmpDirInput, 0, internalMic, kAmpSideRight);
    }
    (void)WriteLoudnessGain(0x17, kAmpDirOutput, 0, boost.portB, kAmpSideLeft | kAmpSideRight);
    return WriteLoudnessGain(0x18, kAmpDirOutput, 0, boost.portC, kAmpSideLeft | kAmpSideRight);
}

// Checks the request and passes it on by the row's role. A buffer that is too small gets the
// needed size back in ValueSize. The channel is checked for validity but not handed on, as both
// handlers work on channel 0.
NTSTATUS TopologyMiniport::HandleLoudness(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG channel = 0;
    if (!ReadRequestChannel(*request, &channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    CodecModel* model = m_adapter->Model();
    const ULONG role = model != nullptr ? model->MapPin(kMapCaptureRole, request->Node) : kNoRole;
    if (role == kCaptureRoleLoudnessBoost) {
        return HandleLoudnessBoost(request);
    }
    if (role == kCaptureRoleLoudnessJack) {
        return HandleLoudnessJack(request);
    }
    return STATUS_SUCCESS;      // a loudness node of no role has nothing behind it
}

// Sets the microphone boost. The endpoint's switch changes first, then the codec, and the node
// value and registry follow only after the codec step succeeds, so a refused request leaves no new
// saved value.
NTSTATUS TopologyMiniport::HandleLoudnessBoost(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    const ULONG row = request->Node;
    EndpointNode& node = *m_endpoint->TopologyNode(row);
    LONG on = 0;
    // When TakeSwitchSet returns false the request ends here with the status it left in answer.
    if (NTSTATUS answer = STATUS_SUCCESS; !TakeSwitchSet(request, node, &on, &answer)) {
        return answer;
    }
    StoreRelaxed(m_endpoint->loudnessSwitchA, ULONG(on));
    ULONG side = 0;
    ULONG index = 0;
    CodecWidget* widget = node.FindChannelWidget(0, &side, &index);
    if (widget == nullptr) {
        return Refuse(request, STATUS_UNSUCCESSFUL);
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Kinds 3 to 5 hand the switch state itself to the model, which is given the amplifier index
    // too. The other kinds write the gain byte straight to the output amplifier, with 0 if the
    // switch is off or the settings cannot be read.
    if (HasInputMonitor()) {
        status = m_adapter->Model()->SetMicBoostLevel(ULONG(on), index);
    } else {
        SettingsSnapshot settings {};
        const ULONG gainByte = ReadEndpointSettings(m_adapter, &settings) ? LoudnessGainByte(settings, on) : 0;
        status = WriteLoudnessGain(widget->Node(), kAmpDirOutput, index, gainByte, kAmpSideRight);
    }
    if (!NT_SUCCESS(status)) {
        return Refuse(request, status);
    }
    (void)node.SetChannelValue(0, on);
    SaveNodeValue(row, 0, on);
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

// Follows the order of HandleLoudnessBoost: the jack selection comes first, and the node value and
// registry are updated only if it reports success. A missing function group therefore refuses the
// request without saving it.
NTSTATUS TopologyMiniport::HandleLoudnessJack(PPCPROPERTY_REQUEST request)
{
    PAGED_CODE();
    const ULONG row = request->Node;
    EndpointNode& node = *m_endpoint->TopologyNode(row);
    LONG on = 0;
    if (NTSTATUS answer = STATUS_SUCCESS; !TakeSwitchSet(request, node, &on, &answer)) {
        return answer;
    }
    const NTSTATUS status = SetLoudnessJack(on);
    if (!NT_SUCCESS(status)) {
        return Refuse(request, status);
    }
    (void)node.SetChannelValue(0, on);
    SaveNodeValue(row, 0, on);
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

}  // namespace qhda
