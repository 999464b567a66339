// Kinds 4 and 5: the jack policy (ConfigureJackPin, HandleJackEvent, the master mute), the capture source
// and what the engine hears of it, the jack report, the ranges and the boost.
#include "testing/kind45_machine.h"

#include <cstring>

#include "protocol_records.h"
#include "testing/engine_test_util.h"

namespace {

using k1test::Jack;

// These codes serve as the kind in Jack records, as the kind argument of ConfigureJackPin and
// HandleJackEvent, and as the DefaultJack value for a port, so one constant must suit all three
// uses.
constexpr ULONG kMic = 10;
constexpr ULONG kLineIn = 8;
constexpr ULONG kHeadphone = 2;
constexpr ULONG kLineOut = 0;
constexpr ULONG kRule = 0x20;          // the active microphone jack
constexpr ULONG kLineRule = 0x40;      // the active line-in jack

// The configuration default without the internal-microphone bit: the capture endpoint gets the internal
// microphone's branch, so the selector's inputs are {1: microphone, 2: line}.
constexpr ULONG kWithInternalBranch = 0xE000C000;

// Goes through the driver's widget object rather than peeking at the codec, so it also covers the
// driver's own way of reading a selector.
ULONG Connection(k45test::Kind45Machine& m, ULONG node)
{
    qhda::CodecWidget* widget = nullptr;
    // No table below expects 99, so a node without a widget shows up as a mismatch instead of
    // passing as input 0.
    ULONG index = 99;
    if (NT_SUCCESS(m.Group().GetWidget(node, &widget))) {
        (void)widget->GetConnectionSelect(&index);
    }
    return index;
}

// The left output amplifier's gain as the codec holds it.
ULONG OutputGain(k45test::Kind45Machine& m, UCHAR node)
{
    // Bit 7 of an amplifier value is the mute bit. Masking it off leaves the gain step, so a muted
    // amplifier still reports its gain.
    return m.Codec().Amp(node, sim::AmpDirection::Output, sim::AmpSide::Left) & 0x7F;
}

// Converter 20 back on selector 23, where the start may have left it on the internal microphone.
void ResetConverter20(k45test::Kind45Machine& m)
{
    // A failed ASSERT in a void helper leaves the helper, not the test. The failure is recorded
    // and the calling test goes on.
    qhda::CodecWidget* widget = nullptr;
    ASSERT_EQ(m.Group().GetWidget(20, &widget), STATUS_SUCCESS);
    ASSERT_EQ(widget->SelectConnection(0), STATUS_SUCCESS);
}

// Verb 0xF07 reads the pin widget control. In the values expected below, 0x20 is input enable
// alone, and 0x24 adds the reference voltage a microphone needs.
ULONG PinControl(k45test::Kind45Machine& m, UCHAR node) { return m.Codec().Peek(node, 0xF07) & 0xFF; }

// Ports B, C and F get different steps, 1, 2 and 3, so the gain found on selector 23 tells which
// port's step was applied. With boostState 0 the expected gain is 0 whatever the port.
std::vector<atest::RegValue> BoostSettings(ULONG boostState)
{
    return { k1test::Oem(u"Flags", 0), atest::Dword(u"Settings\\OEM\\MicInRange", u"PortBDefaultBoostGainStep", 1),
             atest::Dword(u"Settings\\OEM\\MicInRange", u"PortCDefaultBoostGainStep", 2),
             atest::Dword(u"Settings\\OEM\\MicInRange", u"PortFDefaultBoostGainStep", 3),
             atest::Dword(u"GlobalSettings", u"MicBoostState", boostState) };
}

// Each row starts its own machine, because the feature bits are in place before the start and a
// port switched off by one row would otherwise carry over into the next.
TEST(Kind45Jacks, ConfigureJackPinSwitchesPortsByKindRuleAndBios)
{
    struct Case {
        const char* name;
        ULONG config;
        std::vector<atest::RegValue> values;
        UCHAR pin;
        ULONG kind;
        ULONG enabled;
        ULONG rule;
        // Not checked for pin 35, the internal microphone; that pin is judged by its pin control
        // alone.
        bool disabled;
        // Left empty for the output rows, where the check is skipped. An expected 0x00 is a real
        // check that the input has been switched off.
        std::optional<ULONG> pinControl;
    };
    // The value name carries the node number in hexadecimal: 0x1a is node 26, port B.
    const std::vector<atest::RegValue> portBMic = { atest::Dword(u"Settings\\OEM\\DefaultJack", u"Wid1a", kMic) };
    // The same rule bit works in opposite directions: 0x20 switches output ports A and D off but
    // keeps microphone port B on. The feature bits can turn that round: with 0xE400C000 the
    // rule-selected microphone on B ends at 0x24, while 0xEC00C000, which adds bit 27, together
    // with a microphone default for B gives a disabled port and 0x00. For node 35, bit 26 set
    // gives 0x00 and clear gives 0x24.
    const Case cases[] = {
        { "headphone on A", 0xE400C000, {}, 25, kHeadphone, 1, 0, false, std::nullopt },
        { "headphone on A, disabled", 0xE400C000, {}, 25, kHeadphone, 0, 0, true, std::nullopt },
        { "headphone on A, rule-selected", 0xE400C000, {}, 25, kHeadphone, 1, kRule, true, std::nullopt },
        { "line out on D, rule-selected", 0xE400C000, {}, 28, kLineOut, 1, kRule, true, std::nullopt },
        { "line out on C, rule 0x40 keeps it", 0xE400C000, {}, 27, kLineOut, 1, 0x40, false, std::nullopt },
        { "line out on C, no rule bits", 0xE400C000, {}, 27, kLineOut, 1, 0, true, std::nullopt },
        { "microphone on B, rule-selected", 0xE400C000, {}, 26, kMic, 1, kRule, false, 0x24 },
        { "microphone on B, not rule-selected", 0xE400C000, {}, 26, kMic, 1, 0, true, 0x00 },
        { "microphone on B, rule-selected and allowed", 0xEC00C000, portBMic, 26, kMic, 1, kRule, true, 0x00 },
        { "line in on C", 0xE400C000, {}, 27, kLineIn, 1, 0, false, 0x20 },
        { "internal microphone, allowed", 0xE400C000, {}, 35, kMic, 1, kRule, false, 0x00 },
        { "internal microphone, bit 26 clear", 0xE000C000, {}, 35, kMic, 1, kRule, false, 0x24 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k45test::Kind45Machine m(k1test::WithGroupConfig(k45test::Setup("kind4.codec", c.values), c.config));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        EXPECT_EQ(m.Model().ConfigureJackPin(c.pin, c.kind, c.enabled, 0, c.rule), STATUS_SUCCESS);
        if (c.pin != 35) {
            EXPECT_EQ(m.Model().PortDisabled(c.pin), c.disabled);
        }
        if (c.pinControl) {
            EXPECT_EQ(PinControl(m, c.pin), *c.pinControl);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
    // Node 40 is none of the jack pins used above, and the call must report failure for it rather
    // than quietly succeed.
    k45test::Kind45Machine m(k45test::Setup("kind4.codec"));
    EXPECT_EQ(m.Model().ConfigureJackPin(40, kMic, 1, 0, 0), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// A microphone jack moves selector 23 and converter 20 to it with its port's boost step; without one,
// converter 20 takes the internal microphone unless a port that defaults to a microphone holds a plug.
TEST(Kind45Jacks, MicrophoneAndLineJacksMoveTheSelectors)
{
    struct Case {
        const char* name;
        ULONG config;
        ULONG boostState;
        std::vector<Jack> jacks;
        // Added to the boost settings before the start; the jack records, by contrast, are put in
        // place after it.
        std::vector<atest::RegValue> extra;
        ULONG kind;
        // Input of selector 23, the microphone selector: 0 is port B, 1 is port C and 3 is port F.
        ULONG selector23;
        // Input of converter 20: 0 is selector 23 and 2 is the internal microphone.
        ULONG converter20;
        // Expected gain of selector 23's output amplifier, which is the boost step of the chosen
        // port.
        ULONG boost;
        // Input of selector 24, the line selector: 1 for a line on port C, 0 for one on port B.
        ULONG selector24;
        ULONG converter21;
    };
    const std::vector<atest::RegValue> portBDefault = { atest::Dword(u"Settings\\OEM\\DefaultJack", u"Wid1a", kMic) };
    // With no active microphone jack, converter 20 normally goes to input 2. In the port B row the
    // jack has a plug but rule 0, so it is not active; yet because B defaults to a microphone,
    // converter 20 stays on input 0. With 0xE400C000 an active microphone on C moves nothing and
    // sets no boost, although MicBoostState is 1.
    const Case cases[] = {
        { "microphone on C", kWithInternalBranch, 1, { { 27, kMic, true, kRule } }, {}, kMic, 1, 0, 2, 0, 1 },
        { "microphone on C, boost off", kWithInternalBranch, 0, { { 27, kMic, true, kRule } }, {}, kMic, 1, 0, 0, 0, 1 },
        { "microphone on B", kWithInternalBranch, 1, { { 26, kMic, true, kRule } }, {}, kMic, 0, 0, 1, 0, 1 },
        { "microphone on F", kWithInternalBranch, 1, { { 30, kMic, true, kRule } }, {}, kMic, 3, 0, 3, 0, 1 },
        { "no microphone jack", kWithInternalBranch, 1, {}, {}, kMic, 0, 2, 0, 0, 1 },
        { "no microphone jack, port B plugged", kWithInternalBranch, 1, { { 26, kMic, true, 0 } }, portBDefault, kMic, 0, 0, 0, 0, 1 },
        { "internal microphone chain: nothing", 0xE400C000, 1, { { 27, kMic, true, kRule } }, {}, kMic, 0, 0, 0, 0, 1 },
        { "line on C", kWithInternalBranch, 1, { { 27, kLineIn, true, kLineRule } }, {}, kLineIn, 0, 0, 0, 1, 1 },
        { "line on B", kWithInternalBranch, 1, { { 26, kLineIn, true, kLineRule } }, {}, kLineIn, 0, 0, 0, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<atest::RegValue> values = BoostSettings(c.boostState);
        values.insert(values.end(), c.extra.begin(), c.extra.end());
        k45test::Kind45Machine m(k1test::WithGroupConfig(k45test::Setup("kind4.codec", values), c.config));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        // This has to come before the event. From a known 0, a converter 20 found on input 2 can
        // only have been moved there by HandleJackEvent.
        ResetConverter20(m);
        EXPECT_EQ(m.Model().HandleJackEvent(0, c.kind, 1, 0), STATUS_SUCCESS);
        EXPECT_EQ(Connection(m, 23), c.selector23);
        EXPECT_EQ(Connection(m, 20), c.converter20);
        EXPECT_EQ(OutputGain(m, 23), c.boost);
        EXPECT_EQ(Connection(m, 24), c.selector24);
        EXPECT_EQ(Connection(m, 21), c.converter21);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The capture source: the input is clamped to 1 to 3 and its map entry decides the converter, the
// selector and what the engine hears.
TEST(Kind45Jacks, SelectInputSourceFollowsTheInputMap)
{
    struct Case {
        const char* name;
        ULONG input;
        std::vector<Jack> jacks;
        // The model's own source number, not the input number: 0 is the microphone, 1 the line and
        // 3 the second microphone.
        ULONG source;
        ULONG adc;
        // Counted from just before the call, so events sent during the start do not matter.
        ULONG events;             // engine events sent
        // Set for source 0 alone; the second microphone, source 3, reports 0 like the line. It is
        // not checked in the row that expects no event.
        ULONG micFlag;            // the last event's first value
        ULONG converter20;
        // Stays at 1 in all rows: choosing the line changes the active converter to 21 but does
        // not move that converter's own input.
        ULONG converter21;
    };
    // Inputs: 1 internal microphone, 2 line, 3 second microphone.
    const Case cases[] = {
        { "input 0 is input 1, microphone on C", 0, { { 27, kMic, true, kRule } }, 0, 20, 1, 1, 0, 1 },
        { "input 1 without a microphone jack: nothing", 1, {}, 0, 20, 0, 0, 0, 1 },
        { "input 2, line on C", 2, { { 27, kLineIn, true, kLineRule } }, 1, 21, 1, 0, 0, 1 },
        { "input 7 is input 3: the second microphone", 7, {}, 3, 20, 1, 0, 3, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags5 bit 0x2 adds the second microphone as a third input. Without it the same feature
        // bits give two inputs, and the upper limit of the clamp would have nothing to select.
        k45test::Kind45Machine m(k1test::WithGroupConfig(
            k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", 0x2) }), kWithInternalBranch));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        ResetConverter20(m);
        const ULONG before = k1test::LastEngineEvent(*m.Adapter()).count;
        // Input 0 is raised to 1 and input 7 lowered to 3. Input 1 without an active microphone
        // jack still returns success, but sends no event and leaves converter 20 where the reset
        // put it.
        EXPECT_EQ(m.Model().SelectInputSource(c.input, 0), STATUS_SUCCESS);
        EXPECT_EQ(m.Model().CaptureSource(), c.source);
        EXPECT_EQ(m.Model().GetActiveAdcNode(), c.adc);
        // Capture processing is allowed for source 0 alone, so the second microphone is refused
        // just as the line is.
        EXPECT_EQ(bool(m.Model().AllowsCaptureProcessing()), c.source == 0);
        const k1test::EngineEvent last = k1test::LastEngineEvent(*m.Adapter());
        EXPECT_EQ(last.count - before, c.events);
        if (c.events != 0) {
            EXPECT_EQ(last.event, 1u);
            EXPECT_EQ(last.value, c.micFlag);
        }
        EXPECT_EQ(Connection(m, 20), c.converter20);
        EXPECT_EQ(Connection(m, 21), c.converter21);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The line jack selects the map's line input: input 1 where the endpoint has no internal-microphone
// branch (inputs {1: line, 2: second microphone}), not input 2, which is the second microphone there.
TEST(Kind45Jacks, RefreshSelectsTheLineByTheInputMap)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", 0x2) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    // A precondition, not a result: if the chain were off, the line would be input 2 and the test
    // would no longer tell the map lookup from a fixed number.
    ASSERT_TRUE(m.Model().InternalMicChain());
    k1test::SetJacks(m.Group(), { { 27, kLineIn, true, kLineRule } });
    EXPECT_EQ(m.Model().RefreshInputSource(), STATUS_SUCCESS);
    EXPECT_EQ(m.Model().CaptureSource(), 1u);
    EXPECT_EQ(m.Model().GetActiveAdcNode(), 21u);
    // The cast is unchecked and holds while the test adapter's engine is the recording one. It is
    // needed here to read the event's second value as well as the first.
    const auto* engine = static_cast<const atest::RecordingStreamEngine*>(m.Adapter()->Engine());
    EXPECT_EQ(engine->LastEvent(), 1u);
    EXPECT_EQ(engine->LastEventValue(), 0u);
    EXPECT_EQ(engine->LastEventValue2(), 1u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// SelectOutput tells the engine whether a microphone records: the new input's kind without restore, the
// old one's with it.
TEST(Kind45Jacks, SelectOutputReportsTheMicrophoneFlag)
{
    k45test::Kind45Machine m(k1test::WithGroupConfig(k45test::Setup("kind4.codec"), kWithInternalBranch));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    ASSERT_EQ(m.Model().SelectedOutput(), 1u);            // input 1: the microphone, input 2: the line
    m.Model().SelectOutput(2, 0);
    EXPECT_EQ(k1test::LastEngineEvent(*m.Adapter()).value, 0u);
    EXPECT_EQ(m.Model().SelectedOutput(), 2u);
    // The selection moves to 1 although the event describes input 2. The next call proves the
    // move, since it then reports the microphone as the old input.
    m.Model().SelectOutput(1, 1);
    EXPECT_EQ(k1test::LastEngineEvent(*m.Adapter()).value, 0u);     // the old selection, the line
    m.Model().SelectOutput(2, 1);
    EXPECT_EQ(k1test::LastEngineEvent(*m.Adapter()).value, 1u);     // the old selection, the microphone
    const ULONG events = k1test::LastEngineEvent(*m.Adapter()).count;
    // With two inputs, 4 is out of range. It is ignored, with no event and no change of selection,
    // whereas SelectInputSource clamps such a number.
    m.Model().SelectOutput(4, 0);
    EXPECT_EQ(k1test::LastEngineEvent(*m.Adapter()).count, events);
    EXPECT_EQ(m.Model().SelectedOutput(), 2u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// PortIndex counts from port A, so it is the node number less 25: node 28 gives 3 and node 31
// gives 6. The report follows that order, not the order of the jack records.
TEST(Kind45Jacks, JackReportListsThePortsInOrder)
{
    struct Case {
        const char* name;
        const char* codec;
        std::vector<Jack> jacks;
        // Selector 1 returns success with an empty report.
        ULONG selector;
        std::vector<qhda::JackReportEntry> entries;
    };
    // A headphone has device code 1 and a line out code 4. On port D the headphone flag depends on
    // the codec: 0 on kind 4, 1 on kind 5. Port E is listed by default with code 4 and drops out
    // once its record carries the rule bit, which leaves ports A and G.
    const Case cases[] = {
        { "nothing plugged", "kind4.codec", {}, 0, { { 0, 4, 4 }, { 0, 6, 0 } } },
        { "selector 1", "kind4.codec", {}, 1, {} },
        { "headphone on A", "kind4.codec", { { 25, kHeadphone, true } }, 0, { { 1, 0, 1 }, { 0, 4, 4 }, { 0, 6, 0 } } },
        { "headphone on D, kind 4", "kind4.codec", { { 28, kHeadphone, true } }, 0, { { 0, 3, 1 }, { 0, 4, 4 }, { 0, 6, 0 } } },
        { "headphone on D, kind 5", "kind5.codec", { { 28, kHeadphone, true } }, 0, { { 1, 3, 1 }, { 0, 4, 4 }, { 0, 6, 0 } } },
        { "line out on A, port E rule-selected", "kind4.codec", { { 25, kLineOut, true }, { 29, 1, false, kRule } }, 0,
          { { 0, 0, 4 }, { 0, 6, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k45test::Kind45Machine m(k45test::Setup(c.codec));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        qhda::JackReport report;
        // The fill pattern exposes fields the call does not write. The loop below checks all 12
        // entries, so those past Count must have been cleared too.
        std::memset(&report, 0xCC, sizeof report);
        EXPECT_EQ(m.Model().GetJackReport(c.selector, &report), STATUS_SUCCESS);
        ASSERT_EQ(report.Count, c.entries.size());
        for (ULONG i = 0; i < 12; ++i) {
            const qhda::JackReportEntry want = i < c.entries.size() ? c.entries[i] : qhda::JackReportEntry {};
            EXPECT_EQ(report.Entry[i].HeadphoneFlag, want.HeadphoneFlag) << "entry " << i;
            EXPECT_EQ(report.Entry[i].PortIndex, want.PortIndex) << "entry " << i;
            EXPECT_EQ(report.Entry[i].DeviceCode, want.DeviceCode) << "entry " << i;
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The master mute on both channels with a headphone on port A mutes converter 16 and switches ports A,
// D (a device is there), E and G off; one channel alone does not.
TEST(Kind45Jacks, MasterMuteSwitchesThePortsOff)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec"));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    k1test::SetJacks(m.Group(), { { 25, kHeadphone, true }, { 28, kLineOut, true } });
    // The third argument is the channel: 0, 1, or ULONG(-1) for both. The mute of channel 0 is
    // remembered, so muting channel 1 in the later call completes the pair and returns 1.
    EXPECT_EQ(m.Model().QueryPinState(16, 1, 0, 0), 0u);
    EXPECT_FALSE(m.Model().PortDisabled(25));
    EXPECT_EQ(m.Model().QueryPinState(16, 1, 1, 0), 1u);
    for (UCHAR port : { 25, 28, 29, 31 }) {
        EXPECT_TRUE(m.Model().PortDisabled(port)) << int(port);
    }
    EXPECT_NE(m.Codec().Peek(16, 0xB, 0xA000) & 0x80, 0u);      // left output amplifier muted
    EXPECT_EQ(m.Model().QueryPinState(16, 0, ULONG(-1), 0), 0u);
    for (UCHAR port : { 25, 28, 29, 31 }) {
        EXPECT_FALSE(m.Model().PortDisabled(port)) << int(port);
    }
    // Without a record for port A nothing is decided.
    k1test::SetJacks(m.Group(), {});
    // The same request for both channels that would otherwise switch the ports off; without the
    // record it returns 0 and port D stays on.
    EXPECT_EQ(m.Model().QueryPinState(16, 1, ULONG(-1), 0), 0u);
    EXPECT_FALSE(m.Model().PortDisabled(28));
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// Bounds are signed decibels in units of 1/65536, so -10 dB is -10 << 16, stored in the registry
// as the DWORD 0xFFF60000 and expected back as a negative number. One machine serves all rows
// because the ranges follow the jack records current at the call.
TEST(Kind45Jacks, RangesFollowTheMicrophoneAndLinePins)
{
    struct Case {
        const char* name;
        std::vector<Jack> jacks;
        // Chooses GetLineInputRange over GetMicInputRange.
        bool line;
        NTSTATUS status;
        LONG minimum;
        LONG maximum;
    };
    // The internal microphone row fails, yet its bounds are both 0x80000000 and the step is still
    // filled in, so the structure is written on failure too. Port F has no line range in the
    // registry and gets 0 to 0 with success.
    const Case cases[] = {
        { "microphone on B", { { 26, kMic, true, kRule } }, false, STATUS_SUCCESS, -10 << 16, 20 << 16 },
        { "microphone on C", { { 27, kMic, true, kRule } }, false, STATUS_SUCCESS, -12 << 16, 24 << 16 },
        { "internal microphone", {}, false, STATUS_UNSUCCESSFUL, LONG(0x80000000), LONG(0x80000000) },
        { "line on F", { { 30, kLineIn, true, kLineRule } }, true, STATUS_SUCCESS, 0, 0 },
        { "line on B", { { 26, kLineIn, true, kLineRule } }, true, STATUS_SUCCESS, -6 << 16, 6 << 16 },
    };
    auto in = [](const char16_t* name, LONG value) { return atest::Dword(u"Settings\\OEM\\MicInRange", name, ULONG(value)); };
    const std::vector<atest::RegValue> values = {
        in(u"PortBMicInMin", -10 << 16), in(u"PortBMicInMax", 20 << 16), in(u"PortCMicInMin", -12 << 16),
        in(u"PortCMicInMax", 24 << 16), atest::Dword(u"Settings\\OEM\\LineInRange", u"PortBLineInMin", ULONG(-6 << 16)),
        atest::Dword(u"Settings\\OEM\\LineInRange", u"PortBLineInMax", 6 << 16),
    };
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", values));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k1test::SetJacks(m.Group(), c.jacks);
        KSPROPERTY_STEPPING_LONG range {};
        EXPECT_EQ(c.line ? m.Model().GetLineInputRange(&range) : m.Model().GetMicInputRange(&range), c.status);
        EXPECT_EQ(range.SteppingDelta, 0x10000u);
        EXPECT_EQ(range.Bounds.SignedMinimum, c.minimum);
        EXPECT_EQ(range.Bounds.SignedMaximum, c.maximum);
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The boost level is written only when it changes; the internal microphones and the present microphone
// port take their steps.
TEST(Kind45Jacks, BoostLevelIsStoredOnChangeAndApplied)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", BoostSettings(1)));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    k1test::SetJacks(m.Group(), { { 30, kMic, true, kRule } });
    auto writes = [&m] { return m.machine.Registry().GetValue(atest::KeyPath(u"GlobalSettings"), u"MicBoostState"); };
    const std::vector<BYTE> marker = { 9, 0, 0, 0 };
    // The marker goes into the registry behind the model's back. The model must compare with the
    // level it holds, 1; a comparison with the registry's 9 would see a change and overwrite the
    // marker.
    m.machine.Registry().PutValue(atest::KeyPath(u"GlobalSettings"), u"MicBoostState", 3, marker);
    EXPECT_EQ(m.Model().SetMicBoostLevel(1, 0), STATUS_SUCCESS);       // unchanged: not written
    EXPECT_EQ(writes()->data[0], 9);
    // The gain is written by queued work, so the codec can be read only after a pause. Port F
    // became the microphone after the start, so its step 3 shows that an unchanged level is still
    // applied, though not stored.
    atest::PauseMs(50);
    EXPECT_EQ(OutputGain(m, 23), 3u);                                   // port F's step
    EXPECT_EQ(m.Model().SetMicBoostLevel(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(writes()->data[0], 0);
    atest::PauseMs(50);
    EXPECT_EQ(OutputGain(m, 23), 0u);
    // The result depends on the node and on the last argument: a gain of 20 becomes 0 for the
    // internal microphone and 74 for port C, while a last argument of 1 returns it unchanged.
    EXPECT_EQ(m.Model().AdjustNodeGain(35, 20, 0), 0);
    EXPECT_EQ(m.Model().AdjustNodeGain(27, 20, 0), 74);
    EXPECT_EQ(m.Model().AdjustNodeGain(27, 20, 1), 20);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace

namespace {

// What the engine calls from its DPCs and under its slot lock: no synchronous verb, no registry write, no
// wait, no violation.
TEST(Kind45Jacks, EngineCallsAtDispatchLevelStayLight)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", BoostSettings(1)));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    k1test::SetJacks(m.Group(), { { 26, kMic, true, kRule } });
    // Lets work queued by the start finish before the logs are cleared, so that what they hold
    // afterwards comes from the calls below.
    atest::PauseMs(100);
    m.Codec().Log().Clear();
    m.machine.Registry().ClearValueWrites();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The capture endpoint of these feature bits records the line input only.
    EXPECT_EQ(m.Model().GetActiveAdcNode(), 21u);
    EXPECT_FALSE(m.Model().AllowsCaptureProcessing());
    EXPECT_EQ(m.Model().SetAutoBoostMode(0), STATUS_SUCCESS);
    EXPECT_EQ(m.Model().SetAutoBoostMode(1), STATUS_SUCCESS);
    EXPECT_EQ(m.Model().SetAutoBoostMode(0), STATUS_SUCCESS);
    KeLowerIrql(old);
    // Synchronous verbs are accepted at IRQL 0, where the queued work may send them; one sent at a
    // raised level fails the test.
    for (const sim::VerbLogEntry& e : m.Codec().Log().Entries()) {
        EXPECT_TRUE(e.async || e.irql == 0) << std::hex << e.command;
    }
    EXPECT_TRUE(m.machine.Registry().ValueWrites().empty());
    EXPECT_TRUE(m.machine.Ctx().Verifier().Violations().empty());
    atest::PauseMs(100);
    EXPECT_EQ(OutputGain(m, 23), 1u);         // port B's step, queued and written later
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
