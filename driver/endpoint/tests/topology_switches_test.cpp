// The switch nodes and the steps that are not the amplifier's own: the loudness boost and jack switches,
// the beep volume's boost step, the AGC switch's speaker-off notice, and what a SET leaves when the
// event broadcast fails.
#include <algorithm>
#include <cstring>

#include "codec/jack_record.h"
#include "testing/row_notebook.h"
#include "hdaudio/codec.h"
#include "hdaudio/verb_log.h"

namespace {

using namespace rowtest;

std::vector<BYTE> Instance(size_t size, LONG channel)
{
    std::vector<BYTE> bytes(size, 0);
    if (size != 0) {
        std::memcpy(bytes.data(), &channel, std::min(size, sizeof channel));
    }
    return bytes;
}

// The boost switch: on kinds 3 to 5 the model takes the level with the amplifier index of channel 0;
// on the other kinds channel 0's widget gets the DefaultGain byte on its output amplifier, right side
// first, 0 when off. Either way the value is stored, saved and read back.
TEST(TopologySwitches, LoudnessBoostByKind)
{
    constexpr BYTE kGainByte = 0x2A;
    const std::vector<atest::RegValue> values = {
        { .subPath = u"Settings\\OEM", .name = u"DefaultGain", .type = 3, .data = { 0, 0, 0, 0, kGainByte, 0, 0, 0 } },
    };
    // The boost row on the capture converter's input amplifier, so that channel 0 carries an index.
    auto onConverter = [](etest::RowModelPlan& plan) {
        plan.capture.nodes[kBoost].InputAmp = 1;
        plan.capture.nodes[kBoost].Widgets[0] = kFamilyWidgets.adc;
    };
    for (const char* codec : { "kind3.codec", "kind4.codec", "kind5.codec" }) {
        SCOPED_TRACE(codec);
        Notebook n(codec, kFamilyWidgets, values, onConverter);
        ASSERT_TRUE(n.m.booted);
        n.Capture().topologyNodes[kBoost].fixedInputIndex = 2;
        auto filter = n.Open(u"RearLineInTopo");
        n.m.Model().micBoostCalls.clear();
        for (LONG on : { 1, 0 }) {
            n.m.Codec().Log().Clear();
            ASSERT_EQ(filter->SetNodeChannel(kBoost, KSPROPERTY_AUDIO_LOUDNESS, 0, on).status, STATUS_SUCCESS);
            ASSERT_FALSE(n.m.Model().micBoostCalls.empty());
            EXPECT_EQ(n.m.Model().micBoostCalls.back().on, ULONG(on));
            EXPECT_EQ(n.m.Model().micBoostCalls.back().index, 2u);
            EXPECT_EQ(n.m.Codec().Log().Count({ .verb = 0x3 }), 0u) << "the model writes the boost";
            EXPECT_EQ(n.Capture().loudnessSwitchA, ULONG(on));
            EXPECT_EQ(n.Saved(u"RearLineIn", kBoost, 0), on);
            LONG read = -1;
            ASSERT_EQ(filter->GetNodeChannel(kBoost, KSPROPERTY_AUDIO_LOUDNESS, 0, &read).status, STATUS_SUCCESS);
            EXPECT_EQ(read, on);
        }
        // A model that refuses the level: nothing is stored or saved.
        n.m.Model().micBoostStatus = STATUS_DEVICE_NOT_READY;
        EXPECT_EQ(filter->SetNodeChannel(kBoost, KSPROPERTY_AUDIO_LOUDNESS, 0, 1).status, STATUS_DEVICE_NOT_READY);
        EXPECT_EQ(n.Capture().topologyNodes[kBoost].values[0], 0);
        EXPECT_EQ(n.Saved(u"RearLineIn", kBoost, 0), 0);
        filter.reset();
    }

    Notebook n("kind1.codec", kKind1Widgets, values);
    ASSERT_TRUE(n.m.booted);
    auto filter = n.Open(u"RearLineInTopo");
    const UCHAR dac = UCHAR(kKind1Widgets.dac);
    for (LONG on : { 1, 0 }) {
        n.m.Codec().Log().Clear();
        ASSERT_EQ(filter->SetNodeChannel(kBoost, KSPROPERTY_AUDIO_LOUDNESS, 0, on).status, STATUS_SUCCESS);
        const UCHAR gain = on != 0 ? kGainByte : 0;
        EXPECT_EQ(n.m.Codec().Amp(dac, sim::AmpDirection::Output, sim::AmpSide::Left) & 0x7F, gain);
        EXPECT_EQ(n.m.Codec().Amp(dac, sim::AmpDirection::Output, sim::AmpSide::Right) & 0x7F, gain);
        EXPECT_TRUE(n.m.Codec().Log().ContainsInOrder({ { .node = dac, .verb = 0x3, .payload = USHORT(0x9000 | gain) },
                                                        { .node = dac, .verb = 0x3, .payload = USHORT(0xA000 | gain) } }))
            << n.m.Codec().Log().Text();
        EXPECT_TRUE(n.m.Model().micBoostCalls.empty());
        EXPECT_EQ(n.Capture().loudnessSwitchA, ULONG(on));
        EXPECT_EQ(n.Saved(u"RearLineIn", kBoost, 0), on);
    }
    filter.reset();
}

// The jack switch: on names the jack selection 0x1000000, off the selection 32. The model's ports here
// give each its own port: 0x1000000 makes port A's jack a microphone, 32 port B's.
TEST(TopologySwitches, LoudnessJackSelectsByItsValue)
{
    auto withPorts = [](etest::RowModelPlan& plan) {
        plan.jackFirstNode = 25;
        plan.jackPorts = { { .Node = 25, .EventCode = 0, .SelectionMask = 0xFF000000 },
                           { .Node = 26, .EventCode = qhda::kJackEventPortC, .SelectionMask = 0 } };
    };
    Notebook n("kind4.codec", kFamilyWidgets, {}, withPorts);
    ASSERT_TRUE(n.m.booted);
    auto filter = n.Open(u"RearLineInTopo");
    auto kindOf = [&](ULONG pin) { return n.m.Group().GetJackKind(pin); };
    struct Case {
        LONG on;
        ULONG portA;
        ULONG portB;
    };
    for (const Case& c : { Case { 1, qhda::kJackMicIn, qhda::kJackHeadphone }, Case { 0, qhda::kJackHeadphone, qhda::kJackMicIn } }) {
        k1test::SetJacks(n.m.Group(), { { .pin = 25, .kind = qhda::kJackHeadphone, .present = true },
                                        { .pin = 26, .kind = qhda::kJackHeadphone, .present = true } });
        ASSERT_EQ(filter->SetNodeChannel(kJackSwitch, KSPROPERTY_AUDIO_LOUDNESS, 0, c.on).status, STATUS_SUCCESS);
        EXPECT_EQ(kindOf(25), c.portA) << c.on;
        EXPECT_EQ(kindOf(26), c.portB) << c.on;
        EXPECT_EQ(n.Capture().loudnessSwitchB, ULONG(c.on));
        EXPECT_EQ(n.Saved(u"RearLineIn", kJackSwitch, 0), c.on);
        LONG read = -1;
        ASSERT_EQ(filter->GetNodeChannel(kJackSwitch, KSPROPERTY_AUDIO_LOUDNESS, 0, &read).status, STATUS_SUCCESS);
        EXPECT_EQ(read, c.on);
    }
    filter.reset();
}

// What both loudness switches refuse before anything changes; a loudness node of no loudness role
// answers without effect.
TEST(TopologySwitches, LoudnessRefusals)
{
    Notebook n("kind4.codec", kFamilyWidgets);
    ASSERT_TRUE(n.m.booted);
    auto filter = n.Open(u"RearLineInTopo");
    struct Case {
        const char* what;
        ULONG verb;
        size_t instance;
        LONG channel;
        size_t value;
        NTSTATUS status;
        ULONG answered;
    };
    const Case cases[] = {
        { "short value", KSPROPERTY_TYPE_SET, 4, 0, 3, STATUS_BUFFER_TOO_SMALL, 4 },
        { "short instance", KSPROPERTY_TYPE_SET, 2, 0, 4, STATUS_INVALID_PARAMETER, 4 },
        { "no instance", KSPROPERTY_TYPE_SET, 0, 0, 4, STATUS_INVALID_PARAMETER, 4 },
        { "channel 1", KSPROPERTY_TYPE_SET, 4, 1, 4, STATUS_NOT_IMPLEMENTED, 4 },
        { "channel -1", KSPROPERTY_TYPE_GET, 4, -1, 4, STATUS_NOT_IMPLEMENTED, 4 },
    };
    for (ULONG row : { ULONG(kBoost), ULONG(kJackSwitch) }) {
        EndpointNode& node = n.Capture().topologyNodes[row];
        const LONG before = node.values[0];
        const std::optional<LONG> saved = n.Saved(u"RearLineIn", row, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "row " << row << ": " << c.what);
            n.m.Model().micBoostCalls.clear();
            std::vector<BYTE> instance = Instance(c.instance, c.channel);
            std::vector<BYTE> value(c.value, 1);
            const sim::PropertyResult result = filter->Property({ .node = row, .set = KSPROPSETID_Audio,
                                                                  .id = KSPROPERTY_AUDIO_LOUDNESS, .verb = c.verb,
                                                                  .instance = instance, .value = value });
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.valueSize, c.answered);
            EXPECT_EQ(node.values[0], before);
            EXPECT_EQ(n.Saved(u"RearLineIn", row, 0), saved);
            EXPECT_TRUE(n.m.Model().micBoostCalls.empty());
        }
    }
    filter.reset();

    // A loudness row of another role.
    Notebook other("kind4.codec", kFamilyWidgets, {}, [](etest::RowModelPlan& plan) { plan.capture.nodes[kBoost].Role = 12; });
    ASSERT_TRUE(other.m.booted);
    auto otherFilter = other.Open(u"RearLineInTopo");
    const LONG before = other.Capture().topologyNodes[kBoost].values[0];
    EXPECT_EQ(otherFilter->SetNodeChannel(kBoost, KSPROPERTY_AUDIO_LOUDNESS, 0, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(other.Capture().topologyNodes[kBoost].values[0], before);
    EXPECT_EQ(other.Capture().loudnessSwitchA, 0u);
    EXPECT_TRUE(other.m.Model().micBoostCalls.empty());
    otherFilter.reset();
}

// The beep volume (render role 15) takes its step from the model's boost table, 2 when the model has
// none; every other volume, the output-amplifier master too, takes the amplifier's own step.
TEST(TopologySwitches, BeepVolumeTakesTheBoostStep)
{
    struct Case {
        const char* what;
        ULONG row;
        NTSTATUS boost;
        bool ownStep;
        ULONG step;
    };
    const Case cases[] = {
        { "beep with a boost step", kBeepVolume, STATUS_SUCCESS, false, 5 },
        { "beep without one", kBeepVolume, STATUS_NOT_IMPLEMENTED, false, 2 },
        { "master volume", kMasterVolume, STATUS_SUCCESS, true, 0 },
    };
    Notebook n("kind4.codec", kFamilyWidgets);
    ASSERT_TRUE(n.m.booted);
    auto filter = n.Open(u"RearLineOutTopo");
    const LONG level = Db(-20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        n.m.Model().boostStatus = c.boost;
        n.m.Model().boostStep = 5;
        const ULONG events = n.m.Events().Count();
        ASSERT_EQ(filter->SetNodeChannel(c.row, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, level).status, STATUS_SUCCESS);
        ASSERT_EQ(n.m.Events().Count(), events + 1);
        const CodecEvent& sent = *n.m.Events().Recorded(events);
        if (c.ownStep) {
            const EndpointNode& node = n.Render().topologyNodes[c.row];
            ULONG side = 0;
            ULONG index = 0;
            ULONG caps = 0;
            ASSERT_EQ(node.FindChannelWidget(0, &side, &index)->GetCachedParameter(qhda::kParamOutAmpCaps, &caps), STATUS_SUCCESS);
            LONG scaled = 0;
            ASSERT_EQ(node.ScaleChannelValue(caps, 0, level, &scaled), STATUS_SUCCESS);
            LONG reached = 0;
            EXPECT_EQ(sent.Step, qhda::AmpCapsToStep(caps, scaled, &reached));
            EXPECT_NE(sent.Step, 5u);
        } else {
            EXPECT_EQ(sent.Step, c.step);
            EXPECT_EQ(sent.NodeId, kFamilyWidgets.beep);
        }
    }
    filter.reset();
}

}  // namespace

namespace {

// The AGC switch passes the speaker-off decision on to the engine (event 2): without a matched jack
// rule it is the switch itself.
TEST(TopologySwitches, AgcSetTellsTheEngineTheSpeakerOffDecision)
{
    k1test::Kind1Machine m;
    ASSERT_TRUE(m.booted);
    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> filter;
    ASSERT_EQ(stack.OpenFilter(u"RearLineOutTopo", &filter), STATUS_SUCCESS);
    const std::optional<ULONG> agc = filter->FindNode(KSNODETYPE_AGC);
    ASSERT_TRUE(agc.has_value());
    for (LONG on : { 1, 0, 1 }) {
        const ULONG before = k1test::LastEngineEvent(*m.Adapter()).count;
        ASSERT_EQ(filter->SetNodeChannel(*agc, KSPROPERTY_AUDIO_AGC, 0, on).status, STATUS_SUCCESS);
        const k1test::EngineEvent last = k1test::LastEngineEvent(*m.Adapter());
        EXPECT_EQ(last.count, before + 1) << on;
        EXPECT_EQ(last.event, 2u);
        EXPECT_EQ(last.value, ULONG(on));
    }
    filter.reset();
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// Without an event chain every broadcast fails: a volume or mute SET on a routed node answers the
// failure, and the node's value and the registry stay as the start left them. The start itself still
// brought the amplifiers to their defaults directly.
TEST(TopologySwitches, FailingBroadcastChangesNothing)
{
    atest::MachineSetup setup = k1test::Setup();
    setup.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Faults().FailNth("pool", 1, "AzLl"); };
    k1test::Kind1Machine m(setup);
    ASSERT_TRUE(m.booted);
    ASSERT_EQ(m.Adapter()->EventChain(), nullptr);
    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> filter;
    ASSERT_EQ(stack.OpenFilter(u"RearLineOutTopo", &filter), STATUS_SUCCESS);
    qhda::AudioEndpoint& render = *m.Adapter()->Endpoint(0);
    const ULONG volume = m.Adapter()->Model()->MapPin(qhda::kMapRenderRow, qhda::kRoleMasterVolume);
    const ULONG mute = m.Adapter()->Model()->MapPin(qhda::kMapRenderRow, qhda::kRoleMasterMute);
    struct Case {
        ULONG row;
        ULONG id;
        LONG value;
    };
    for (const Case& c : { Case { volume, KSPROPERTY_AUDIO_VOLUMELEVEL, Db(-10) }, Case { mute, KSPROPERTY_AUDIO_MUTE, 1 } }) {
        const EndpointNode& node = render.topologyNodes[c.row];
        ASSERT_EQ(node.selected, 1u);
        const std::vector<LONG> before(node.values, node.values + node.GetChannelCount());
        std::u16string key = u"GlobalSettings\\RearLineOut\\Node000";
        key[key.size() - 2] = char16_t(u'0' + c.row / 10);
        key[key.size() - 1] = char16_t(u'0' + c.row % 10);
        const std::optional<sim::RegistryValue> saved = m.machine.Registry().GetValue(atest::KeyPath(key), u"Chan000");
        ASSERT_TRUE(saved.has_value()) << "the start saved its default";
        m.machine.Registry().ClearValueWrites();
        const sim::PropertyResult result = filter->SetNodeChannel(c.row, c.id, 0, c.value);
        EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL) << c.row;
        EXPECT_EQ(std::vector<LONG>(node.values, node.values + node.GetChannelCount()), before) << c.row;
        EXPECT_TRUE(m.machine.Registry().ValueWrites().empty()) << c.row;
        EXPECT_EQ(m.machine.Registry().GetValue(atest::KeyPath(key), u"Chan000")->data, saved->data) << c.row;
    }
    filter.reset();
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
