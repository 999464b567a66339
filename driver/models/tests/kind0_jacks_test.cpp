// Kind 0 and its jacks: what ports B and C and the microphone jack hold decides node 30's options, the
// output pins' sources, the converters' channel ids, the selectors 26 and 27, the line-in mapping, the
// routing state and the ranges.
#include "testing/kind0_machine.h"

#include "hdaudio/codec_fault.h"

namespace {

using k0test::kFourChannel;
using k0test::kSixChannel;
using k1test::Jack;
using qhda::kJackHeadphone;
using qhda::kJackLineIn;
using qhda::kJackMicIn;
using qhda::kJackSpeaker;

constexpr ULONG kMicRule = qhda::kRuleFlagMicIn;
constexpr ULONG kLineRule = qhda::kRuleFlagLineIn;
// The retasking flags go into the Flags setting and change which jack wins. With this one, port
// C's microphone goes before port B's.
constexpr ULONG kRetask = 0x10000;
// With this one, port B's microphone goes before port C's, the reverse of kRetask.
constexpr ULONG kRetaskPorts = 0x20000;
// One decibel in the 1/65536 dB units that kernel streaming uses for volume levels.
constexpr LONG kDb = 65536;

// Range settings whose values name their source: microphone input ±2 (port B), ±3 (port C), ±4
// (external), ±5 (internal) dB; microphone playback ±6, ±7, ±8, ±9 dB; line in ±10 (B), ±11 (C) dB.
std::vector<atest::RegValue> RangeValues()
{
    // Registry DWORDs are unsigned, so the negative bound is stored as its two's complement: -2 dB
    // is -131072, written as 0xFFFE0000.
    auto pair = [](std::u16string key, std::u16string stem, LONG db) {
        return std::vector<atest::RegValue> { atest::Dword(key, stem + u"Min", ULONG(-db * kDb)),
                                              atest::Dword(key, stem + u"Max", ULONG(db * kDb)) };
    };
    const std::u16string mic = u"Settings\\OEM\\MicInRange";
    const std::u16string playback = u"Settings\\OEM\\MicPlaybackRange";
    const std::u16string line = u"Settings\\OEM\\LineInRange";
    std::vector<atest::RegValue> values;
    for (auto part : { pair(mic, u"PortBMicIn", 2), pair(mic, u"PortCMicIn", 3), pair(mic, u"DedicatedExternalMicIn", 4),
                       pair(mic, u"DedicatedInternalMicIn", 5), pair(playback, u"PortBMicPlayback", 6),
                       pair(playback, u"PortCMicPlayback", 7), pair(playback, u"DedicatedExternalMicPlayback", 8),
                       pair(playback, u"DedicatedInternalMicPlayback", 9), pair(line, u"PortBLineIn", 10),
                       pair(line, u"PortCLineIn", 11) }) {
        values.insert(values.end(), part.begin(), part.end());
    }
    return values;
}

// The cases give the jacks themselves: the start builds no jack table of its own.
k0test::Kind0Machine Boot(const char* codec, ULONG flags, bool ranges = false)
{
    // Without ranges only Flags is written, which leaves every range setting absent;
    // RangesWithoutSettingsAreUnset depends on that.
    std::vector<atest::RegValue> values = ranges ? RangeValues() : std::vector<atest::RegValue> {};
    values.push_back(k1test::Oem(u"Flags", flags));
    atest::MachineSetup setup = k0test::Setup(codec, std::move(values));
    // Refusing one allocation of this tag is what keeps the table from being built. The start is
    // still expected to succeed, and the tests put their own jacks in afterwards.
    setup.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Faults().FailNext("pool", 1, "AzjW"); };
    return k0test::Kind0Machine(std::move(setup));
}

// The upper bound alone identifies the setting, because every pair is symmetric and has its own
// size: 196608 / 65536 = 3 means port C's microphone input.
LONG RangeDb(const KSPROPERTY_STEPPING_LONG& range) { return range.Bounds.SignedMaximum / kDb; }

// Verb 0xF01 reads a widget's connection select, an index into its connection list and not a node
// number.
ULONG Selected(k0test::Kind0Machine& m, UCHAR node) { return m.Codec().Peek(node, 0xF01); }
// The answer to verb 0xF06 carries the stream number in bits 4 to 7 and the lowest channel in bits
// 0 to 3. The mask keeps the channel, so 0x14 gives 4.
ULONG ChannelId(k0test::Kind0Machine& m, UCHAR node) { return m.Codec().Peek(node, 0xF06) & 0xF; }

// Looks through everything recorded since the last Clear, so the caller has to clear the events
// just before the action it tests.
bool MixerEventSent(k0test::Kind0Machine& m)
{
    for (const CodecEvent& e : m.Events().All()) {
        if (e.Type == 2 && e.NodeId == 25) {
            return true;
        }
    }
    return false;
}

// Marks a connection that the case does not check. Indexes are never negative, so -1 cannot be
// mistaken for one; this is why the expected values are signed.
constexpr LONG kAny = -1;

// The jacks describe the state after the plug or unplug: the event pin's record is present exactly
// when enabled is 1. The other records show what the remaining jacks hold at that moment.
struct EventCase {
    const char* what;
    const char* codec;
    ULONG flags;
    std::vector<Jack> jacks;
    ULONG currentInput;       // stored with MapInputSource (remember 1) before the event
    ULONG pin;
    ULONG kind;
    ULONG enabled;
    ULONG location;
    NTSTATUS status;
    // Starting with bit 0x2000 set makes both directions visible. Output on port B adds 0x8000 and
    // gives 0xA000, output on port C adds 0x4000 and gives 0x6000, and an input option that is
    // cleared leaves 0.
    USHORT register4;         // node 30's register behind verbs 4/0xC afterwards (it starts at 0x2000)
    LONG mic26;               // node 26's connection afterwards (it starts at 0)
    LONG line27;              // node 27's (it starts at 3)
    LONG pinSelect;           // the event pin's connection afterwards
    LONG capture18;           // node 18's (it starts at 0)
    bool mixerEvent;          // the widget event of type 2 for node 25
};

// Connection indexes: pins 19-21 and 29: 0 converter 16, 1 mixer 25, 2 converter 28, 3 converter 31;
// node 26: 0 port A, 1 port B, 2 port C, 3 node 23; node 27: 0 port A, 1 port B, 2 port C, 3 node 22.
const EventCase kEventCases[] = {
    { "headphone into port B plays the mixer", kSixChannel, 0, { { 20, kJackHeadphone, true } }, 0,
      20, kJackHeadphone, 1, 2, STATUS_SUCCESS, 0xA000, kAny, kAny, 1, kAny, false },
    { "speaker at location 1 in port B plays converter 31", kSixChannel, 0, { { 20, kJackSpeaker, true } }, 0,
      20, kJackSpeaker, 1, 1, STATUS_SUCCESS, 0xA000, kAny, kAny, 3, kAny, false },
    { "four channels: the same speaker plays the mixer", kFourChannel, 0, { { 20, kJackSpeaker, true } }, 0,
      20, kJackSpeaker, 1, 1, STATUS_SUCCESS, 0xA000, kAny, kAny, 1, kAny, false },
    { "speaker at location 2 in port C plays the mixer", kSixChannel, 0, { { 21, kJackSpeaker, true } }, 0,
      21, kJackSpeaker, 1, 2, STATUS_SUCCESS, 0x6000, kAny, kAny, 1, kAny, false },
    { "headphone removed from port B: nothing moves", kSixChannel, 0, { { 20, kJackHeadphone, false } }, 0,
      20, kJackHeadphone, 0, 2, STATUS_SUCCESS, 0x2000, kAny, kAny, 3, kAny, false },
    { "headphone on a pin without output route", kSixChannel, 0, { { 22, kJackHeadphone, true } }, 0,
      22, kJackHeadphone, 1, 2, STATUS_UNSUCCESSFUL, 0x2000, kAny, kAny, kAny, kAny, false },
    { "retasked: line in into port C", kSixChannel, kRetask, { { 21, kJackLineIn, true } }, 0,
      21, kJackLineIn, 1, 0, STATUS_SUCCESS, 0x2000, 0, 2, kAny, kAny, false },
    // Options 3 and 4 share a bit: port C's line in leaving clears it although port B holds one.
    { "retasked: line in out of port C, port B keeps one", kSixChannel, kRetask,
      { { 20, kJackLineIn, true }, { 21, kJackLineIn, false } }, 0,
      21, kJackLineIn, 0, 0, STATUS_SUCCESS, 0x0000, 0, 0, kAny, kAny, false },
    { "retasked: microphone into port B", kSixChannel, kRetask, { { 20, kJackMicIn, true } }, 0,
      20, kJackMicIn, 1, 0, STATUS_SUCCESS, 0x2000, 1, 2, kAny, kAny, true },
    { "retasked: port C's microphone keeps the selection", kSixChannel, kRetask,
      { { 20, kJackMicIn, true }, { 21, kJackMicIn, true } }, 0,
      20, kJackMicIn, 1, 0, STATUS_SUCCESS, 0x2000, 0, 3, kAny, kAny, true },
    { "retasked: a port microphone outranks the dedicated jack", kSixChannel, kRetask,
      { { 20, kJackMicIn, true }, { 23, kJackMicIn, true } }, 0,
      23, kJackMicIn, 1, 0, STATUS_SUCCESS, 0x2000, 0, 3, kAny, kAny, true },
    { "retasked: microphone out of port C, port B holds one", kSixChannel, kRetask,
      { { 20, kJackMicIn, true }, { 21, kJackMicIn, false } }, 0,
      21, kJackMicIn, 0, 0, STATUS_SUCCESS, 0x0000, 1, 2, kAny, kAny, true },
    { "retasked: microphone out of port B, port C empty", kSixChannel, kRetask, { { 20, kJackMicIn, false } }, 0,
      20, kJackMicIn, 0, 0, STATUS_SUCCESS, 0x0000, 3, 3, kAny, kAny, true },
    { "retasked: microphone out of port B, port C holds one", kSixChannel, kRetask,
      { { 20, kJackMicIn, false }, { 21, kJackMicIn, true } }, 0,
      20, kJackMicIn, 0, 0, STATUS_SUCCESS, 0x0000, 0, 3, kAny, kAny, true },
    { "ports retasked: microphone into port C", kSixChannel, kRetaskPorts,
      { { 20, kJackMicIn, true }, { 21, kJackMicIn, true } }, 0,
      21, kJackMicIn, 1, 0, STATUS_SUCCESS, 0x2000, 2, 1, kAny, kAny, true },
    { "ports retasked: microphone out", kSixChannel, kRetaskPorts, { { 21, kJackMicIn, false } }, 0,
      21, kJackMicIn, 0, 0, STATUS_SUCCESS, 0x0000, 3, 3, kAny, kAny, true },
    { "fixed: the active microphone is port C", kSixChannel, 0, { { 21, kJackMicIn, true, kMicRule } }, 0,
      21, kJackMicIn, 1, 0, STATUS_SUCCESS, 0x2000, 2, 1, kAny, kAny, false },
    { "fixed: the active line in is port B, line in captured", kSixChannel, 0,
      { { 20, kJackLineIn, true, kLineRule } }, 3, 20, kJackLineIn, 1, 0, STATUS_SUCCESS, 0x2000, 0, 1, kAny, 1,
      false },
    { "fixed: the active line in is port C, microphone captured", kSixChannel, 0,
      { { 21, kJackLineIn, true, kLineRule } }, 4, 21, kJackLineIn, 1, 0, STATUS_SUCCESS, 0x2000, 0, 2, kAny, 0,
      false },
};

// Each case boots a new machine, sets the jacks, brings the register and the selectors to known
// values, and only then sends its one event. The order matters, as the results are read as changes
// from those values.
TEST(Kind0Jacks, EventsSetOptionsRoutesAndSelectors)
{
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(c.what);
        k0test::Kind0Machine m = Boot(c.codec, c.flags);
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        qhda::CodecModelKind0& model = m.Model();
        k1test::SetJacks(m.Group(), c.jacks);
        m.Codec().SetVendorRegister(30, 0x4, 0, 0x2000);
        // The start positions differ from the expected moves: a microphone in port B takes node 26
        // from 0 to 1 and node 27 from 3 to 2. A case that keeps the selection must still read 0
        // and 3.
        for (auto [node, index] : { std::pair<ULONG, ULONG> { 26, 0 }, { 27, 3 }, { 18, 0 } }) {
            qhda::CodecWidget* widget = nullptr;
            // Stops the test here, because the widget pointer is used on the next line.
            ASSERT_EQ(m.Group().GetWidget(node, &widget), STATUS_SUCCESS);
            ASSERT_EQ(widget->SelectConnection(index), STATUS_SUCCESS);
        }
        // Zero means that no input is stored. With input 3 stored, the line-in event has to move
        // node 18 from 0 to 1; with input 4 stored, node 18 stays at 0.
        if (c.currentInput != 0) {
            (void)model.MapInputSource(c.currentInput, 1);
        }
        // The preparation above may have sent events of its own; clearing them leaves just those
        // of the jack event for MixerEventSent.
        m.Events().Clear();

        EXPECT_EQ(model.HandleJackEvent(c.pin, c.kind, c.enabled, c.location), c.status);
        EXPECT_EQ(k0test::Register(m, 0x4), c.register4);
        // The marker has to be sorted out before the cast, which would turn -1 into 0xFFFFFFFF.
        if (c.mic26 != kAny) {
            EXPECT_EQ(Selected(m, 26), ULONG(c.mic26));
        }
        if (c.line27 != kAny) {
            EXPECT_EQ(Selected(m, 27), ULONG(c.line27));
        }
        // Unlike nodes 26, 27 and 18, the event pin is not preset. The removed headphone's
        // expected 3 is therefore the connection the start left on pin 20.
        if (c.pinSelect != kAny) {
            EXPECT_EQ(Selected(m, UCHAR(c.pin)), ULONG(c.pinSelect));
        }
        if (c.capture18 != kAny) {
            EXPECT_EQ(Selected(m, 18), ULONG(c.capture18));
        }
        // Compared in both directions, so an event that was not expected fails the case as well.
        EXPECT_EQ(MixerEventSent(m), c.mixerEvent);
    }
}

// The converters' channel ids follow their pins' pairs after an output change: a speaker at location 1
// is the third pair of six channels and the second of four, one at location 5 the second.
TEST(Kind0Jacks, ChannelIdsFollowThePairs)
{
    // The same location can mean different pairs: location 1 is pair 2 on six channels but pair 1
    // on four. For this reason each case names its codec.
    struct PairCase {
        const char* codec;
        std::vector<Jack> jacks;
        ULONG pin;
        ULONG location;
        ULONG node;          // GetNodeChannelPair's node
        NTSTATUS status;
        ULONG pair;          // 99: not written
    };
    auto speakerAt = [](ULONG pin) { return std::vector<Jack> { Jack { pin, kJackSpeaker, true } }; };
    const PairCase cases[] = {
        { kSixChannel, speakerAt(21), 21, 1, 28, STATUS_SUCCESS, 2 },
        { kFourChannel, speakerAt(21), 21, 1, 28, STATUS_SUCCESS, 1 },
        { kSixChannel, speakerAt(20), 20, 5, 31, STATUS_SUCCESS, 1 },
        { kSixChannel, speakerAt(19), 19, 3, 16, STATUS_SUCCESS, 0 },
        { kSixChannel, { { 19, kJackHeadphone, true } }, 19, 2, 16, STATUS_SUCCESS, 0 },
        { kSixChannel, { { 19, kJackLineIn, true } }, 19, 0, 16, STATUS_SUCCESS, 99 },
        { kSixChannel, { { 19, kJackSpeaker, false } }, 19, 0, 16, STATUS_SUCCESS, 0 },
        { kSixChannel, {}, 19, 0, 16, STATUS_UNSUCCESSFUL, 0 },       // no record for port A
        { kSixChannel, {}, 29, 0, 29, STATUS_SUCCESS, 0 },            // the speaker pin without one
        { kFourChannel, speakerAt(22), 22, 1, 22, STATUS_SUCCESS, 1 },
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " node " + std::to_string(c.node) + " location " + std::to_string(c.location));
        k0test::Kind0Machine m = Boot(c.codec, 0);
        std::vector<Jack> jacks = c.jacks;
        // At least one element is allocated, so the cases without jacks still hand over a real
        // array; count stays 0 for them.
        auto* records = qhda::NewPoolArray<qhda::JackRecord>(NonPagedPool, std::max<size_t>(jacks.size(), 1), qhda::kTagJack);
        ULONG count = 0;
        for (const Jack& jack : jacks) {
            // DevLoc must carry the case's location, because the pair of a plugged speaker is
            // worked out from it.
            records[count++] = { .Pin = jack.pin, .ConDev = jack.kind, .DefDev = jack.kind, .DevLoc = c.location,
                                 .DevPresent = jack.present ? 1u : 0u, .Enabled = 1 };
        }
        // The array is handed over to the group here and is not freed by the test.
        m.Group().AdoptJackTable(records, count);
        // A value that is no valid pair shows whether the call wrote anything: the line-in jack
        // succeeds and leaves 99, while the missing record fails and still writes 0.
        ULONG pair = 99;
        EXPECT_EQ(m.Model().GetNodeChannelPair(c.node, &pair), c.status);
        EXPECT_EQ(pair, c.pair);
        // Only a converter has a channel id to compare. Cases that ask about the pin itself, such
        // as 29 or 22, and cases without a written pair end here.
        if (c.pair != 99 && NT_SUCCESS(c.status) && c.node != c.pin) {
            // The output event sets the converter's channel id from the same pair.
            ASSERT_EQ(m.Model().HandleJackEvent(c.pin, c.jacks.empty() ? kJackSpeaker : c.jacks[0].kind, 1, c.location),
                      STATUS_SUCCESS);
            // A pair's id is its first channel, so pair 2 gives channel 4 and pair 1 gives channel
            // 2.
            EXPECT_EQ(ChannelId(m, UCHAR(c.node)), 2 * c.pair);
        }
    }
}

// What the model should answer for one set of jacks. No event is sent, so the answers come from
// the jack table and Flags alone.
struct ViewCase {
    const char* what;
    ULONG flags;
    std::vector<Jack> jacks;
    ULONG lineInput;          // MapInputSource (3, 0)
    ULONG captureLineRoute;   // GetRouteState (1, 3)
    LONG micDb;               // the range pair GetMicInputRange chose
    // The setting before it is limited to the hardware range; it names the same jack as micDb, and
    // is 4 higher in every case.
    LONG playbackDb;
    LONG lineDb;
};

// With nothing plugged the answers fall back to the internal microphone (5 and 9) and to port B's
// line in (10). Several cases differ only in Flags or in one jack, which shows who wins.
const ViewCase kViewCases[] = {
    { "nothing plugged", 0, {}, 2, 1, 5, 9, 10 },
    { "line in port B", kRetask, { { 20, kJackLineIn, true } }, 2, 1, 5, 9, 10 },
    { "line in port C only", kRetask, { { 21, kJackLineIn, true } }, 3, 2, 5, 9, 11 },
    { "line in both ports: the input stays on port B's, the range is port C's", kRetask,
      { { 20, kJackLineIn, true }, { 21, kJackLineIn, true } }, 2, 1, 5, 9, 11 },
    { "microphone port C, line in nowhere", kRetask, { { 21, kJackMicIn, true } }, 2, 1, 3, 7, 10 },
    { "retasked: microphones in both ports, port C wins", kRetask,
      { { 20, kJackMicIn, true }, { 21, kJackMicIn, true } }, 2, 1, 3, 7, 10 },
    { "ports retasked: microphones in both ports, port B wins", kRetaskPorts,
      { { 20, kJackMicIn, true }, { 21, kJackMicIn, true } }, 2, 1, 2, 6, 10 },
    { "retasked: the dedicated jack", kRetask, { { 23, kJackMicIn, true } }, 2, 1, 4, 8, 10 },
    { "ports retasked: port C over the dedicated jack", kRetaskPorts,
      { { 21, kJackMicIn, true }, { 23, kJackMicIn, true } }, 2, 1, 3, 7, 10 },
    { "fixed: the microphone rule on port B", 0, { { 20, kJackMicIn, true, kMicRule } }, 2, 1, 2, 6, 10 },
    { "fixed: the microphone rule on the dedicated jack", 0, { { 23, kJackMicIn, true, kMicRule } }, 2, 1, 4, 8, 10 },
};

TEST(Kind0Jacks, WhatThePortsHoldDecidesMappingRoutesAndRanges)
{
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.what);
        k0test::Kind0Machine m = Boot(kSixChannel, c.flags, true);
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        qhda::CodecModelKind0& model = m.Model();

        // Remember is 0 in these queries, unlike the call in the event test that stores its input.
        EXPECT_EQ(model.MapInputSource(3, 0), c.lineInput);
        for (ULONG input : { 1u, 2u, 4u, 5u }) {
            EXPECT_EQ(model.MapInputSource(input, 0), input);
        }
        // Follows the mapping above: line input 2 goes with route 1, and line input 3 with route
        // 2.
        EXPECT_EQ(model.GetRouteState(1, 3), c.captureLineRoute);
        // Pairs of row and expected input. Rows 4 to 9 give the same answer whatever the jacks
        // hold, and rows 0 and 12 belong to no input and give 0.
        const ULONG render[][2] = { { 4, 2 }, { 5, 2 }, { 6, 1 }, { 7, 1 }, { 8, 3 }, { 9, 3 }, { 0, 0 }, { 12, 0 } };
        for (const auto& [row, input] : render) {
            EXPECT_EQ(model.GetRouteState(0, row), input) << "render row " << row;
        }
        const ULONG capture[][2] = { { 2, 1 }, { 4, 3 }, { 5, 4 }, { 0, 0 }, { 6, 0 }, { 8, 0 } };
        for (const auto& [row, input] : capture) {
            EXPECT_EQ(model.GetRouteState(1, row), input) << "capture row " << row;
        }

        // The filled Reserved field must survive the call, which shows that the model sets the
        // range without wiping the whole structure.
        KSPROPERTY_STEPPING_LONG range { .Reserved = 0x5A5A };
        EXPECT_EQ(model.GetMicInputRange(&range), STATUS_SUCCESS);
        EXPECT_EQ(RangeDb(range), c.micDb);
        // 0x18000 is 98304, or 1.5 dB in units of 1/65536 dB.
        EXPECT_EQ(range.SteppingDelta, 0x18000u);
        EXPECT_EQ(range.Reserved, 0x5A5Au);
        // The hardware range is lopsided, -8 to +8.5 dB, so that a mix-up of the two bounds would
        // show.
        const KSPROPERTY_STEPPING_LONG hardware { .SteppingDelta = 0x10000, .Bounds = { { -8 * kDb, 8 * kDb + kDb / 2 } } };
        EXPECT_EQ(model.GetMicPlaybackRange(&hardware, &range), STATUS_SUCCESS);
        // The result is the overlap of setting and hardware. A setting of 9 is cut to -8 and +8.5
        // dB, while 6 fits inside and stays at -6 and +6.
        EXPECT_EQ(range.Bounds.SignedMaximum, std::min(c.playbackDb * kDb, 8 * kDb + kDb / 2));
        EXPECT_EQ(range.Bounds.SignedMinimum, std::max(-c.playbackDb * kDb, -8 * kDb));
        EXPECT_EQ(model.GetLineInputRange(&range), STATUS_SUCCESS);
        EXPECT_EQ(RangeDb(range), c.lineDb);
    }
}

TEST(Kind0Jacks, RangesWithoutSettingsAreUnset)
{
    k0test::Kind0Machine m = Boot(kSixChannel, 0);
    KSPROPERTY_STEPPING_LONG range {};
    EXPECT_EQ(m.Model().GetMicInputRange(&range), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m.Model().GetLineInputRange(&range), STATUS_UNSUCCESSFUL);
    // The structure started out zeroed, so this marker must have been written by the failing
    // calls.
    EXPECT_EQ(range.Bounds.SignedMaximum, qhda::kRangeNotSet);
    EXPECT_EQ(m.Model().GetCdInputRange(&range), STATUS_UNSUCCESSFUL);
    // The playback range falls back to the hardware's, reported so.
    const KSPROPERTY_STEPPING_LONG hardware { .SteppingDelta = 0x10000, .Bounds = { { -kDb, kDb } } };
    // The status says that no setting was found, yet the range is filled in and usable: the
    // hardware's -1 to +1 dB is passed on unchanged.
    EXPECT_EQ(m.Model().GetMicPlaybackRange(&hardware, &range), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(range.Bounds.SignedMinimum, -kDb);
    EXPECT_EQ(range.Bounds.SignedMaximum, kDb);
}

TEST(Kind0Options, EachOptionMovesItsBitOnly)
{
    k0test::Kind0Machine m = Boot(kSixChannel, 0);
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    sim::Codec& codec = m.Codec();
    struct OptionCase {
        ULONG option;
        USHORT setVerb;
        USHORT bit;
    };
    // The verb that writes an option also names the register it lives in. Option 7 is left out
    // because it has no register bit; it is covered further down.
    const OptionCase cases[] = {
        { 0, 0x6, 0x4 }, { 1, 0x4, 0x8000 }, { 2, 0x4, 0x4000 }, { 3, 0x4, 0x2000 }, { 4, 0x4, 0x2000 },
        { 5, 0x6, 0x400 }, { 6, 0x6, 0x100 }, { 8, 0x3, 0x2000 }, { 9, 0x3, 0x8000 },
    };
    constexpr USHORT kBanks[] = { 0x6, 0x4, 0x3 };
    for (const OptionCase& c : cases) {
        for (USHORT bank : kBanks) {
            // Bit 0 belongs to none of the options in the table, so it must survive both calls. A
            // plain write instead of a read, change and write back would lose it.
            codec.SetVendorRegister(30, bank, 0, 0x0001);
        }
        EXPECT_EQ(m.Model().SetProcessingOption(c.option, 1), STATUS_SUCCESS) << c.option;
        // All three registers are read back, to catch a bit that lands in the wrong one. Option 0
        // must give 0x0005 in register 0x6 and leave 0x0001 in the other two.
        for (USHORT bank : kBanks) {
            EXPECT_EQ(codec.VendorRegister(30, bank), bank == c.setVerb ? 0x0001 | c.bit : 0x0001)
                << "option " << c.option << " bank " << bank;
        }
        EXPECT_EQ(m.Model().SetProcessingOption(c.option, 0), STATUS_SUCCESS) << c.option;
        EXPECT_EQ(codec.VendorRegister(30, c.setVerb), 0x0001) << c.option;
    }
    // Emptied here for two checks: the size just below and the write counts at the end, which
    // would otherwise include the writes of the loop above.
    codec.Log().Clear();
    // Numbers without a register bit are accepted with success but must not send a single command.
    for (ULONG option : { 7u, 10u, 11u }) {
        EXPECT_EQ(m.Model().SetProcessingOption(option, 1), STATUS_SUCCESS);
    }
    EXPECT_EQ(codec.Log().Size(), 0u);

    // A read that fails, or comes back without the valid bit, is returned and nothing is written.
    codec.AddFault({ .match = sim::CommandMatch::Verb(30, 0xC), .status = STATUS_IO_TIMEOUT });
    // Option 1 lives in the register that verb 0xC reads, so the timeout hits the read and has to
    // come back unchanged.
    EXPECT_EQ(m.Model().SetProcessingOption(1, 1), STATUS_IO_TIMEOUT);
    // This fault leaves the transfer itself successful and only takes the valid bit from the
    // answer. Checking the status alone would not notice it, and a meaningless value would be
    // written back.
    codec.AddFault({ .action = sim::FaultAction::ClearValid, .match = sim::CommandMatch::Verb(30, 0xB) });
    EXPECT_EQ(m.Model().SetProcessingOption(9, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(codec.Log().Count({ .node = 30, .verb = 0x4 }), 0u);
    EXPECT_EQ(codec.Log().Count({ .node = 30, .verb = 0x3 }), 0u);
    // Still the value the loop left behind, so the failed read has not changed the register.
    EXPECT_EQ(codec.VendorRegister(30, 0x4), 0x0001);
}

}  // namespace
