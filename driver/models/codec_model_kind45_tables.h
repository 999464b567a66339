#pragma once
// What kinds 4 and 5 know of their codec family: the fixed widget nodes, the settings bits they read,
// the vendor registers of node 37 (the default table that is also the layout of the saved verb lists,
// the processing options), the beep gain steps and the rows of the render endpoint.
#include <array>
#include <span>

#include "models/beep_gain_steps.h"
#include "models/codec_model.h"
#include "models/codec_model_kind1_tables.h"
#include "models/endpoint_layout.h"
#include "models/render_wave_connections.h"
#include "base/guid.h"
#include "base/types.h"
#include "portcls/ks_guids.h"
#include "portcls/pc_descriptors.h"

namespace qhda::kind45 {

// Widget nodes of the family.
enum : ULONG {
    kGroupNode = 1,
    kRenderConverter = 16,
    kSecondConverter = 17,
    kDigitalConverterA = 18,
    kBeepNode = kBeepAmplifierNode,
    kMicConverter = 20,
    kLineConverter = 21,
    kSpareConverter = 22,
    kMicSelector = 23,
    kLineSelector = 24,
    kPortA = 25,
    kPortB = 26,
    kPortC = 27,
    kPortD = 28,
    kPortE = 29,
    kPortF = 30,
    kPortG = 31,
    kDigitalPinA = 32,
    kDigitalConverterB = 33,
    kDigitalPinB = 34,
    kInternalMicA = 35,
    kSecondMicWidget = 36,
    kVendorNode = 37,
    kThirdConverter = 38,
    kInternalMicB = 39,
};

// Connection indexes the kind selects (the hardware lists are not read for them).
enum : ULONG {
    kMicConverterFromSelector = 0,
    kMicConverterFromInternalMic = 2,
    kMicConverterFromSecondMic = 3,
    kLineConverterFromSelector = 1,
};

// What a capture input records (CaptureSource and the input map's source kinds).
enum : ULONG { kSourceMic = 0, kSourceLine = 1, kSourceSecondMic = 3 };

constexpr ULONG kRevision0101 = 0x00100101;
constexpr ULONG kRevision0200 = 0x00100200;
constexpr ULONG kRevision0300 = 0x00100300;

constexpr ULONG kRenderEndpointIndex = 0;
constexpr ULONG kCaptureEndpointIndex = 5;
constexpr ULONG kRenderEndpointCode = 2;
constexpr ULONG kRenderEndpointKind = 0;        // RearLineOut
constexpr ULONG kCaptureEndpointKind = 5;       // RearLineIn

// Feature bits of the function group's configuration default, as the BIOS leaves them.
enum : ULONG {
    kConfigLineIn = 1u << 14,
    kConfigSecondStream = 1u << 15,
    kConfigInternalMic = 1u << 26,
    kConfigJackMicsRestricted = 1u << 27,
    kConfigPortBMic = 1u << 29,
    kConfigPortCMic = 1u << 30,
    kConfigPortFMic = 1u << 31,
};

// Settings bits the kind reads.
enum : ULONG {
    kFlagsLineInFromConfig = 0x1000000,
    kFlagsNoLineInPlayback = 0x1000000,
    kFlagsNoMicBoost = 0x2000000,
};
enum : ULONG {
    kFlags2NoSecondStream = 0x2,
    kFlags2NoMicPlayback = 0x800000,
    kFlags2NoLineInPlayback = 0x1000000,
};
enum : ULONG { kFlags3IdleConverters = 0x1000 | 0x800, kFlags3Beep = 0x20000000 };
enum : ULONG {
    kFlags4Clear36 = 0x40000,
    kFlags4Clear39 = 0x80000,
    kFlags4Set38 = 0x1000,
    kFlags4VendorPower = 0x2000,
    kFlags4VendorPower34 = 0x4000,
    kFlags4Subwoofer = 0x10000,
    kFlags4SubwooferToo = 0x40000000,
    kFlags4RestoreAtExit = 0x80000000,
};
enum : ULONG {
    kFlags5SecondMic = 0x2,
    kFlags5DoubleInternalMic = 0x100,
    kFlags5NoBeepWhenStatus = 0x4000,
    kFlags5NoDefaults = 0x1000,
    kFlags5GpioSense = 0x20000,
    kFlags5InternalMicMute = 0x40000,
    kFlags5DefaultsNotSent = 0x400000,
};

// ---- Vendor registers of node 37 ------------------------------------------------------------------

// Register b.i: bank b (its set verb; the get verb is b + 8), index i (1 to 15), 12 bits wide.
struct VendorRegister {
    UCHAR bank;
    UCHAR index;
};

constexpr bool operator==(VendorRegister a, VendorRegister b) { return a.bank == b.bank && a.index == b.index; }

constexpr ULONG kRegisterMask = 0xFFF;

// Read and write commands of a register, without the codec address.
constexpr ULONG ReadCommand(VendorRegister r)
{
    return ULONG(kVendorNode) << 20 | ULONG(r.bank + 8) << 16 | ULONG(r.index) << 12;
}
constexpr ULONG WriteCommand(VendorRegister r, ULONG value)
{
    return ULONG(kVendorNode) << 20 | ULONG(r.bank) << 16 | ULONG(r.index) << 12 | (value & kRegisterMask);
}

// One row of the default table; row i (0-based) is entry i + 1 of the defaults and the value "%04d" of
// i in both verb lists.
struct DefaultRegister {
    VendorRegister reg;
    USHORT value;
};

inline constexpr DefaultRegister kDefaultRegisters[] = {
    { { 2, 1 }, 0x000 }, { { 2, 2 }, 0x000 }, { { 2, 3 }, 0x000 }, { { 2, 4 }, 0x000 }, { { 2, 5 }, 0x000 },
    { { 2, 6 }, 0x000 }, { { 2, 7 }, 0x000 }, { { 2, 8 }, 0x000 }, { { 2, 9 }, 0x088 }, { { 2, 10 }, 0x000 },
    { { 2, 11 }, 0x002 }, { { 2, 12 }, 0x020 }, { { 2, 13 }, 0x000 }, { { 2, 14 }, 0x000 }, { { 2, 15 }, 0x800 },
    { { 3, 1 }, 0x000 }, { { 3, 2 }, 0x000 }, { { 3, 3 }, 0x000 }, { { 3, 4 }, 0x000 }, { { 3, 5 }, 0x000 },
    { { 3, 6 }, 0x00A }, { { 3, 7 }, 0x000 }, { { 3, 8 }, 0x021 }, { { 3, 9 }, 0x057 }, { { 3, 10 }, 0x000 },
    { { 4, 1 }, 0x540 }, { { 4, 2 }, 0x011 }, { { 4, 3 }, 0x000 }, { { 4, 4 }, 0x000 }, { { 4, 5 }, 0x600 },
    { { 4, 6 }, 0x00C }, { { 4, 7 }, 0x01F }, { { 4, 8 }, 0x004 }, { { 4, 9 }, 0x040 }, { { 4, 12 }, 0x000 },
};
constexpr ULONG kVerbListLength = ULONG(std::size(kDefaultRegisters));
static_assert(kVerbListLength == 35);
static_assert(kDefaultRegisters[8].reg == VendorRegister { 2, 9 } && kDefaultRegisters[8].value == 0x088);
static_assert(kDefaultRegisters[34].reg == VendorRegister { 4, 12 });

// Registers the kind names elsewhere.
inline constexpr VendorRegister kReg22 { 2, 2 }, kReg23 { 2, 3 }, kReg25 { 2, 5 }, kReg26 { 2, 6 }, kReg27 { 2, 7 },
    kReg28 { 2, 8 }, kReg29 { 2, 9 }, kReg210 { 2, 10 }, kReg212 { 2, 12 }, kReg215 { 2, 15 }, kReg34 { 3, 4 },
    kReg35 { 3, 5 }, kReg36 { 3, 6 }, kReg38 { 3, 8 }, kReg39 { 3, 9 }, kReg42 { 4, 2 }, kReg45 { 4, 5 },
    kReg48 { 4, 8 };

// The processing options: each sets or clears one bit of one register.
struct ProcessingOption {
    ULONG option;
    VendorRegister reg;
    ULONG bit;
    ULONG onlyRevision;     // 0: every revision
};
inline constexpr ProcessingOption kProcessingOptions[] = {
    { .option = 12, .reg = kReg22, .bit = 0x4, .onlyRevision = 0 },
    { .option = 21, .reg = kReg25, .bit = 0x100, .onlyRevision = 0 },
    { .option = 22, .reg = kReg28, .bit = 0x80, .onlyRevision = 0 },
    { .option = 23, .reg = kReg42, .bit = 0x4, .onlyRevision = 0 },
    { .option = 24, .reg = kReg212, .bit = 0x400, .onlyRevision = kRevision0300 },
};
constexpr ULONG kOptionBypass = 24;

// ---- Beep gain steps ------------------------------------------------------------------------------

constexpr ULONG kBeepStepCount = 8;
using BeepSteps = std::array<LONG, kBeepStepCount>;        // 1/65536 dB
inline constexpr BeepSteps kDefaultBeepGainSteps = {
    LONG(0xFFB60000), LONG(0xFFED9569), LONG(0xFFF3F574), LONG(0xFFF75D32),
    LONG(0xFFF9FABA), LONG(0xFFFBD90C), LONG(0xFFFD8051), LONG(0xFFFECA57),
};
inline constexpr BeepSteps kDefaultBeepSliderGainSteps = {
    LONG(0xFFE40000), LONG(0xFFEFD000), LONG(0xFFF4F800), LONG(0xFFF7F000),
    LONG(0xFFFA5800), LONG(0xFFFC1000), LONG(0xFFFDA000), LONG(0xFFFED800),
};

// The step of a level: the entries from 1 on that are not above it, up to 7. Entry 0 is never compared.
constexpr ULONG BeepStep(const BeepSteps& steps, LONG level) { return BeepGainStep(steps, level); }
static_assert(BeepStep(kDefaultBeepGainSteps, -5 * 65536) == 4);
static_assert(BeepStep(kDefaultBeepGainSteps, -80 * 65536) == 0);
static_assert(BeepStep(kDefaultBeepGainSteps, 0) == 7);

// ---- Jack ports -----------------------------------------------------------------------------------

inline constexpr JackPortEntry kJackPorts[] = {
    { .Node = kPortA, .EventCode = kJackEventPortA, .SelectionMask = 0xFF00 },
    { .Node = kPortB, .EventCode = kJackEventPortB, .SelectionMask = 0xFF0000 },
    { .Node = kPortC, .EventCode = kJackEventPortC, .SelectionMask = 0xFF000000 },
    { .Node = kPortD, .EventCode = 64, .SelectionMask = 0 },
    { .Node = kPortE, .EventCode = 0, .SelectionMask = 0 },
};
constexpr UCHAR kJackPortFirstNode = kPortA;

// ---- Render endpoint ------------------------------------------------------------------------------

// The AGC row carries the driver's private name.
using kind1::kAgcNodeName;

// Rows 0, 1, 3 and 4 act on converter 16 on kind 4 and on 16, 17 and 38 on kind 5.
constexpr std::array<ModelNodeEntry, 12> RenderRows(std::initializer_list<ULONG> master)
{
    return { {
        Node(0, 9, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, master),
        Node(1, 10, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, master),
        Node(2, 8, KSNODETYPE_SUM, &KSAUDFNAME_VOLUME_CONTROL, 0, {}),
        Node(3, 0, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, master),
        Node(4, 1, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, master),
        Node(5, 11, KSNODETYPE_AGC, &kAgcNodeName, 0, { kDigitalConverterA, kDigitalConverterB }),
        Node(6, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { kMicConverter }),
        Node(7, 3, KSNODETYPE_MUTE, &KSAUDFNAME_MIC_MUTE, 1, { kMicConverter }),
        Node(8, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { kMicConverter }),
        Node(9, 5, KSNODETYPE_MUTE, &KSAUDFNAME_LINE_MUTE, 1, { kMicConverter }),
        Node(10, 15, KSNODETYPE_VOLUME, &KSAUDFNAME_PC_SPEAKER_VOLUME, 0, { kBeepNode }),
        Node(11, 16, KSNODETYPE_MUTE, &KSAUDFNAME_PC_SPEAKER_MUTE, 0, { kBeepNode }),
    } };
}

inline constexpr std::array<ModelNodeEntry, 12> kKind4RenderNodes = RenderRows({ kRenderConverter });
inline constexpr std::array<ModelNodeEntry, 12> kKind5RenderNodes =
    RenderRows({ kRenderConverter, kSecondConverter, kThirdConverter });
constexpr ULONG kRenderNodeCount = ULONG(kKind4RenderNodes.size());
static_assert(kKind5RenderNodes[0].WidgetCount == 3 && kKind4RenderNodes[4].WidgetCount == 1);

inline constexpr TopologyPinRow kRenderTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSCATEGORY_AUDIO, .name = nullptr },
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSNODETYPE_SPEAKER, .name = &KSAUDFNAME_VOLUME_CONTROL },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSAUDFNAME_MIC_IN_VOLUME },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN_VOLUME },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_VOLUME, .name = &KSAUDFNAME_PC_SPEAKER },
};

// What the settings switch on in the render endpoint.
struct RenderLayout {
    bool secondStream;    // S: the digital output converters 18 and 33 as a second streaming pin
    bool lineIn;          // L
    bool micPlayback;     // M
    bool beep;            // P
    bool multiStream;
};

constexpr ULONG F = PCFILTER_NODE;

// The layout bits of the render rows.
enum : LayoutBits {
    kSecondStream = 1u << 0,
    kOneStream = 1u << 1,
    kLineInPlayback = 1u << 2,
    kMicPlayback = 1u << 3,
    kBeepPlayback = 1u << 4,
};

constexpr LayoutBits BitsOf(const RenderLayout& l)
{
    return BitIf(l.secondStream, kSecondStream) | BitIf(!l.secondStream, kOneStream) | BitIf(l.lineIn, kLineInPlayback) |
           BitIf(l.micPlayback, kMicPlayback) | BitIf(l.beep, kBeepPlayback);
}

// Wave filter: converter 16 behind streaming pin 0, the digital pair W (18, 33) behind pin 2 with S.
inline constexpr StreamingPinRow kRenderStreamingPins[] = {
    { .row = 0, .widgets = Widgets(kRenderConverter) },
    { .row = 2, .widgets = Widgets(kDigitalConverterA, kDigitalConverterB), .when = kSecondStream },
};

inline constexpr WaveNodeRow kSingleStreamNodes[] = {
    { .row = 0, .type = &KSNODETYPE_DAC, .widgets = Widgets(kRenderConverter) },
    { .row = 1, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverterA, kDigitalConverterB) },
    { .row = 2, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets },
};
inline constexpr ConnectionGroup kSingleStreamConnections[] = {
    { .when = kAlways, .connections = kWaveAnalogIn },
    { .when = kSecondStream, .connections = kWaveDigitalIn },
    { .when = kAlways, .connections = kWaveAnalogToSum },
    { .when = kSecondStream, .connections = kWaveDigitalToSum },
    { .when = kAlways, .connections = kWaveSumOut },
};
inline constexpr WaveLayout kSingleStreamWave {
    .streamingPins = kRenderStreamingPins, .bridgeRow = 1, .nodes = kSingleStreamNodes,
    .connections = kSingleStreamConnections,
};

inline constexpr WaveNodeRow kMultiStreamNodes[] = {
    { .row = 0, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kRenderConverter) },
    { .row = 1, .type = &KSNODETYPE_SUPERMIX, .widgets = Widgets(kRenderConverter) },
    { .row = 2, .type = &KSNODETYPE_VOLUME, .widgets = Widgets(kRenderConverter) },
    { .row = 3, .type = &KSNODETYPE_SRC, .widgets = Widgets(kRenderConverter) },
    { .row = 4, .type = &KSNODETYPE_DAC, .widgets = Widgets(kRenderConverter) },
    { .row = 5, .type = &KSNODETYPE_DAC, .widgets = Widgets(kDigitalConverterA, kDigitalConverterB) },
    { .row = 6, .type = &KSNODETYPE_SUM, .widgets = kNoWidgets },
};
inline constexpr ConnectionGroup kMultiStreamConnections[] = {
    { .when = kAlways, .connections = kWaveMixerChain },
    { .when = kSecondStream, .connections = kWaveMixerDigital },
    { .when = kAlways, .connections = kWaveMixerOut },
};
inline constexpr WaveLayout kMultiStreamWave {
    .streamingPins = kRenderStreamingPins, .bridgeRow = 1, .nodes = kMultiStreamNodes,
    .connections = kMultiStreamConnections,
};

constexpr const WaveLayout& RenderWaveFor(const RenderLayout& layout)
{
    return layout.multiStream ? kMultiStreamWave : kSingleStreamWave;
}

// Topology filter.
inline constexpr PCCONNECTION_DESCRIPTOR kTopologyMaster[] = {
    { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 2, 1 }, { 3, 0, 4, 1 }, { 4, 0, F, 1 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kTopologyLineIn[] = { { F, 3, 8, 1 }, { 8, 0, 9, 1 }, { 9, 0, 2, 2 } };
inline constexpr PCCONNECTION_DESCRIPTOR kTopologyMic[] = { { F, 2, 6, 1 }, { 6, 0, 7, 1 }, { 7, 0, 2, 3 } };
inline constexpr PCCONNECTION_DESCRIPTOR kTopologyBeep[] = { { F, 4, 10, 1 }, { 10, 0, 11, 1 }, { 11, 0, 2, 4 } };
inline constexpr PCCONNECTION_DESCRIPTOR kTopologyThroughAgc[] = { { 2, 0, 5, 1 }, { 5, 0, 3, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kTopologySumToMaster[] = { { 2, 0, 3, 1 } };
inline constexpr ConnectionGroup kRenderTopologyConnections[] = {
    { .when = kAlways, .connections = kTopologyMaster },
    { .when = kLineInPlayback, .connections = kTopologyLineIn },
    { .when = kMicPlayback, .connections = kTopologyMic },
    { .when = kBeepPlayback, .connections = kTopologyBeep },
    { .when = kSecondStream, .connections = kTopologyThroughAgc },
    { .when = kOneStream, .connections = kTopologySumToMaster },
};
inline constexpr TopologyLayout kKind4RenderTopology {
    .pins = kRenderTopologyPins, .nodes = kKind4RenderNodes, .connections = kRenderTopologyConnections,
};
inline constexpr TopologyLayout kKind5RenderTopology {
    .pins = kRenderTopologyPins, .nodes = kKind5RenderNodes, .connections = kRenderTopologyConnections,
};

// The counts as the layout gives them: wave pins 2 + S; wave nodes 7 (multi-stream) or 3; wave
// connections 7 or 3, plus 2 with S; topology connections 6 + S + 3 per L, M and P.
constexpr bool RenderCountsAre(const RenderLayout& l, DescriptorCounts counts)
{
    return CountDescriptors(RenderWaveFor(l), kKind4RenderTopology, BitsOf(l)) == counts;
}
static_assert(RenderCountsAre({ true, true, true, true, false }, { 3, 3, 5, 5, 12, 16 }));
static_assert(RenderCountsAre({ false, false, false, false, false }, { 2, 3, 3, 5, 12, 6 }));
static_assert(RenderCountsAre({ true, false, true, false, true }, { 3, 7, 9, 5, 12, 10 }));
static_assert(RenderCountsAre({ false, true, false, false, true }, { 2, 7, 7, 5, 12, 9 }));

}  // namespace qhda::kind45
