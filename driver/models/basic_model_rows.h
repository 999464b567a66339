#pragma once
// What the basic kinds (0 and 1) share in their tables: the settings' Layout decided once per endpoint
// creation and the layout bits their rows are switched by (the rows and the builder are
// models/endpoint_layout.h's), the mixer roles and their pending bits, the processing options and the
// microphones' range slots.
#include <span>

#include "models/codec_model.h"
#include "models/endpoint_layout.h"
#include "models/endpoint_rows.h"
#include "models/render_wave_connections.h"
#include "base/guid.h"
#include "base/types.h"
#include "portcls/ks_guids.h"
#include "portcls/pc_descriptors.h"
#include "portcls/portcls.h"

namespace qhda::basic {

// The AGC node of the render topology carries this name.
inline constexpr GUID kAgcNodeName = sim::GuidFromString("{185FEF0D-9905-11D1-95A9-00C04FB925D3}");

template <size_t N>
constexpr bool RowsInOrder(const ModelNodeEntry (&map)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (map[i].Index != i) {
            return false;
        }
    }
    return true;
}

// Render roles of the mixer rows, shared by the kinds' routing rules.
enum : ULONG { kRoleMicPlaybackVolume = 2, kRoleMicPlaybackMute = 3, kRoleLineInVolume = 4, kRoleLineInMute = 5 };

// Pending bits of PendingRouting per role and side; bit 0x1 holds every release back.
constexpr ULONG kRoutingHold = 0x1;
constexpr ULONG PendingBit(ULONG role, ULONG side)
{
    const ULONG base = role == kRoleMicPlaybackMute ? 0x2 : role == kRoleLineInMute ? 0x8 : 0;
    return side == 1 ? base : side == 2 ? base << 1 : 0;
}
static_assert(PendingBit(kRoleMicPlaybackMute, 2) == 0x4 && PendingBit(kRoleLineInMute, 2) == 0x10);

// A vendor register bit behind a processing option: read verb, write verb (both 4-bit verbs).
struct ProcessingOption {
    ULONG option;
    ULONG readVerb;
    ULONG writeVerb;
    ULONG bit;
};

// Where a microphone's range pair (minimum, maximum) sits in the snapshot's MicInRanges and
// MicPlaybackRanges.
struct MicRangeSlots {
    ULONG micIn;
    ULONG micPlayback;
};

// ---- What the settings switch on ------------------------------------------------------------------

// The parts of the endpoints that depend on the settings, decided once per endpoint creation. A kind
// fills the fields it has; the others stay false.
struct Layout {
    bool lineInPlayback;      // mixer path of the line in
    bool micPlayback;
    bool cdPlayback;
    bool digitalOutput;       // the digital converter as a streaming pin, the AGC on the render path
    bool captureLineIn;
    bool captureCd;
    bool softMixer;           // NumOfSoftStream low byte 2 or more: volume, mixer and rate nodes per stream
    bool secondStream;        // the 3D stream on wave pin row 3
    bool masterBypass;        // the render master volume and mute bypassed on the input side
    bool secondLoudness;      // a second loudness node in the capture microphone path
    bool micBoost;            // the boost node in the capture microphone path
};

// A jack pin and the first bit of its byte in the jack-state word.
struct JackBit {
    ULONG pin;
    ULONG position;
};

constexpr BOOLEAN FindJackBit(std::span<const JackBit> bits, ULONG pin, ULONG* position)
{
    for (const JackBit& entry : bits) {
        if (entry.pin == pin) {
            *position = entry.position;
            return TRUE;
        }
    }
    return FALSE;
}

// The settings a kind's LayoutFor reads; each kind reads the fields it has.
struct LayoutInput {
    ULONG flags = 0;
    ULONG flags2 = 0;
    ULONG flags3 = 0;
    ULONG configDefault = 0;  // the function group's
    ULONG numOfSoftStream = 0;
    ULONG enable3D = 0;
};

// The render topology's pins: the wave side in, the speaker out, microphone, line and CD in.
inline constexpr qhda::TopologyPinRow kRenderTopologyPins[] = {
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSCATEGORY_AUDIO, .name = nullptr },
    { .flow = KSPIN_DATAFLOW_OUT, .category = &KSNODETYPE_SPEAKER, .name = &KSAUDFNAME_VOLUME_CONTROL },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSAUDFNAME_MIC_IN_VOLUME },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN_VOLUME },
    { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_CD_PLAYER, .name = &KSAUDFNAME_CD_AUDIO },
};

// The layout bits of the basic kinds' rows (models/endpoint_layout.h): a condition and its opposite are
// two bits.
enum : LayoutBits {
    kLineInPlayback = 1u << 0,
    kMicPlayback = 1u << 1,
    kCdPlayback = 1u << 2,
    kDigitalOutput = 1u << 3,
    kNoDigitalOutput = 1u << 4,
    kCaptureLineIn = 1u << 5,
    kCaptureCd = 1u << 6,
    kSecondStream = 1u << 7,
    kMasterPath = 1u << 8,
    kMasterBypass = 1u << 9,
    kOneLoudness = 1u << 10,     // the capture microphone path by its loudness nodes: one or two
    kTwoLoudness = 1u << 11,
    kMicBoost = 1u << 12,        // with or without the boost
    kNoMicBoost = 1u << 13,
};

constexpr LayoutBits BitsOf(const Layout& layout)
{
    return BitIf(layout.lineInPlayback, kLineInPlayback) | BitIf(layout.micPlayback, kMicPlayback) |
           BitIf(layout.cdPlayback, kCdPlayback) | BitIf(layout.digitalOutput, kDigitalOutput) |
           BitIf(!layout.digitalOutput, kNoDigitalOutput) | BitIf(layout.captureLineIn, kCaptureLineIn) |
           BitIf(layout.captureCd, kCaptureCd) | BitIf(layout.secondStream, kSecondStream) |
           BitIf(!layout.masterBypass, kMasterPath) | BitIf(layout.masterBypass, kMasterBypass) |
           BitIf(!layout.secondLoudness, kOneLoudness) | BitIf(layout.secondLoudness, kTwoLoudness) |
           BitIf(layout.micBoost, kMicBoost) | BitIf(!layout.micBoost, kNoMicBoost);
}

constexpr ULONG F = PCFILTER_NODE;

// ---- Rows both basic kinds build ------------------------------------------------------------------

// Render topology: both kinds' render node maps have the same twelve rows (the master volume and mute on
// the wave side, the AGC, the sum, the microphone, line and CD playback pairs, the output volume and
// mute), so the paths between kRenderTopologyPins and those rows are the same. Which paths a kind joins
// is its own ConnectionGroup table.
inline constexpr PCCONNECTION_DESCRIPTOR kRenderMasterPath[] = {
    { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 3, 1 }, { 10, 0, 11, 1 }, { 11, 0, F, 1 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kRenderLineInPath[] = { { F, 3, 6, 1 }, { 6, 0, 7, 1 }, { 7, 0, 3, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kRenderMicPath[] = { { F, 2, 4, 1 }, { 4, 0, 5, 1 }, { 5, 0, 3, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kRenderCdPath[] = { { F, 4, 8, 1 }, { 8, 0, 9, 1 }, { 9, 0, 3, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kRenderAgcPath[] = { { 3, 0, 2, 1 }, { 2, 0, 10, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kRenderSumToMaster[] = { { 3, 0, 10, 1 } };

// Render wave filter with fewer than two soft streams: the digital side with the digital output.
inline constexpr ConnectionGroup kPlainRenderConnections[] = {
    { .when = kAlways, .connections = kWaveAnalogIn },
    { .when = kDigitalOutput, .connections = kWaveDigitalIn },
    { .when = kAlways, .connections = kWaveAnalogToSum },
    { .when = kDigitalOutput, .connections = kWaveDigitalToSum },
    { .when = kAlways, .connections = kWaveSumOut },
};

// Capture wave filter: the kind's capture converter behind one streaming pin and an ADC node.
template <ULONG captureConverter>
struct CaptureWaveRows {
    static constexpr StreamingPinRow pins[] = { { .row = 0, .widgets = Widgets(captureConverter), .when = kAlways } };
    static constexpr WaveNodeRow nodes[] = {
        { .row = 0, .type = &KSNODETYPE_ADC, .widgets = Widgets(captureConverter), .when = kAlways },
    };
    static constexpr PCCONNECTION_DESCRIPTOR path[] = { { F, 1, 0, 1 }, { 0, 0, F, 0 } };
    static constexpr ConnectionGroup connections[] = { { .when = kAlways, .connections = path } };
    static constexpr WaveLayout wave { .streamingPins = pins, .bridgeRow = 1, .nodes = nodes, .connections = connections };
};

}  // namespace qhda::basic
