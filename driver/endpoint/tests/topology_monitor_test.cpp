// The line-in and microphone nodes of kinds 3 to 5, which also drive the stream engine's input monitor:
// the gains and switches the start writes, the gain stages a volume SET feeds and the switches a mute
// SET moves; kind 1 leaves them alone. The endpoints are the rows of the row test model on the kind's
// own codec.
#include "codec/jack_record.h"
#include "testing/row_notebook.h"
#include "endpoint/topology_node_rules.h"

namespace {

using namespace rowtest;

struct Kind {
    const char* codec;
    Widgets widgets;
    bool monitor;
};
constexpr Kind kKinds[] = {
    { "kind3.codec", kFamilyWidgets, true },
    { "kind4.codec", kFamilyWidgets, true },
    { "kind5.codec", kFamilyWidgets, true },
    { "kind1.codec", kKind1Widgets, false },
};

// A fresh start stores the default levels in the gain words (line-in playback in A, microphone playback
// in B, microphone capture in C, both sides) and the settings' input mutes in the mute switches; a
// start on saved values stores the level the amplifier's steps reach and the saved mutes. Kind 1 has no
// monitor: its words keep what the adapter starts with.
TEST(TopologyMonitor, StartWritesTheGainsAndTheMuteSwitches)
{
    const std::vector<atest::RegValue> defaults = {
        Slider(u"InitialLineInPlaybackPos", Db(-6)), Slider(u"InitialMicPlaybackPos", Db(-3)),
        Slider(u"InitialMicCapturePos", Db(9)), k1test::Oem(u"Flags", 0x8000000),    // Flags bit 27: line-in muted
    };
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.codec);
        Notebook n(k.codec, k.widgets, defaults);
        ASSERT_TRUE(n.m.booted);
        qhda::AudioAdapter& a = n.Adapter();
        for (ULONG channel : { 0u, 1u }) {
            EXPECT_EQ(a.BridgeGain(BridgeStage::A, channel), k.monitor ? Db(-6) : 0) << channel;
            EXPECT_EQ(a.BridgeGain(BridgeStage::B, channel), k.monitor ? Db(-3) : 0) << channel;
            EXPECT_EQ(a.BridgeGain(BridgeStage::C, channel), k.monitor ? Db(9) : 0) << channel;
        }
        EXPECT_EQ(a.BridgeSwitchState(BridgeSwitch::LineInMute), 1u);
        EXPECT_EQ(a.BridgeSwitchState(BridgeSwitch::MicMute), k.monitor ? 0u : 1u);
        EXPECT_EQ(a.BridgeSwitchState(BridgeSwitch::LineInMonitor), 0u);
        EXPECT_EQ(a.BridgeSwitchState(BridgeSwitch::MicMonitor), 0u);
        EXPECT_TRUE(n.Engine().BridgeCalls().empty()) << "the start writes the words, not the engine";
    }

    // Saved values: -10.3 dB is between two steps of the input amplifiers.
    const LONG level = Db(-10.3);
    std::vector<atest::RegValue> saved = defaults;
    for (ULONG channel : { 0u, 1u }) {
        saved.push_back(SavedValue(u"RearLineOut", kLineVolume, channel, level));
        saved.push_back(SavedValue(u"RearLineOut", kMicMute, channel, 1));
        saved.push_back(SavedValue(u"RearLineOut", kLineMute, channel, 0));
        saved.push_back(SavedValue(u"RearLineIn", kCaptureMic, channel, level));
    }
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.codec);
        Notebook n(k.codec, k.widgets, saved);
        ASSERT_TRUE(n.m.booted);
        qhda::AudioAdapter& a = n.Adapter();
        for (ULONG channel : { 0u, 1u }) {
            const LONG lineStep = n.Stepped(n.Render(), kLineVolume, channel, level);
            const LONG captureStep = n.Stepped(n.Capture(), kCaptureMic, channel, level);
            ASSERT_NE(lineStep, level);
            EXPECT_EQ(a.BridgeGain(BridgeStage::A, channel), k.monitor ? lineStep : 0) << channel;
            EXPECT_EQ(a.BridgeGain(BridgeStage::B, channel), k.monitor ? Db(-3) : 0) << channel;
            EXPECT_EQ(a.BridgeGain(BridgeStage::C, channel), k.monitor ? captureStep : 0) << channel;
        }
        EXPECT_EQ(a.BridgeSwitchState(BridgeSwitch::LineInMute), k.monitor ? 0u : 1u);   // the saved 0 over the setting
        EXPECT_EQ(a.BridgeSwitchState(BridgeSwitch::MicMute), 1u);
    }
}

// Only an input amplifier's mute takes its default from the settings; a saved mute counts on either side.
TEST(TopologyMonitor, MuteSwitchDefaultsComeFromInputAmplifiersOnly)
{
    auto onOutputs = [](etest::RowModelPlan& plan) {
        plan.render.nodes[kMicMute].InputAmp = 0;
        plan.render.nodes[kMicMute].Widgets[0] = kFamilyWidgets.dac;
        plan.render.nodes[kLineMute].InputAmp = 0;
        plan.render.nodes[kLineMute].Widgets[0] = kFamilyWidgets.dac;
    };
    {
        Notebook n("kind4.codec", kFamilyWidgets, { k1test::Oem(u"Flags", 0) }, onOutputs);
        ASSERT_TRUE(n.m.booted);
        EXPECT_EQ(n.Adapter().BridgeSwitchState(BridgeSwitch::LineInMute), 1u);     // as the adapter starts them
        EXPECT_EQ(n.Adapter().BridgeSwitchState(BridgeSwitch::MicMute), 1u);
    }
    Notebook n("kind4.codec", kFamilyWidgets,
               { k1test::Oem(u"Flags", 0), SavedValue(u"RearLineOut", kMicMute, 0, 0), SavedValue(u"RearLineOut", kLineMute, 1, 0) },
               onOutputs);
    ASSERT_TRUE(n.m.booted);
    EXPECT_EQ(n.Adapter().BridgeSwitchState(BridgeSwitch::LineInMute), 0u);
    EXPECT_EQ(n.Adapter().BridgeSwitchState(BridgeSwitch::MicMute), 0u);
}

// A volume SET hands the level its amplifier reaches to the monitor stage its role feeds, for the
// channel it names; other roles and kind 1 feed none.
TEST(TopologyMonitor, VolumeSetFeedsTheStageOfItsRole)
{
    struct Case {
        bool capture;
        ULONG row;
        std::optional<Op> op;
    };
    const Case cases[] = {
        { false, kLineVolume, Op::GainA }, { false, kMicVolume, Op::GainB }, { true, kCaptureMic, Op::GainC },
        { false, kMasterVolume, std::nullopt }, { true, kCaptureLine, std::nullopt },
    };
    const LONG level = Db(-10.3);
    for (const Kind& k : kKinds) {
        Notebook n(k.codec, k.widgets);
        ASSERT_TRUE(n.m.booted);
        auto render = n.Open(u"RearLineOutTopo");
        auto capture = n.Open(u"RearLineInTopo");
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << k.codec << " row " << c.row << (c.capture ? " capture" : " render"));
            n.Engine().ClearBridgeCalls();
            sim::KsFilter& filter = c.capture ? *capture : *render;
            ASSERT_EQ(filter.SetNodeChannel(c.row, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, level).status, STATUS_SUCCESS);
            AudioEndpoint& endpoint = c.capture ? n.Capture() : n.Render();
            std::vector<BridgeCall> expected;
            if (k.monitor && c.op) {
                expected.push_back({ .op = *c.op, .channel = 1, .gain = n.Stepped(endpoint, c.row, 1, level) });
            }
            EXPECT_EQ(n.Engine().BridgeCalls(), expected);
            EXPECT_EQ(endpoint.topologyNodes[c.row].values[1], level);
        }
        render.reset();
        capture.reset();
    }
}

}  // namespace

namespace {

// The switch words before a case: every one at a value no rule writes, so that each write shows.
constexpr ULONG kUntouched = 7;
struct Words {
    ULONG lineInMonitor = kUntouched;
    ULONG micMonitor = kUntouched;
    ULONG lineInMute = kUntouched;
    ULONG micMute = kUntouched;
    friend bool operator==(const Words&, const Words&) = default;
};
std::ostream& operator<<(std::ostream& out, const Words& w)
{
    return out << "{line-in monitor " << w.lineInMonitor << ", mic monitor " << w.micMonitor << ", line-in mute "
               << w.lineInMute << ", mic mute " << w.micMute << "}";
}
Words WordsOf(const qhda::AudioAdapter& a)
{
    return { .lineInMonitor = a.BridgeSwitchState(BridgeSwitch::LineInMonitor),
             .micMonitor = a.BridgeSwitchState(BridgeSwitch::MicMonitor),
             .lineInMute = a.BridgeSwitchState(BridgeSwitch::LineInMute),
             .micMute = a.BridgeSwitchState(BridgeSwitch::MicMute) };
}

size_t Wakes(const atest::RecordingStreamEngine& engine)
{
    size_t wakes = 0;
    for (const BridgeCall& call : engine.BridgeCalls()) {
        wakes += call.op == Op::Wake ? 1 : 0;
    }
    return wakes;
}

// The line-in and microphone mutes of kinds 3 to 5 move the monitor's switches instead of sending a
// codec event: the second channel of the pair moves them; a microphone on port C (pin 0x18) is
// monitored through the line-in input too; with Flags5 bit 11 the microphone monitor comes back only for
// an enabled microphone jack. Every SET is stored and saved.
TEST(TopologyMonitor, InputMutesMoveTheMonitorSwitches)
{
    constexpr ULONG K = kUntouched;
    struct Case {
        const char* what;
        bool flag;              // Flags5 bit 11
        ULONG row;
        ULONG channel;
        LONG mute;
        bool micOnPortC;
        bool micInJack;         // a jack record the active microphone rule names
        bool jackEnabled;
        Words after;
    };
    const Case cases[] = {
        { "line-in mute, channel 0", false, kLineMute, 0, 1, true, false, true, {} },
        { "line-in mute on", false, kLineMute, 1, 1, true, false, true, { .lineInMonitor = 0 } },
        { "line-in mute off", false, kLineMute, 1, 0, false, false, true, { .lineInMonitor = 1 } },
        { "mic mute, channel 0", false, kMicMute, 0, 1, true, false, true, {} },
        { "mic mute on, mic on port C", false, kMicMute, 1, 1, true, false, true,
          { .lineInMonitor = 0, .micMonitor = 0, .lineInMute = K, .micMute = 1 } },
        { "mic mute 2, no mic on port C", false, kMicMute, 1, 2, false, false, true,
          { .lineInMonitor = K, .micMonitor = 0, .lineInMute = K, .micMute = 2 } },
        { "mic mute off, mic on port C", false, kMicMute, 1, 0, true, false, true,
          { .lineInMonitor = 1, .micMonitor = 1, .lineInMute = K, .micMute = 0 } },
        { "mic mute off, no jack asked", false, kMicMute, 1, 0, false, false, false,
          { .lineInMonitor = K, .micMonitor = 1, .lineInMute = K, .micMute = 0 } },
        { "mic mute off, enabled mic jack", true, kMicMute, 1, 0, false, true, true,
          { .lineInMonitor = K, .micMonitor = 1, .lineInMute = K, .micMute = 0 } },
        { "mic mute off, disabled mic jack", true, kMicMute, 1, 0, false, true, false,
          { .lineInMonitor = K, .micMonitor = 0, .lineInMute = K, .micMute = 0 } },
        { "mic mute off, no mic jack", true, kMicMute, 1, 0, true, false, true,
          { .lineInMonitor = 1, .micMonitor = 0, .lineInMute = K, .micMute = 0 } },
        { "mic mute on, enabled mic jack", true, kMicMute, 1, 1, false, true, true,
          { .lineInMonitor = K, .micMonitor = 0, .lineInMute = K, .micMute = 1 } },
    };
    for (const char* codec : { "kind3.codec", "kind5.codec" }) {
        for (bool flag : { false, true }) {
            Notebook n(codec, kFamilyWidgets, { k1test::Oem(u"Flags5", flag ? 1u << 11 : 0) });
            ASSERT_TRUE(n.m.booted);
            auto filter = n.Open(u"RearLineOutTopo");
            qhda::AudioAdapter& a = n.Adapter();
            for (const Case& c : cases) {
                if (c.flag != flag) {
                    continue;
                }
                SCOPED_TRACE(testing::Message() << codec << ": " << c.what);
                std::vector<k1test::Jack> jacks = { { .pin = 0x1A, .kind = qhda::kJackHeadphone, .present = true } };
                if (c.micOnPortC) {
                    jacks.push_back({ .pin = qhda::kPortCPin, .kind = qhda::kJackMicIn, .present = true });
                }
                if (c.micInJack) {
                    jacks.push_back({ .pin = 0x1B, .kind = qhda::kJackMicIn, .present = true, .ruleFlags = qhda::kRuleFlagMicIn });
                }
                k1test::SetJacks(n.m.Group(), jacks);
                n.m.Model().jackEnabled = c.jackEnabled ? TRUE : FALSE;
                for (BridgeSwitch w : { BridgeSwitch::LineInMonitor, BridgeSwitch::MicMonitor, BridgeSwitch::LineInMute,
                                        BridgeSwitch::MicMute }) {
                    a.SetBridgeSwitch(w, kUntouched);
                }
                n.Engine().ClearBridgeCalls();
                const ULONG events = n.m.Events().Count();
                ASSERT_EQ(filter->SetNodeChannel(c.row, KSPROPERTY_AUDIO_MUTE, LONG(c.channel), c.mute).status, STATUS_SUCCESS);
                EXPECT_EQ(WordsOf(a), c.after);
                EXPECT_EQ(Wakes(n.Engine()), c.after == Words {} ? 0u : 1u);
                EXPECT_EQ(n.m.Events().Count(), events) << "no codec event";
                EXPECT_EQ(n.Render().topologyNodes[c.row].values[c.channel], c.mute);
                EXPECT_EQ(n.Saved(u"RearLineOut", c.row, c.channel), c.mute);
            }
            filter.reset();
        }
    }

    // Kind 1 has no monitor: the microphone mute is an ordinary mute.
    Notebook n("kind1.codec", kKind1Widgets);
    ASSERT_TRUE(n.m.booted);
    auto filter = n.Open(u"RearLineOutTopo");
    const Words before = WordsOf(n.Adapter());
    const ULONG events = n.m.Events().Count();
    ASSERT_EQ(filter->SetNodeChannel(kMicMute, KSPROPERTY_AUDIO_MUTE, 1, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(WordsOf(n.Adapter()), before);
    EXPECT_TRUE(n.Engine().BridgeCalls().empty());
    ASSERT_EQ(n.m.Events().Count(), events + 1);
    EXPECT_EQ(n.m.Events().Recorded(events)->Mute, 1u);
    filter.reset();
}

}  // namespace
