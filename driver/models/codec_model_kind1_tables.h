#pragma once
// What kind 1 builds: the jack ports, the two node maps, the topology pins, and every pin, node and
// connection of its two endpoints as groups that the settings switch on or off, as the rows the shared
// endpoint builder walks (models/endpoint_layout.h).
#include <algorithm>
#include <array>
#include <span>

#include "base/guid.h"
#include "base/types.h"
#include "models/basic_model_rows.h"
#include "models/codec_model.h"
#include "models/endpoint_layout.h"
#include "portcls/ks_guids.h"

namespace qhda::kind1 {

using namespace qhda::basic;
using basic::kAgcNodeName;

// Widget nodes of the codec.
enum : ULONG {
    kSpeakerPin = 16,
    kPortAPin = 17,
    kPortBPin = 18,
    kOutputPin = 19,
    kMicPin = 20,
    kCdPin = 21,              // the internal microphone when Flags2 bit 0x800 is set
    kMutedAtStartNode = 22,   // left output amplifier muted at start on revision 0x00100000
    kMixerNode = 23,
    kDigitalConverter = 24,
    kOutputConverter = 25,
    kCaptureConverter = 26,
    kVendorNode = 27,
};

constexpr ULONG kRevisionWithStartVerbs = 0x00100000;
constexpr ULONG kCaptureEndpointIndex = 5;
constexpr ULONG kRenderEndpointIndex = 0;
constexpr ULONG kRenderEndpointCode = 2;        // endpoint slot 0
constexpr ULONG kCaptureEndpointKind = 5;       // RearLineIn
constexpr ULONG kRenderEndpointKind = 0;        // RearLineOut

// Settings bits the kind reads.
enum : ULONG {
    kFlagsPortAJackSense = 0x800,
    kFlagsPortBJackSense = 0x1000,
    kFlagsRetask = 0x10000,
    kFlagsRetaskNoPortAMic = 0x20000,
    kFlagsNoLineIn = 0x1000000,
    kFlagsLineInPlaybackMuted = 0x8000000,
    kFlagsMicPlaybackMuted = 0x10000000,
};
enum : ULONG {
    kFlags2NoDigitalOutput = 0x2,
    kFlags2SpeakerJackSense = 0x80,
    kFlags2MicJackSense = 0x100,
    kFlags2NoMicPlayback = 0x200,
    kFlags2NoCaptureCd = 0x400,
    kFlags2InternalMic = 0x800,             // node 21 is the internal microphone, not a CD input
    kFlags2NoMicPlaybackPath = 0x800000,
    kFlags2NoLineInPlayback = 0x1000000,
    kFlags2NoCdPlayback = 0x2000000,
};
constexpr ULONG kConfigLineIn = 1u << 14;         // function group configuration default
constexpr ULONG kConfigDigitalOutput = 1u << 15;

// The mixer inputs (node 23 input amplifier indexes).
enum : ULONG { kMixerMic = 1, kMixerPortB = 2, kMixerPortA = 3, kMixerCd = 4 };
// Capture mux inputs (1-based) and what they select.
enum : ULONG { kSourceStereoMix = 1, kSourceMic = 2, kSourceLineIn = 3, kSourceCd = 4 };

inline constexpr JackPortEntry kJackPorts[] = {
    { .Node = kSpeakerPin, .EventCode = 0, .SelectionMask = 0 },
    { .Node = kPortAPin, .EventCode = kJackEventPortA, .SelectionMask = 0xFF00 },
    { .Node = kPortBPin, .EventCode = kJackEventPortB, .SelectionMask = 0xFF0000 },
    { .Node = kOutputPin, .EventCode = 0, .SelectionMask = 0 },
    { .Node = kMicPin, .EventCode = 0, .SelectionMask = 0 },
    { .Node = kCdPin, .EventCode = 0, .SelectionMask = 0 },
    { .Node = kMutedAtStartNode, .EventCode = 0, .SelectionMask = 0 },
};
constexpr UCHAR kJackPortFirstNode = kSpeakerPin;
static_assert(std::size(kJackPorts) == 7 && kJackPorts[6].Node == kJackPortFirstNode + 6);

inline constexpr ModelNodeEntry kRenderNodeMap[] = {
    Node(0, 9, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { 16, 17, 18 }),
    Node(1, 10, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { 16, 17, 18 }),
    Node(2, 11, KSNODETYPE_AGC, &kAgcNodeName, 0, { 24 }),
    Node(3, 8, KSNODETYPE_SUM, &KSAUDFNAME_VOLUME_CONTROL, 0, {}),
    Node(4, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { 23 }),
    Node(5, 3, KSNODETYPE_MUTE, &KSAUDFNAME_MIC_MUTE, 1, { 23 }),
    Node(6, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { 23 }),
    Node(7, 5, KSNODETYPE_MUTE, &KSAUDFNAME_LINE_MUTE, 1, { 23 }),
    Node(8, 6, KSNODETYPE_VOLUME, &KSAUDFNAME_CD_VOLUME, 1, { 23 }),
    Node(9, 7, KSNODETYPE_MUTE, &KSAUDFNAME_CD_MUTE, 1, { 23 }),
    Node(10, 0, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { 16, 17, 18 }),
    Node(11, 1, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { 16, 17, 18 }),
};

inline constexpr ModelNodeEntry kCaptureNodeMap[] = {
    Node(0, 0, KSNODETYPE_MUX, nullptr, 1, { 26 }),
    Node(1, 1, KSNODETYPE_VOLUME, &KSAUDFNAME_STEREO_MIX, 1, { 26 }),
    Node(2, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { 26 }),
    Node(3, 3, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { 26 }),
    Node(4, 5, KSNODETYPE_VOLUME, &KSAUDFNAME_CD_VOLUME, 1, { 26 }),
    Node(5, 6, KSNODETYPE_SUM, &KSAUDFNAME_STEREO_MIX, 1, {}),
};

static_assert(RowsInOrder(kRenderNodeMap) && RowsInOrder(kCaptureNodeMap));   // the row is the index

// The capture mux (topology row 0): amplifier index of node 26 for mux inputs 1 to 4.
inline constexpr LONG kCaptureMuxInputs[] = { 0, 1, 2, 4 };
constexpr ULONG kMuxInputCount = ULONG(std::size(kCaptureMuxInputs));
// What the engine hears as the capture input code of each mux input 1 to 4; code 1 is the microphone,
// on the microphone source alone.
inline constexpr ULONG kCaptureInputCodes[] = { 0, 1, 2, 4 };
constexpr ULONG kMicInputCode = 1;
static_assert(std::size(kCaptureInputCodes) == kMuxInputCount && kCaptureInputCodes[kSourceMic - 1] == kMicInputCode);
static_assert(std::count(std::begin(kCaptureInputCodes), std::end(kCaptureInputCodes), kMicInputCode) == 1);

inline constexpr MicRangeSlots kPortAMicRange { .micIn = 8, .micPlayback = 4 };
inline constexpr MicRangeSlots kPortBMicRange { .micIn = 10, .micPlayback = 6 };
inline constexpr MicRangeSlots kExternalMicRange { .micIn = 0, .micPlayback = 0 };
inline constexpr MicRangeSlots kInternalMicRange { .micIn = 2, .micPlayback = 2 };

using qhda::TopologyPinRow;

inline constexpr TopologyPinRow kCaptureTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSCATEGORY_AUDIO, .name = &KSAUDFNAME_RECORDING_CONTROL },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_SUM, .name = &KSNODETYPE_SUM },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSNODETYPE_MICROPHONE },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_CD_PLAYER, .name = &KSAUDFNAME_CD_AUDIO },
};

// ---- What the settings switch on ------------------------------------------------------------------

constexpr Layout LayoutFor(const LayoutInput& in)
{
    const bool lineInConfigured = (in.configDefault & kConfigLineIn) != 0;
    Layout layout {
        .lineInPlayback = ((in.flags & kFlagsNoLineIn) == 0 && (in.flags2 & kFlags2NoLineInPlayback) == 0) ||
                          lineInConfigured,
        .micPlayback = (in.flags2 & (kFlags2NoMicPlayback | kFlags2NoMicPlaybackPath)) == 0,
        .cdPlayback = (in.flags2 & (kFlags2InternalMic | kFlags2NoCdPlayback)) == 0,
        .digitalOutput = (in.flags2 & kFlags2NoDigitalOutput) == 0 || (in.configDefault & kConfigDigitalOutput) != 0,
        .captureLineIn = (in.flags & kFlagsNoLineIn) == 0 || lineInConfigured,
        .captureCd = (in.flags2 & kFlags2NoCaptureCd) == 0,
        .softMixer = (in.numOfSoftStream & 0xFF) >= 2,
        .secondStream = false,
    };
    // Row 3 exists only in the soft-mixer layout with the digital pin before it; elsewhere a 3D request
    // gets the plain layout rather than a pin row the descriptors do not have.
    layout.secondStream = in.enable3D != 0 && layout.softMixer && layout.digitalOutput;
    return layout;
}


// ---- Render topology ------------------------------------------------------------------------------

inline constexpr ConnectionGroup kRenderTopologyConnections[] = {
    { .when = kAlways, .connections = kRenderMasterPath },
    { .when = kLineInPlayback, .connections = kRenderLineInPath },
    { .when = kMicPlayback, .connections = kRenderMicPath },
    { .when = kCdPlayback, .connections = kRenderCdPath },
    { .when = kDigitalOutput, .connections = kRenderAgcPath },
    { .when = kNoDigitalOutput, .connections = kRenderSumToMaster },
};

// ---- Capture topology -----------------------------------------------------------------------------

inline constexpr PCCONNECTION_DESCRIPTOR kCaptureFixedPaths[] = {
    { F, 1, 5, 1 }, { 5, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureLineInPath[] = { { F, 3, 3, 1 }, { 3, 0, 0, 3 } };
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureCdPath[] = { { F, 4, 4, 1 }, { 4, 0, 0, 4 } };

inline constexpr ConnectionGroup kCaptureTopologyConnections[] = {
    { .when = kAlways, .connections = kCaptureFixedPaths },
    { .when = kCaptureLineIn, .connections = kCaptureLineInPath },
    { .when = kCaptureCd, .connections = kCaptureCdPath },
};

// ---- Wave filters ---------------------------------------------------------------------------------

// Render, fewer than two soft streams: the analogue and the digital converter summed.
inline constexpr StreamingPinRow kPlainRenderPins[] = {
    { .row = 0, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 2, .widgets = Widgets(kDigitalConverter), .when = kDigitalOutput },
};
inline constexpr WaveNodeRow kPlainRenderNodes[] = {
    { .row = 0, .type = &KSNODETYPE_DAC, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 1, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverter), .when = kAlways },
    { .row = 2, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets, .when = kAlways },
};
inline constexpr WaveLayout kPlainRenderWave {
    .streamingPins = kPlainRenderPins, .bridgeRow = 1, .nodes = kPlainRenderNodes, .connections = kPlainRenderConnections,
};

// Render, two or more soft streams: volume, mixer, volume and rate conversion before the converter, and
// with the 3D stream a second chain of the same kind with a 3D node.
inline constexpr StreamingPinRow kMixerRenderPins[] = {
    { .row = 0, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 3, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
    { .row = 2, .widgets = Widgets(kDigitalConverter), .when = kDigitalOutput },
};
inline constexpr WaveNodeRow kMixerRenderNodes[] = {
    { .row = 0, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 1, .type = &KSNODETYPE_SUPERMIX, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 2, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 3, .type = &KSNODETYPE_SRC, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 4, .type = &KSNODETYPE_DAC, .widgets = Widgets(kOutputConverter), .when = kAlways },
    { .row = 5, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverter), .when = kAlways },
    { .row = 6, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets, .when = kAlways },
    { .row = 7, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
    { .row = 8, .type = &KSNODETYPE_3D_EFFECTS, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
    { .row = 9, .type = &KSNODETYPE_SUPERMIX, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
    { .row = 10, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
    { .row = 11, .type = &KSNODETYPE_SRC, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
    { .row = 12, .type = &KSNODETYPE_DAC, .widgets = Widgets(kOutputConverter), .when = kSecondStream },
};
inline constexpr PCCONNECTION_DESCRIPTOR kMixerSecondChain[] = {
    { F, 3, 7, 1 }, { 7, 0, 8, 1 }, { 8, 0, 9, 1 }, { 9, 0, 10, 1 }, { 10, 0, 11, 1 }, { 11, 0, 12, 1 }, { 12, 0, 6, 3 },
};
inline constexpr ConnectionGroup kMixerRenderConnections[] = {
    { .when = kAlways, .connections = kWaveMixerChain },
    { .when = kDigitalOutput, .connections = kWaveMixerDigital },
    { .when = kAlways, .connections = kWaveMixerOut },
    { .when = kSecondStream, .connections = kMixerSecondChain },
};
inline constexpr WaveLayout kMixerRenderWave {
    .streamingPins = kMixerRenderPins, .bridgeRow = 1, .nodes = kMixerRenderNodes, .connections = kMixerRenderConnections,
};

constexpr const WaveLayout& RenderWaveFor(const Layout& layout)
{
    return layout.softMixer ? kMixerRenderWave : kPlainRenderWave;
}

// Capture: converter 26 behind one streaming pin and an ADC node.
inline constexpr const WaveLayout& kCaptureWave = CaptureWaveRows<kCaptureConverter>::wave;

inline constexpr TopologyLayout kRenderTopology {
    .pins = kRenderTopologyPins, .nodes = kRenderNodeMap, .connections = kRenderTopologyConnections,
};
inline constexpr TopologyLayout kCaptureTopology {
    .pins = kCaptureTopologyPins, .nodes = kCaptureNodeMap, .connections = kCaptureTopologyConnections,
};

// The wave layout table as the counts it gives: {pins, nodes, connections} with digital output, and one
// pin and two connections fewer without it.
constexpr bool WaveCountsAre(const LayoutInput& in, ULONG pins, ULONG nodes, ULONG connections)
{
    const Layout layout = LayoutFor(in);
    const DescriptorCounts counts = CountDescriptors(RenderWaveFor(layout), kRenderTopology, BitsOf(layout));
    return counts.wavePins == pins && counts.waveNodes == nodes && counts.waveConnections == connections;
}
static_assert(WaveCountsAre({ .numOfSoftStream = 0x101 }, 3, 3, 5));
static_assert(WaveCountsAre({ .numOfSoftStream = 0x102 }, 3, 7, 9));
static_assert(WaveCountsAre({ .numOfSoftStream = 0x102, .enable3D = 1 }, 4, 13, 16));
static_assert(WaveCountsAre({ .flags2 = kFlags2NoDigitalOutput, .numOfSoftStream = 0x101 }, 2, 3, 3));
static_assert(WaveCountsAre({ .flags2 = kFlags2NoDigitalOutput, .numOfSoftStream = 0x102 }, 2, 7, 7));
// A 3D request without the rows it needs builds the plain layout.
static_assert(WaveCountsAre({ .numOfSoftStream = 0x101, .enable3D = 1 }, 3, 3, 5));
static_assert(WaveCountsAre({ .flags2 = kFlags2NoDigitalOutput, .numOfSoftStream = 0x102, .enable3D = 1 }, 2, 7, 7));

constexpr ULONG kRenderTopologyNodeCount = ULONG(std::size(kRenderNodeMap));
constexpr ULONG kCaptureTopologyNodeCount = ULONG(std::size(kCaptureNodeMap));
static_assert(kRenderTopologyNodeCount == 12 && kCaptureTopologyNodeCount == 6);
// Every group present: 5 + 3 + 3 + 3 + 2 render connections, 6 + 2 + 2 capture connections.
static_assert(CountConnections(kRenderTopologyConnections, BitsOf(LayoutFor({}))) == 16);
static_assert(CountConnections(kCaptureTopologyConnections, BitsOf(LayoutFor({}))) == 10);

}  // namespace qhda::kind1
