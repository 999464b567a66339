#pragma once
// What kind 0 builds: the jack ports, the node maps, the topology pins, the wave and topology rows of its
// two endpoints as groups the settings switch on or off, the processing-option bits of node 30 and the
// output routing of the three ports. The builder and the descriptor counts walk the same rows.
#include <array>
#include <span>

#include "models/basic_model_rows.h"
#include "portcls/ks_guids.h"

namespace qhda::kind0 {

using namespace qhda::basic;

// Widget nodes of the codec.
enum : ULONG {
    kFrontConverter = 16,
    kDigitalConverter = 17,
    kCaptureConverter = 18,    // its input amplifiers and connection select carry the capture sources
    kPortAPin = 19,
    kPortBPin = 20,
    kPortCPin = 21,
    kInputPin = 22,
    kMicJackPin = 23,          // the dedicated external microphone
    kOutputPin = 24,
    kMixerNode = 25,           // input 1 line-in playback, 2 microphone playback, 3 CD playback
    kMicSelector = 26,         // with the boost amplifier
    kLineInSelector = 27,
    kRearConverter = 28,
    kSpeakerPin = 29,
    kVendorNode = 30,          // no widget object: its verbs go raw
    kCentreConverter = 31,     // six-channel variant only
};

// A function group of exactly this many widgets is the four-channel variant.
constexpr ULONG kFourChannelWidgetCount = 15;

constexpr ULONG kCaptureEndpointIndex = 5;
constexpr ULONG kCaptureEndpointKind = 5;       // RearLineIn
struct RenderVariant {
    ULONG endpointCode;
    ULONG endpointKind;
    ULONG index;
    std::span<const ULONG> converters;
};
inline constexpr ULONG kFourChannelConverters[] = { kFrontConverter, kRearConverter };
inline constexpr ULONG kSixChannelConverters[] = { kFrontConverter, kRearConverter, kCentreConverter };
inline constexpr RenderVariant kFourChannel { .endpointCode = 4, .endpointKind = 1, .index = 1,
                                              .converters = kFourChannelConverters };
inline constexpr RenderVariant kSixChannel { .endpointCode = 6, .endpointKind = 2, .index = 2,
                                             .converters = kSixChannelConverters };
// The render streaming pin's temporary widget list: room for every converter.
constexpr ULONG kConverterListBytes = 32;
static_assert(kConverterListBytes >= sizeof(void*) * std::size(kSixChannelConverters));

// Settings bits the kind reads.
enum : ULONG {
    kFlagsStreamMute = 0x10,                // output converters muted while no render stream runs
    kFlagsSecondLoudness = 0x200,
    kFlagsPortAJackSense = 0x800,
    kFlagsPortBJackSense = 0x1000,
    kFlagsPortCJackSense = 0x2000,
    kFlagsNoInputHold = 0x8000,             // no temporary mute of the mixer inputs on jack changes
    kFlagsRetask = 0x10000,
    kFlagsRetaskPortsOnly = 0x20000,
    kFlagsNoLineIn = 0x1000000,
    kFlagsNoMicBoost = 0x2000000,
};
enum : ULONG {
    kFlags2NoDigitalOutput = 0x2,
    kFlags2SpeakerJackSense = 0x80,
    kFlags2MicJackSense = 0x100,
    kFlags2NoMicPlayback = 0x200,
    kFlags2NoCaptureCd = 0x400,
    kFlags2NoMicPlaybackPath = 0x800000,
    kFlags2NoLineInPlayback = 0x1000000,
    kFlags2NoCdPlayback = 0x2000000,
};
constexpr ULONG kFlags3MasterBypass = 0x400;
constexpr ULONG kConfigLineIn = 1u << 14;         // function group configuration default
constexpr ULONG kConfigDigitalOutput = 1u << 15;

// Mixer 25's playback inputs.
enum : ULONG { kMixerLineIn = 1, kMixerMic = 2, kMixerCd = 3 };

// DefaultGain bytes: 0 capture converter, 1 output converters, 2 output pins, 3 mixer inputs, 4 boost.
inline constexpr UCHAR kFallbackGainBytes[8] = { 10, 23, 30, 23, 2, 0, 0, 0 };

inline constexpr JackPortEntry kJackPorts[] = {
    { .Node = 16, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 17, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 18, .EventCode = 0, .SelectionMask = 0 },
    { .Node = kPortAPin, .EventCode = kJackEventPortA, .SelectionMask = 0xFF00 },
    { .Node = kPortBPin, .EventCode = kJackEventPortB, .SelectionMask = 0xFF0000 },
    { .Node = kPortCPin, .EventCode = kJackEventPortC, .SelectionMask = 0xFF000000 },
    { .Node = 22, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 23, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 24, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 25, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 26, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 27, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 28, .EventCode = 0, .SelectionMask = 0 },
    { .Node = 29, .EventCode = 0, .SelectionMask = 0 },
};
static_assert(std::size(kJackPorts) == 14 && kJackPorts[13].Node == kJackPorts[0].Node + 13);

// The second loudness node of the capture microphone path carries this name.
inline constexpr GUID kSecondLoudnessName = sim::GuidFromString("{6F0B76BE-8F71-4656-828D-8E40F658ABE8}");

inline constexpr ModelNodeEntry kRenderNodeMap[] = {
    Node(0, 9, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { 29, 19, 21, 20 }),
    Node(1, 10, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { 29, 19, 21, 20 }),
    Node(2, 11, KSNODETYPE_AGC, &kAgcNodeName, 0, { 17 }),
    Node(3, 8, KSNODETYPE_SUM, &KSAUDFNAME_VOLUME_CONTROL, 0, {}),
    Node(4, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { 25 }),
    Node(5, 3, KSNODETYPE_MUTE, &KSAUDFNAME_MIC_MUTE, 1, { 25 }),
    Node(6, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { 25 }),
    Node(7, 5, KSNODETYPE_MUTE, &KSAUDFNAME_LINE_MUTE, 1, { 25 }),
    Node(8, 6, KSNODETYPE_VOLUME, &KSAUDFNAME_CD_VOLUME, 1, { 25 }),
    Node(9, 7, KSNODETYPE_MUTE, &KSAUDFNAME_CD_MUTE, 1, { 25 }),
    Node(10, 0, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { 29, 19, 21, 20 }),
    Node(11, 1, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { 29, 19, 21, 20 }),
};

// Capture maps: with one loudness node (8 rows) or two (9 rows); the sum row is last.
inline constexpr ModelNodeEntry kCaptureNodeMap8[] = {
    Node(0, 0, KSNODETYPE_MUX, nullptr, 1, { 18 }),
    Node(1, 1, KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_OUT_MIX, 1, { 18 }),
    Node(2, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_AUX, 1, { 18 }),
    Node(3, 3, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { 18 }),
    Node(4, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { 18 }),
    Node(5, 5, KSNODETYPE_VOLUME, &KSAUDFNAME_CD_VOLUME, 1, { 18 }),
    Node(6, 7, KSNODETYPE_LOUDNESS, &KSAUDFNAME_MICROPHONE_BOOST, 0, { 26 }),
    Node(7, 6, KSNODETYPE_SUM, &KSAUDFNAME_WAVE_OUT_MIX, 1, {}),
};
inline constexpr ModelNodeEntry kCaptureNodeMap9[] = {
    Node(0, 0, KSNODETYPE_MUX, nullptr, 1, { 18 }),
    Node(1, 1, KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_OUT_MIX, 1, { 18 }),
    Node(2, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_AUX, 1, { 18 }),
    Node(3, 3, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { 18 }),
    Node(4, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { 18 }),
    Node(5, 5, KSNODETYPE_VOLUME, &KSAUDFNAME_CD_VOLUME, 1, { 18 }),
    Node(6, 7, KSNODETYPE_LOUDNESS, &KSAUDFNAME_MICROPHONE_BOOST, 0, { 26 }),
    Node(7, 8, KSNODETYPE_LOUDNESS, &kSecondLoudnessName, 0, { 26 }),
    Node(8, 6, KSNODETYPE_SUM, &KSAUDFNAME_WAVE_OUT_MIX, 1, {}),
};
static_assert(RowsInOrder(kRenderNodeMap) && RowsInOrder(kCaptureNodeMap8) && RowsInOrder(kCaptureNodeMap9));

// The capture mux (topology row 0): amplifier index of node 18 for mux inputs 1 to 5, which are also
// the inputs' capture codes; code 3 (input 4) is the microphone.
inline constexpr LONG kCaptureMuxInputs[] = { 0, 1, 2, 3, 4 };
constexpr ULONG kMuxInputCount = ULONG(std::size(kCaptureMuxInputs));
constexpr ULONG kMicInput = 4;
constexpr ULONG kMicInputCode = 3;
constexpr ULONG kLineInInput = 3;
constexpr ULONG CaptureInputCode(ULONG input) { return input - 1; }
static_assert(CaptureInputCode(kMicInput) == kMicInputCode);

inline constexpr MicRangeSlots kPortBMicRange { .micIn = 10, .micPlayback = 6 };
inline constexpr MicRangeSlots kPortCMicRange { .micIn = 12, .micPlayback = 8 };
inline constexpr MicRangeSlots kExternalMicRange { .micIn = 0, .micPlayback = 0 };
inline constexpr MicRangeSlots kInternalMicRange { .micIn = 2, .micPlayback = 2 };
constexpr ULONG kPortBLineInRange = 2;           // LineInRanges pair
constexpr ULONG kPortCLineInRange = 4;

// Node 30's processing options: the read verb is the write verb plus 8.
constexpr ProcessingOption Option(ULONG option, ULONG writeVerb, ULONG bit)
{
    return { .option = option, .readVerb = writeVerb + 8, .writeVerb = writeVerb, .bit = bit };
}
inline constexpr ProcessingOption kProcessingOptions[] = {
    Option(0, 0x6, 0x4),
    Option(1, 0x4, 0x8000),
    Option(2, 0x4, 0x4000),
    Option(3, 0x4, 0x2000),           // options 3 and 4 share the bit: port B's or port C's line in
    Option(4, 0x4, 0x2000),
    Option(5, 0x6, 0x400),
    Option(6, 0x6, 0x100),
    Option(8, 0x3, 0x2000),
    Option(9, 0x3, 0x8000),
};

// Output routing: the converter behind each output pin; the pin's source is that converter or mixer 25.
struct OutputRoute {
    ULONG pin;
    ULONG converter;
};
inline constexpr OutputRoute kOutputRoutes[] = {
    { .pin = kPortAPin, .converter = kFrontConverter },
    { .pin = kPortBPin, .converter = kCentreConverter },
    { .pin = kPortCPin, .converter = kRearConverter },
    { .pin = kSpeakerPin, .converter = kRearConverter },
};

inline constexpr JackBit kJackBits[] = { { 19, 8 }, { 20, 16 }, { 21, 24 }, { 23, 32 }, { 29, 40 } };

using qhda::TopologyPinRow;

inline constexpr TopologyPinRow kCaptureTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSCATEGORY_AUDIO, .name = &KSAUDFNAME_RECORDING_CONTROL },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_SUM, .name = &KSNODETYPE_SUM },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_ANALOG_CONNECTOR, .name = &KSAUDFNAME_AUX },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSNODETYPE_MICROPHONE },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_CD_PLAYER, .name = &KSAUDFNAME_CD_AUDIO },
};

// ---- What the settings switch on ------------------------------------------------------------------

constexpr Layout LayoutFor(const LayoutInput& in)
{
    const bool lineInConfigured = (in.configDefault & kConfigLineIn) != 0;
    return {
        .lineInPlayback = ((in.flags & kFlagsNoLineIn) == 0 && (in.flags2 & kFlags2NoLineInPlayback) == 0) ||
                          lineInConfigured,
        .micPlayback = (in.flags2 & (kFlags2NoMicPlayback | kFlags2NoMicPlaybackPath)) == 0,
        .cdPlayback = (in.flags2 & kFlags2NoCdPlayback) == 0,
        .digitalOutput = (in.flags2 & kFlags2NoDigitalOutput) == 0 || (in.configDefault & kConfigDigitalOutput) != 0,
        .captureLineIn = (in.flags & kFlagsNoLineIn) == 0 || lineInConfigured,
        .captureCd = (in.flags2 & kFlags2NoCaptureCd) == 0,
        .softMixer = (in.numOfSoftStream & 0xFF) >= 2,
        .secondStream = false,
        .masterBypass = (in.flags3 & kFlags3MasterBypass) != 0,
        .secondLoudness = (in.flags & kFlagsSecondLoudness) != 0,
        .micBoost = (in.flags & kFlagsNoMicBoost) == 0,
    };
}

constexpr std::span<const ModelNodeEntry> CaptureMapFor(const Layout& layout)
{
    return layout.secondLoudness ? std::span<const ModelNodeEntry>(kCaptureNodeMap9)
                                 : std::span<const ModelNodeEntry>(kCaptureNodeMap8);
}

// ---- Render topology ------------------------------------------------------------------------------

inline constexpr PCCONNECTION_DESCRIPTOR kRenderMasterBypass[] = { { F, 0, 3, 1 }, { 10, 0, 11, 1 }, { 11, 0, F, 1 } };

inline constexpr ConnectionGroup kRenderTopologyConnections[] = {
    { .when = kMasterPath, .connections = kRenderMasterPath },
    { .when = kMasterBypass, .connections = kRenderMasterBypass },
    { .when = kLineInPlayback, .connections = kRenderLineInPath },
    { .when = kMicPlayback, .connections = kRenderMicPath },
    { .when = kCdPlayback, .connections = kRenderCdPath },
    { .when = kDigitalOutput, .connections = kRenderAgcPath },
    { .when = kNoDigitalOutput, .connections = kRenderSumToMaster },
};

// ---- Capture topology -----------------------------------------------------------------------------

inline constexpr PCCONNECTION_DESCRIPTOR kCaptureOneLoudness[] = {
    { F, 1, 7, 1 }, { 7, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 6, 1 }, { 6, 0, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureOneNoBoost[] = {
    { F, 1, 7, 1 }, { 7, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureTwoLoudness[] = {
    { F, 1, 8, 1 }, { 8, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 7, 1 }, { 7, 0, 6, 1 }, { 6, 0, 4, 1 }, { 4, 0, 0, 4 },
    { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureTwoNoBoost[] = {
    { F, 1, 8, 1 }, { 8, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 7, 1 }, { 7, 0, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureLineInPath[] = { { F, 3, 3, 1 }, { 3, 0, 0, 3 } };
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureCdPath[] = { { F, 5, 5, 1 }, { 5, 0, 0, 5 } };

inline constexpr ConnectionGroup kCaptureTopologyConnections[] = {
    { .when = kOneLoudness | kMicBoost, .connections = kCaptureOneLoudness },
    { .when = kOneLoudness | kNoMicBoost, .connections = kCaptureOneNoBoost },
    { .when = kTwoLoudness | kMicBoost, .connections = kCaptureTwoLoudness },
    { .when = kTwoLoudness | kNoMicBoost, .connections = kCaptureTwoNoBoost },
    { .when = kCaptureLineIn, .connections = kCaptureLineInPath },
    { .when = kCaptureCd, .connections = kCaptureCdPath },
};

// ---- Wave filters ---------------------------------------------------------------------------------

// Render, fewer than two soft streams: the output converters and the digital converter summed.
inline constexpr StreamingPinRow kPlainRenderPins[] = {
    { .row = 0, .widgets = kConverterList, .when = kAlways },
    { .row = 2, .widgets = Widgets(kDigitalConverter), .when = kDigitalOutput },
};
inline constexpr WaveNodeRow kPlainRenderNodes[] = {
    { .row = 0, .type = &KSNODETYPE_DAC, .widgets = kConverterList, .when = kAlways },
    { .row = 1, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverter), .when = kAlways },
    { .row = 2, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets, .when = kAlways },
};
inline constexpr WaveLayout kPlainRenderWave {
    .streamingPins = kPlainRenderPins, .bridgeRow = 1, .nodes = kPlainRenderNodes, .connections = kPlainRenderConnections,
};

// Render, two or more soft streams: volume, mixer, volume and rate conversion before the converters.
inline constexpr WaveNodeRow kMixerRenderNodes[] = {
    { .row = 0, .type = &KSNODETYPE_VOLUME, .widgets = kConverterList, .when = kAlways },
    { .row = 1, .type = &KSNODETYPE_SUPERMIX, .widgets = kConverterList, .when = kAlways },
    { .row = 2, .type = &KSNODETYPE_VOLUME, .widgets = kConverterList, .when = kAlways },
    { .row = 3, .type = &KSNODETYPE_SRC, .widgets = kConverterList, .when = kAlways },
    { .row = 4, .type = &KSNODETYPE_DAC, .widgets = kConverterList, .when = kAlways },
    { .row = 5, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverter), .when = kAlways },
    { .row = 6, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets, .when = kAlways },
};
inline constexpr ConnectionGroup kMixerRenderConnections[] = {
    { .when = kAlways, .connections = kWaveMixerChain },
    { .when = kDigitalOutput, .connections = kWaveMixerDigital },
    { .when = kAlways, .connections = kWaveMixerOut },
};
inline constexpr WaveLayout kMixerRenderWave {
    .streamingPins = kPlainRenderPins, .bridgeRow = 1, .nodes = kMixerRenderNodes, .connections = kMixerRenderConnections,
};

constexpr const WaveLayout& RenderWaveFor(const Layout& layout)
{
    return layout.softMixer ? kMixerRenderWave : kPlainRenderWave;
}

// Capture: converter 18 behind one streaming pin and an ADC node.
inline constexpr const WaveLayout& kCaptureWave = CaptureWaveRows<kCaptureConverter>::wave;

// The wave layout as the counts it gives: {pins, nodes, connections}.
constexpr bool WaveCountsAre(const LayoutInput& in, ULONG pins, ULONG nodes, ULONG connections)
{
    const Layout layout = LayoutFor(in);
    const WaveLayout& wave = RenderWaveFor(layout);
    const LayoutBits bits = BitsOf(layout);
    return CountRows(wave.streamingPins, bits) + 1 == pins && CountRows(wave.nodes, bits) == nodes &&
           CountConnections(wave.connections, bits) == connections;
}
static_assert(WaveCountsAre({ .numOfSoftStream = 0x101 }, 3, 3, 5));
static_assert(WaveCountsAre({ .numOfSoftStream = 0x102 }, 3, 7, 9));
static_assert(WaveCountsAre({ .flags2 = kFlags2NoDigitalOutput, .numOfSoftStream = 0x101 }, 2, 3, 3));
static_assert(WaveCountsAre({ .flags2 = kFlags2NoDigitalOutput, .numOfSoftStream = 0x102 }, 2, 7, 7));

constexpr ULONG kRenderTopologyNodeCount = ULONG(std::size(kRenderNodeMap));
static_assert(kRenderTopologyNodeCount == 12);
// The capture base lists are 7, 6, 8 and 7 rows; every group present adds 2 + 2.
static_assert(CountConnections(kCaptureTopologyConnections, BitsOf(LayoutFor({}))) == 7 + 4);
static_assert(CountConnections(kCaptureTopologyConnections, BitsOf(LayoutFor({ .flags = kFlagsNoMicBoost }))) == 6 + 4);
static_assert(CountConnections(kCaptureTopologyConnections, BitsOf(LayoutFor({ .flags = kFlagsSecondLoudness }))) == 8 + 4);
static_assert(CountConnections(kCaptureTopologyConnections,
                               BitsOf(LayoutFor({ .flags = kFlagsSecondLoudness | kFlagsNoMicBoost }))) == 7 + 4);
static_assert(CountConnections(kRenderTopologyConnections, BitsOf(LayoutFor({}))) == 16);
static_assert(CountConnections(kRenderTopologyConnections, BitsOf(LayoutFor({ .flags3 = kFlags3MasterBypass }))) == 14);

}  // namespace qhda::kind0
