// The input monitor path's gain stages and requests, with the driver's stream engine on a kind's own
// codec: the stages start from the gains the topology's start wrote, follow the line-in and microphone
// volume SETs, and the enable words follow the mute switches.
#include "codec/jack_record.h"
#include "effects/dsp/volume_adjust.h"
#include "engine/stream_engine.h"
#include "testing/row_notebook.h"

namespace {

using namespace rowtest;

constexpr ULONG A = 0;
constexpr ULONG B = 1;
constexpr ULONG C = 2;

LONG StageGain(qhda::StreamEngine& engine, ULONG stage, ULONG channel)
{
    const VolumeAdjust* adjust = engine.GainStage(stage);
    EXPECT_NE(adjust, nullptr) << stage;
    return adjust != nullptr ? adjust->SlotGain(channel).value : LONG(0x7FFFFFFF);
}

// The device the start records on a jack pin (the settings' default jack), present.
atest::RegValue DefaultJack(ULONG pin, ULONG deviceKind)
{
    std::u16string name = u"Wid00";
    name[3] = u"0123456789abcdef"[pin >> 4];
    name[4] = u"0123456789abcdef"[pin & 0xF];
    return atest::Dword(u"Settings\\OEM\\DefaultJack", name, deviceKind | 1u << 16);
}

const std::vector<atest::RegValue> kSliders = {
    Slider(u"InitialLineInPlaybackPos", Db(-6)), Slider(u"InitialMicPlaybackPos", Db(-3)),
    Slider(u"InitialMicCapturePos", Db(9)),
};

// The stages start from the adapter's gain words; on kind 3 a microphone on port C (pin 24) plays
// through input A at the microphone's gain. Without the path (kind 1, both Flags2 bits 23 and 24,
// LoopbackOptions 1) there are no stages.
TEST(StreamEngineMonitor, StagesStartFromTheGainWords)
{
    struct Case {
        const char* what;
        const char* codec;
        Widgets widgets;
        std::vector<atest::RegValue> extra;
        bool micOnPortC;
        bool enabled;
        LONG stageA;
    };
    const Case cases[] = {
        { "kind 4", "kind4.codec", kFamilyWidgets, {}, false, true, Db(-6) },
        { "kind 5", "kind5.codec", kFamilyWidgets, {}, false, true, Db(-6) },
        { "kind 3", "kind3.codec", kFamilyWidgets, {}, false, true, Db(-6) },
        { "kind 3, microphone on port C", "kind3.codec", kFamilyWidgets, {}, true, true, Db(-3) },
        { "both Flags2 bits", "kind4.codec", kFamilyWidgets, { k1test::Oem(u"Flags2", (1u << 23) | (1u << 24)) }, false,
          false, 0 },
        { "LoopbackOptions 1", "kind4.codec", kFamilyWidgets,
          { k1test::Oem(u"LoopbackOptions", 1) }, false, false, 0 },
        { "kind 1", "kind1.codec", kKind1Widgets, {}, false, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<atest::RegValue> values = kSliders;
        values.insert(values.end(), c.extra.begin(), c.extra.end());
        if (c.micOnPortC) {
            values.push_back(DefaultJack(24, qhda::kJackMicIn));
        }
        Notebook n(c.codec, c.widgets, values, {}, EngineKind::Driver);
        ASSERT_TRUE(n.m.booted);
        qhda::StreamEngine& engine = n.DriverEngine();
        EXPECT_EQ(engine.MonitorEnabled(), c.enabled ? 1u : 0u);
        if (!c.enabled) {
            for (ULONG stage : { A, B, C }) {
                EXPECT_EQ(engine.GainStage(stage), nullptr) << stage;
            }
            continue;
        }
        if (c.micOnPortC) {
            ASSERT_NE(n.m.Group().CountJacks(qhda::kJackMicIn, 24), 0u) << "the start found no microphone on port C";
        }
        for (ULONG channel : { 0u, 1u }) {
            EXPECT_EQ(StageGain(engine, A, channel), c.stageA) << channel;
            EXPECT_EQ(StageGain(engine, B, channel), Db(-3)) << channel;
            EXPECT_EQ(StageGain(engine, C, channel), Db(9)) << channel;
        }
    }
}

// A volume SET's stepped level lands in the adapter's word and in the stage of its role, for the channel
// it names; a microphone SET also reaches stage A while a microphone sits on port C.
TEST(StreamEngineMonitor, VolumeSetsReachTheStages)
{
    Notebook n("kind4.codec", kFamilyWidgets, kSliders, {}, EngineKind::Driver);
    ASSERT_TRUE(n.m.booted);
    qhda::StreamEngine& engine = n.DriverEngine();
    qhda::AudioAdapter& a = n.Adapter();
    auto render = n.Open(u"RearLineOutTopo");
    auto capture = n.Open(u"RearLineInTopo");
    const LONG level = Db(-10.3);
    struct Case {
        bool capture;
        ULONG row;
        ULONG stage;
    };
    for (const Case& c : { Case { false, kLineVolume, A }, Case { false, kMicVolume, B }, Case { true, kCaptureMic, C } }) {
        SCOPED_TRACE(testing::Message() << "row " << c.row);
        sim::KsFilter& filter = c.capture ? *capture : *render;
        ASSERT_EQ(filter.SetNodeChannel(c.row, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, level).status, STATUS_SUCCESS);
        const LONG stepped = n.Stepped(c.capture ? n.Capture() : n.Render(), c.row, 1, level);
        EXPECT_EQ(a.BridgeGain(qhda::BridgeStage(c.stage), 1), stepped);
        EXPECT_EQ(StageGain(engine, c.stage, 1), stepped);
        EXPECT_NE(StageGain(engine, c.stage, 0), stepped) << "channel 0 kept its gain";
    }

    // A microphone on port C: the microphone's gain goes to stage A too.
    k1test::SetJacks(n.m.Group(), { { .pin = 24, .kind = qhda::kJackMicIn, .present = true } });
    ASSERT_EQ(render->SetNodeChannel(kMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, Db(-1)).status, STATUS_SUCCESS);
    const LONG mic = n.Stepped(n.Render(), kMicVolume, 0, Db(-1));
    EXPECT_EQ(StageGain(engine, B, 0), mic);
    EXPECT_EQ(StageGain(engine, A, 0), mic);
    EXPECT_EQ(a.BridgeGain(qhda::BridgeStage::A, 0), mic);
    render.reset();
    capture.reset();
}

// The enable words start from the mute switches (input A the line-in's, input B the microphone's; on
// kind 3 a microphone on port C drives input A and a line-in on port B input B), and a set one asks the
// monitor's thread to apply it.
TEST(StreamEngineMonitor, EnableWordsFollowTheMutesAndAskForTheState)
{
    struct Case {
        const char* what;
        const char* codec;
        ULONG flags;                // the input mute defaults: bit 27 line-in, bit 28 microphone
        ULONG portCKind;            // the device the start records on port C (pin 24), 0 the codec's own
        ULONG portBKind;            // the same on port B (pin 23)
        ULONG inputA;
        ULONG inputB;
    };
    const Case cases[] = {
        { "both unmuted", "kind4.codec", 0, 0, 0, 1, 1 },
        { "line-in muted", "kind4.codec", 0x8000000, 0, 0, 0, 1 },
        { "both muted", "kind4.codec", 0x18000000, 0, 0, 0, 0 },
        { "kind 3, microphone on port C", "kind3.codec", 0x8000000, qhda::kJackMicIn, 0, 1, 1 },
        { "kind 3, line-in on port B", "kind3.codec", 0x8000000, 0, qhda::kJackLineIn, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<atest::RegValue> values = { k1test::Oem(u"Flags", c.flags) };
        if (c.portCKind != 0) {
            values.push_back(DefaultJack(24, c.portCKind));
        }
        if (c.portBKind != 0) {
            values.push_back(DefaultJack(23, c.portBKind));
        }
        Notebook n(c.codec, kFamilyWidgets, values, {}, EngineKind::Driver);
        ASSERT_TRUE(n.m.booted);
        const qhda::CodecFunctionGroup& group = n.m.Group();
        ASSERT_EQ(group.CountJacks(qhda::kJackMicIn, 24) != 0, c.portCKind == qhda::kJackMicIn);
        ASSERT_EQ(group.CountJacks(qhda::kJackLineIn, 23) != 0, c.portBKind == qhda::kJackLineIn);
        qhda::AudioAdapter& a = n.Adapter();
        EXPECT_EQ(a.BridgeSwitchState(qhda::BridgeSwitch::LineInMonitor), c.inputA);
        EXPECT_EQ(a.BridgeSwitchState(qhda::BridgeSwitch::MicMonitor), c.inputB);
        // A set word is asked for: still pending, or the monitor's thread has applied it already. The thread
        // takes the request before it applies it, with settle delays between: let it finish first.
        n.m.machine.Ctx().Scheduler().Advance(sim::Milliseconds(200));
        const bool any = c.inputA != 0 || c.inputB != 0;
        const bool asked = n.DriverEngine().MonitorStateRequested() != 0 || n.DriverEngine().IsMonitorActive() != FALSE;
        EXPECT_EQ(asked, any);
    }
}

}  // namespace
