#pragma once
// The rows the basic kinds (0 and 1) build their two endpoints from: node-map entries, settings-dependent
// groups of connections, streaming pins and wave nodes. A kind's tables decide a Layout once per endpoint
// creation, and both the builder and the descriptor counts walk the same rows under it.
#include <initializer_list>
#include <span>

#include "models/codec_model.h"
#include "models/endpoint_rows.h"
#include "base/guid.h"
#include "base/types.h"
#include "portcls/pc_descriptors.h"
#include "portcls/portcls.h"

namespace qhda::basic {

// The AGC node of the render topology carries this name.
inline constexpr GUID kAgcNodeName = sim::GuidFromString("{185FEF0D-9905-11D1-95A9-00C04FB925D3}");

constexpr ModelNodeEntry Node(ULONG row, ULONG role, const GUID& type, const GUID* name, ULONG inputAmp,
                              std::initializer_list<ULONG> widgets)
{
    ModelNodeEntry entry { .Index = row, .Role = role, .Type = &type, .Name = name, .InputAmp = inputAmp,
                           .WidgetCount = ULONG(widgets.size()), .Widgets = {} };
    ULONG i = 0;
    for (ULONG widget : widgets) {
        entry.Widgets[i++] = widget;
    }
    return entry;
}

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

enum class When : UCHAR {
    Always,
    LineInPlayback,
    MicPlayback,
    CdPlayback,
    DigitalOutput,
    NoDigitalOutput,
    CaptureLineIn,
    CaptureCd,
    SecondStream,
    MasterPath,
    MasterBypass,
    // The capture microphone path by its loudness nodes: one or two, with or without the boost.
    CaptureOneLoudness,
    CaptureOneNoBoost,
    CaptureTwoLoudness,
    CaptureTwoNoBoost,
};

constexpr bool Holds(When when, const Layout& layout)
{
    switch (when) {
    case When::Always: return true;
    case When::LineInPlayback: return layout.lineInPlayback;
    case When::MicPlayback: return layout.micPlayback;
    case When::CdPlayback: return layout.cdPlayback;
    case When::DigitalOutput: return layout.digitalOutput;
    case When::NoDigitalOutput: return !layout.digitalOutput;
    case When::CaptureLineIn: return layout.captureLineIn;
    case When::CaptureCd: return layout.captureCd;
    case When::SecondStream: return layout.secondStream;
    case When::MasterPath: return !layout.masterBypass;
    case When::MasterBypass: return layout.masterBypass;
    case When::CaptureOneLoudness: return !layout.secondLoudness && layout.micBoost;
    case When::CaptureOneNoBoost: return !layout.secondLoudness && !layout.micBoost;
    case When::CaptureTwoLoudness: return layout.secondLoudness && layout.micBoost;
    case When::CaptureTwoNoBoost: return layout.secondLoudness && !layout.micBoost;
    }
    return false;
}

constexpr ULONG F = PCFILTER_NODE;

struct ConnectionGroup {
    When when;
    std::span<const PCCONNECTION_DESCRIPTOR> connections;
};

constexpr ULONG CountConnections(std::span<const ConnectionGroup> groups, const Layout& layout)
{
    ULONG count = 0;
    for (const ConnectionGroup& group : groups) {
        count += Holds(group.when, layout) ? ULONG(group.connections.size()) : 0;
    }
    return count;
}

// ---- Wave filters ---------------------------------------------------------------------------------

constexpr ULONG kNoWidget = 0;
// A row over the kind's output converters (two or three, decided at creation) instead of one widget.
constexpr ULONG kConverterList = 0xFFFF;

struct StreamingPinRow {
    ULONG row;
    ULONG widget;
    When when;
};

struct WaveNodeRow {
    ULONG row;
    const GUID* type;
    ULONG widget;             // kNoWidget: a node without widgets
    When when;
};

struct WaveLayout {
    std::span<const StreamingPinRow> streamingPins;
    ULONG bridgeRow;
    std::span<const WaveNodeRow> nodes;
    std::span<const ConnectionGroup> connections;
};

template <class Rows>
constexpr ULONG CountRows(const Rows& rows, const Layout& layout)
{
    ULONG count = 0;
    for (const auto& row : rows) {
        count += Holds(row.when, layout) ? 1 : 0;
    }
    return count;
}

constexpr ULONG WavePinCount(const WaveLayout& wave, const Layout& layout)
{
    return CountRows(wave.streamingPins, layout) + 1;
}

constexpr ULONG WaveNodeCount(const WaveLayout& wave, const Layout& layout) { return CountRows(wave.nodes, layout); }

constexpr ULONG WaveConnectionCount(const WaveLayout& wave, const Layout& layout)
{
    return CountConnections(wave.connections, layout);
}

}  // namespace qhda::basic
