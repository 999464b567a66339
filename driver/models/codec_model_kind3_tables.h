#pragma once
// What kind 3 knows of its codec family: the fixed widget nodes, the settings bits it reads, node 30's
// registers and processing options, the beep gain steps, the jack ports and the rows of its endpoints.
// The render endpoint goes through the shared builder with the kind-4/5 wave connections; only the
// converters behind the rows and the topology differ.
#include <array>

#include "models/basic_model_rows.h"
#include "models/beep_gain_steps.h"
#include "models/codec_model.h"
#include "models/codec_model_kind45_tables.h"
#include "models/endpoint_layout.h"
#include "portcls/ks_guids.h"

namespace qhda::kind3 {

// Widget nodes of the family.
enum : ULONG {
    kRenderConverter = 16,
    kSecondConverter = 17,
    kDigitalConverter = 18,
    kBeepNode = kBeepAmplifierNode,
    kMicConverter = 20,
    kAuxConverter = 21,
    kPortA = 22,
    kPortB = 23,
    kPortC = 24,
    kPortD = 25,
    kSpeakerPin = 26,
    kFixedPin = 27,
    kDigitalPin = 28,
    kInternalMic = 29,
    kVendorNode = 30,
};

// Converter 20's connections: pin 23 on 1, the other microphone input on 0.
enum : ULONG { kMicConverterFromOtherMic = 0, kMicConverterFromPortB = 1 };

// Capture selector inputs (CaptureSource) and their source kinds.
enum : ULONG { kSourceNone = 0, kSourceMic = 1, kSourceLine = 2 };

constexpr ULONG kRenderEndpointIndex = 0;
constexpr ULONG kCaptureEndpointIndex = 5;
constexpr ULONG kDigitalEndpointIndex = 8;
constexpr ULONG kAuxEndpointIndex = 10;
constexpr ULONG kRenderEndpointCode = 2;
constexpr ULONG kRenderEndpointKind = 0;        // RearLineOut
constexpr ULONG kCaptureEndpointKind = 5;       // RearLineIn
constexpr ULONG kDigitalEndpointKind = 8;       // DigitalOutput
constexpr ULONG kAuxEndpointKind = 10;          // AuxInput

// ---- Node 30's registers ----------------------------------------------------------------------------

// One register: a 16-bit set (2, 4, 6), or an 8-bit register of set 3 by its index. The get verb is the
// set verb + 8.
struct VendorRegister {
    UCHAR set;
    UCHAR index;        // set 3 only
};
inline constexpr VendorRegister kSet2 { 2, 0 }, kSet4 { 4, 0 }, kSet6 { 6, 0 };
constexpr VendorRegister Set3(UCHAR index) { return { 3, index }; }
constexpr bool IsByteRegister(VendorRegister r) { return r.set == 3; }

// Verb and payload of a read and of a write (the codec address and node go in front).
constexpr ULONG ReadVerb(VendorRegister r) { return ULONG(r.set + 8) << 16 | (IsByteRegister(r) ? ULONG(r.index) << 8 : 0); }
constexpr ULONG WriteVerb(VendorRegister r, ULONG value)
{
    return ULONG(r.set) << 16 | (IsByteRegister(r) ? ULONG(r.index) << 8 | (value & 0xFF) : (value & 0xFFFF));
}
constexpr ULONG RegisterValue(VendorRegister r, ULONG response) { return response & (IsByteRegister(r) ? 0xFF : 0xFFFF); }

// The processing options: how each turns the value read into the value written.
enum class OptionWrite : UCHAR { Bit, Constant, ReadBack, LowByte };
struct ProcessingOption {
    ULONG option;
    VendorRegister reg;
    OptionWrite write;
    ULONG bit;          // Bit: the bit set or cleared; Constant: the value when on
};
inline constexpr ProcessingOption kProcessingOptions[] = {
    { 9, kSet4, OptionWrite::Bit, 0x200 },
    { 10, kSet6, OptionWrite::Bit, 0x8000 },
    { 12, kSet2, OptionWrite::Bit, 0x4000 },
    { 13, kSet2, OptionWrite::Bit, 0x100 },
    { 14, kSet2, OptionWrite::Bit, 0x8 },
    { 16, Set3(3), OptionWrite::Constant, 0x20 },
    { 17, Set3(5), OptionWrite::ReadBack, 0 },
    { 19, Set3(6), OptionWrite::LowByte, 0 },
    { 20, Set3(7), OptionWrite::LowByte, 0 },
};
enum : ULONG { kOptionHeadphoneSense = 17, kOptionDcByte0 = 19, kOptionDcByte1 = 20 };

constexpr ULONG OptionValue(const ProcessingOption& o, ULONG read, ULONG on)
{
    switch (o.write) {
    case OptionWrite::Bit: return on != 0 ? (read | o.bit) : (read & ~o.bit);
    case OptionWrite::Constant: return on != 0 ? o.bit : 0;
    case OptionWrite::ReadBack: return read;
    case OptionWrite::LowByte: return on & 0xFF;
    }
    return read;
}

// ---- Settings bits ----------------------------------------------------------------------------------

enum : ULONG {
    kFlagsLineInFromConfig = 0x1000000,
    kFlagsNoMicBoost = 0x2000000,
    kFlagsEapdActiveHigh = 0x4000000,
    kFlagsJackPortA = 0x800,
    kFlagsJackPortB = 0x1000,
    kFlagsJackPortC = 0x2000,
};
enum : ULONG {
    kFlags2NoSecondStream = 0x2,
    kFlags2JackPortD = 0x80,
    kFlags2NoCdA = 0x800,
    kFlags2NoMicPlayback = 0x800000,
    kFlags2NoLineInPlayback = 0x1000000,
    kFlags2NoCdB = 0x2000000,
    kFlags2Option12 = 0x80000,
};
enum : ULONG {
    kFlags3Option13Off = 0x20,
    kFlags3LrSwap = 0x40,
    kFlags3PowerSaving = 0x800,
    kFlags3PowerSavingOnBattery = 0x1000,
    kFlags3NoMicBoost = 0x200000,
    kFlags3MuteIgnoresVolume = 0x8000,
    kFlags3HeadphoneSense = 0x1000000,
    kFlags3NoInternalBoost = 0x4000000,
    kFlags3Beep = 0x20000000,
};
enum : ULONG { kFlags4HeadphoneKeepsAwake = 0x1, kFlags4BeepFollowsVolume = 0x20, kFlags4ReportPortD = 0x100000 };
enum : ULONG { kFlags5MicFeedsBoth = 0x100 };
constexpr ULONG kDcRegisterUnset = 0xFFFFFFFF;

// ---- Beep gain steps --------------------------------------------------------------------------------

constexpr ULONG kBeepStepCount = 4;
using BeepSteps = std::array<LONG, kBeepStepCount>;        // 1/65536 dB, 16 bytes in Settings\OEM
inline constexpr BeepSteps kDefaultBeepGainSteps = { LONG(0xFFB60000), LONG(0xFFEB4800), LONG(0xFFF59800), LONG(0xFFFBB000) };
inline constexpr BeepSteps kDefaultBeepSliderGainSteps = { LONG(0xFFEE0000), LONG(0xFFF6C000), LONG(0xFFFB0800), LONG(0xFFFDE000) };
static_assert(BeepGainStep(kDefaultBeepGainSteps, -5 * 65536) == 2);
static_assert(BeepGainStep(kDefaultBeepGainSteps, -30 * 65536) == 0);
static_assert(BeepGainStep(kDefaultBeepGainSteps, 0) == 3);
static_assert(BeepGainStep(kDefaultBeepSliderGainSteps, -3 * 65536) == 2);
static_assert(BeepGainStep(kDefaultBeepSliderGainSteps, -1 * 65536) == 3);

// ---- Jack ports -------------------------------------------------------------------------------------

// Entry i describes node 21 + i; entry 0 (the speaker pin, code 0) raises nothing.
inline constexpr JackPortEntry kJackPorts[] = {
    { .Node = kSpeakerPin, .EventCode = 0, .SelectionMask = 0 },
    { .Node = kPortA, .EventCode = kJackEventPortA, .SelectionMask = 0xFF00 },
    { .Node = kPortB, .EventCode = kJackEventPortB, .SelectionMask = 0xFF0000 },
    { .Node = kPortC, .EventCode = kJackEventPortC, .SelectionMask = 0xFF000000 },
    { .Node = kPortD, .EventCode = 64, .SelectionMask = 0 },
};
constexpr UCHAR kJackPortFirstNode = 21;

// ---- Render endpoint --------------------------------------------------------------------------------

using kind1::kAgcNodeName;

inline constexpr std::array<ModelNodeEntry, 14> kRenderNodes = { {
    Node(0, 9, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { kRenderConverter, kSecondConverter }),
    Node(1, 10, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { kRenderConverter, kSecondConverter }),
    Node(2, 11, KSNODETYPE_AGC, &kAgcNodeName, 0, { kDigitalConverter }),
    Node(3, 8, KSNODETYPE_SUM, &KSAUDFNAME_VOLUME_CONTROL, 0, {}),
    Node(4, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { kMicConverter }),
    Node(5, 3, KSNODETYPE_MUTE, &KSAUDFNAME_MIC_MUTE, 1, { kMicConverter }),
    Node(6, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { kMicConverter }),
    Node(7, 5, KSNODETYPE_MUTE, &KSAUDFNAME_LINE_MUTE, 1, { kMicConverter }),
    Node(8, 6, KSNODETYPE_VOLUME, &KSAUDFNAME_CD_VOLUME, 1, { kMicConverter }),
    Node(9, 7, KSNODETYPE_MUTE, &KSAUDFNAME_CD_MUTE, 1, { kMicConverter }),
    Node(10, 0, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { kRenderConverter, kSecondConverter }),
    Node(11, 1, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { kRenderConverter, kSecondConverter }),
    Node(12, 15, KSNODETYPE_VOLUME, &KSAUDFNAME_PC_SPEAKER_VOLUME, 0, { kBeepNode }),
    Node(13, 16, KSNODETYPE_MUTE, &KSAUDFNAME_PC_SPEAKER_MUTE, 0, { kBeepNode }),
} };
constexpr ULONG kRenderNodeCount = ULONG(kRenderNodes.size());

inline constexpr TopologyPinRow kRenderTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSCATEGORY_AUDIO, .name = nullptr },
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSNODETYPE_SPEAKER, .name = &KSAUDFNAME_VOLUME_CONTROL },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSAUDFNAME_MIC_IN_VOLUME },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN_VOLUME },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_CD_PLAYER, .name = &KSAUDFNAME_CD_AUDIO },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_VOLUME, .name = &KSAUDFNAME_PC_SPEAKER },
};

// What the settings switch on in the render endpoint: kinds 4/5's S, L, M and P, and the CD group C.
struct RenderLayout {
    bool secondStream;    // S
    bool lineIn;          // L
    bool micPlayback;     // M
    bool cd;              // C
    bool beep;            // P
    bool multiStream;
};

using kind45::F;
using kind45::kBeepPlayback;
using kind45::kLineInPlayback;
using kind45::kMicPlayback;
using kind45::kOneStream;
using kind45::kSecondStream;
constexpr LayoutBits kCdPlayback = 1u << 5;

constexpr LayoutBits BitsOf(const RenderLayout& l)
{
    return BitIf(l.secondStream, kSecondStream) | BitIf(!l.secondStream, kOneStream) | BitIf(l.lineIn, kLineInPlayback) |
           BitIf(l.micPlayback, kMicPlayback) | BitIf(l.cd, kCdPlayback) | BitIf(l.beep, kBeepPlayback);
}

// Wave filter: kinds 4/5's rows and connections, with the digital converter 18 alone as W.
inline constexpr StreamingPinRow kRenderStreamingPins[] = {
    { .row = 0, .widgets = Widgets(kRenderConverter) },
    { .row = 2, .widgets = Widgets(kDigitalConverter), .when = kSecondStream },
};
inline constexpr WaveNodeRow kSingleStreamNodes[] = {
    { .row = 0, .type = &KSNODETYPE_DAC, .widgets = Widgets(kRenderConverter) },
    { .row = 1, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverter) },
    { .row = 2, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets },
};
inline constexpr WaveLayout kSingleStreamWave {
    .streamingPins = kRenderStreamingPins, .bridgeRow = 1, .nodes = kSingleStreamNodes,
    .connections = kind45::kSingleStreamConnections,
};
inline constexpr WaveNodeRow kMultiStreamNodes[] = {
    { .row = 0, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kRenderConverter) },
    { .row = 1, .type = &KSNODETYPE_SUPERMIX, .widgets = Widgets(kRenderConverter) },
    { .row = 2, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kRenderConverter) },
    { .row = 3, .type = &KSNODETYPE_SRC, .widgets = Widgets(kRenderConverter) },
    { .row = 4, .type = &KSNODETYPE_DAC, .widgets = Widgets(kRenderConverter) },
    { .row = 5, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverter) },
    { .row = 6, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets },
};
inline constexpr WaveLayout kMultiStreamWave {
    .streamingPins = kRenderStreamingPins, .bridgeRow = 1, .nodes = kMultiStreamNodes,
    .connections = kind45::kMultiStreamConnections,
};
constexpr const WaveLayout& RenderWaveFor(const RenderLayout& layout)
{
    return layout.multiStream ? kMultiStreamWave : kSingleStreamWave;
}

// Topology filter: every group enters the sum node (row 3) on its input pin 1. Rows 0 to 11 are the basic
// kinds' render rows, so their paths are the basic kinds'; the beep pair (rows 12 and 13) is this kind's.
inline constexpr PCCONNECTION_DESCRIPTOR kTopologyBeep[] = { { F, 5, 12, 1 }, { 12, 0, 13, 1 }, { 13, 0, 3, 1 } };
inline constexpr ConnectionGroup kRenderTopologyConnections[] = {
    { .when = kAlways, .connections = basic::kRenderMasterPath },
    { .when = kLineInPlayback, .connections = basic::kRenderLineInPath },
    { .when = kMicPlayback, .connections = basic::kRenderMicPath },
    { .when = kCdPlayback, .connections = basic::kRenderCdPath },
    { .when = kBeepPlayback, .connections = kTopologyBeep },
    { .when = kSecondStream, .connections = basic::kRenderAgcPath },
    { .when = kOneStream, .connections = basic::kRenderSumToMaster },
};
inline constexpr TopologyLayout kRenderTopology {
    .pins = kRenderTopologyPins, .nodes = kRenderNodes, .connections = kRenderTopologyConnections,
};

// Topology connections 6 + S + 3 per L, M, C and P; six pins and fourteen nodes always.
constexpr bool RenderCountsAre(const RenderLayout& l, DescriptorCounts counts)
{
    return CountDescriptors(RenderWaveFor(l), kRenderTopology, BitsOf(l)) == counts;
}
static_assert(RenderCountsAre({ true, true, true, true, true, false }, { 3, 3, 5, 6, 14, 19 }));
static_assert(RenderCountsAre({ false, false, false, false, false, false }, { 2, 3, 3, 6, 14, 6 }));
static_assert(RenderCountsAre({ true, false, true, false, true, true }, { 3, 7, 9, 6, 14, 13 }));

// ---- Capture endpoint -------------------------------------------------------------------------------

// Row 3, the boost, only without Flags3 bit 0x200000 and Flags bit 0x2000000.
inline constexpr std::array<ModelNodeEntry, 4> kCaptureNodes = { {
    Node(0, 0, KSNODETYPE_MUX, nullptr, 1, { kMicConverter, kAuxConverter }),
    Node(1, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { kMicConverter, kAuxConverter }),
    Node(2, 3, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { kMicConverter, kAuxConverter }),
    Node(3, 7, KSNODETYPE_LOUDNESS, &KSAUDFNAME_MICROPHONE_BOOST, 0, { kPortB, kPortB }),
} };
inline constexpr TopologyPinRow kCaptureTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSCATEGORY_AUDIO, .name = &KSAUDFNAME_RECORDING_CONTROL },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSNODETYPE_MICROPHONE },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN },
};
// Selector input k records source kind k.
inline constexpr LONG kCaptureInputMap[] = { kSourceMic, kSourceLine };

// The capture variants: B (boost row), Ln (line branch connected), and without Ln Flags5 bit 0x100.
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureNoBoostLine[] = {
    { F, 1, 1, 1 }, { 1, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureBoostLine[] = {
    { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureNoBoost[] = { { F, 1, 1, 1 }, { 1, 0, 0, 1 }, { 0, 0, F, 0 } };
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureBoostBoth[] = {
    { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 2 }, { 0, 0, F, 0 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kCaptureBoost[] = { { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 1 }, { 0, 0, F, 0 } };

constexpr std::span<const PCCONNECTION_DESCRIPTOR> CaptureConnections(bool boost, bool line, bool micFeedsBoth)
{
    if (line) {
        return boost ? std::span<const PCCONNECTION_DESCRIPTOR>(kCaptureBoostLine) : kCaptureNoBoostLine;
    }
    if (!boost) {
        return kCaptureNoBoost;
    }
    return micFeedsBoth ? std::span<const PCCONNECTION_DESCRIPTOR>(kCaptureBoostBoth) : kCaptureBoost;
}

// The auxiliary capture endpoint (slot 73).
inline constexpr std::array<ModelNodeEntry, 3> kAuxCaptureNodes = { {
    Node(0, 0, KSNODETYPE_MUX, nullptr, 1, { kMicConverter, kAuxConverter }),
    Node(1, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { kMicConverter, kAuxConverter }),
    Node(2, 6, KSNODETYPE_SUM, &KSAUDFNAME_WAVE_OUT_MIX, 1, {}),
} };
inline constexpr LONG kAuxInputMap[] = { 1, 0 };
inline constexpr PCCONNECTION_DESCRIPTOR kAuxTopologyConnections[] = { { F, 1, 1, 1 }, { 1, 0, 0, 2 }, { 0, 0, F, 0 } };

// The digital output endpoint (slot 72).
inline constexpr PCCONNECTION_DESCRIPTOR kDigitalWaveConnections[] = {
    { F, 0, 0, 1 }, { F, 2, 1, 1 }, { 0, 0, 2, 1 }, { 1, 0, 2, 2 }, { 2, 0, F, 1 },
};
inline constexpr std::array<ModelNodeEntry, 1> kDigitalNodes = { {
    Node(0, 11, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { kDigitalConverter }),
} };
inline constexpr TopologyPinRow kDigitalTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSCATEGORY_AUDIO, .name = nullptr },
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSNODETYPE_SPDIF_INTERFACE, .name = &KSNODETYPE_SPDIF_INTERFACE },
};
inline constexpr PCCONNECTION_DESCRIPTOR kDigitalTopologyConnections[] = { { F, 0, 0, 1 }, { 0, 0, F, 1 } };

}  // namespace qhda::kind3
