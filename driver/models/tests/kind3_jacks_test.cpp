// Kind 3: the capture source and the jacks that move converter 20, what the engine hears of them, the
// output selection, the jack configuration and the render mute, the jack report, the ranges and the boost.
#include "testing/kind3_machine.h"

#include "adapter/amp_gain_request.h"
#include "protocol_records.h"
#include "kernel/dispatcher.h"
#include "testing/engine_test_util.h"

namespace {

using k1test::Jack;

constexpr ULONG kMic = 10;
constexpr ULONG kLineIn = 8;
constexpr ULONG kHeadphone = 2;
constexpr ULONG kLineOut = 0;
constexpr ULONG kRule = 0x20;
constexpr LONG dB = 65536;

atest::RecordingStreamEngine& Engine(k3test::Kind3Machine& m)
{
    return *static_cast<atest::RecordingStreamEngine*>(m.Adapter()->Engine());
}

void SetConnection(k3test::Kind3Machine& m, ULONG node, ULONG index)
{
    qhda::CodecWidget* widget = nullptr;
    ASSERT_EQ(m.Group().GetWidget(node, &widget), STATUS_SUCCESS);
    ASSERT_EQ(widget->SelectConnection(index), STATUS_SUCCESS);
}

// HandleJackEvent over the capture source, the jack and converter 20's connection: what it switches,
// whether it opens the capture-mute window, and the engine event; GetActiveAdcNode alongside.
TEST(Kind3Jacks, JackEventsMoveConverter20ByTheCaptureSource)
{
    struct Case {
        const char* name;
        ULONG source;
        std::vector<Jack> jacks;
        ULONG kind;
        ULONG connectionBefore;
        ULONG connectionAfter;
        bool window;
        bool event;
        ULONG adc;
    };
    const Case cases[] = {
        { "microphone on 23, source 1", 1, { { 23, kMic, true, kRule } }, kMic, 0, 1, true, true, 20 },
        { "microphone on 23 again", 1, { { 23, kMic, true, kRule } }, kMic, 1, 1, false, true, 20 },
        { "microphone on 24: converter 21 records it", 1, { { 24, kMic, true, kRule } }, kMic, 1, 1, false, true, 21 },
        { "no microphone jack, source 1", 1, {}, kMic, 1, 0, true, true, 20 },
        { "microphone on 23, source 2", 2, { { 23, kMic, true, kRule } }, kMic, 0, 1, true, true, 21 },
        { "line in on 23, source 2", 2, { { 23, kLineIn, true, 0x40 } }, kLineIn, 0, 1, true, true, 20 },
        { "line in on 24, source 2", 2, { { 24, kLineIn, true, 0x40 } }, kLineIn, 0, 0, false, true, 21 },
        { "line in, source 1", 1, { { 23, kLineIn, true, 0x40 } }, kLineIn, 0, 0, false, false, 20 },
        { "microphone, source 0", 0, { { 23, kMic, true, kRule } }, kMic, 0, 0, false, false, 0 },
        { "headphone", 1, { { 22, kHeadphone, true } }, kHeadphone, 0, 0, false, false, 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup());
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        if (c.source != 0) {
            ASSERT_EQ(m.Model().SelectInputSource(c.source, 0), STATUS_SUCCESS);
        } else {
            // A model whose capture endpoint was not built yet.
            ASSERT_EQ(m.Model().SelectInputSource(0, 0), STATUS_SUCCESS);
        }
        SetConnection(m, 20, c.connectionBefore);
        m.Adapter()->CloseCaptureMuteWindow();
        const ULONG events = Engine(m).Events();
        atest::PauseMs(5);
        EXPECT_EQ(m.Model().HandleJackEvent(c.jacks.empty() ? 23 : c.jacks[0].pin, c.kind, 1, 0), STATUS_SUCCESS);
        EXPECT_EQ(k3test::Connection(m, 20), c.connectionAfter);
        EXPECT_EQ(m.Adapter()->SilenceCapture(), c.window ? 1u : 0u);
        if (c.window) {
            EXPECT_EQ(m.Adapter()->CaptureMuteWindowStart(), sim::kSystemTimeAtBoot + m.machine.Ctx().Scheduler().Now());
        }
        EXPECT_EQ(Engine(m).Events() - events, c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(Engine(m).LastEvent(), 3u);
            EXPECT_EQ(Engine(m).LastEventValue(), 1u);
            EXPECT_EQ(Engine(m).LastEventValue2(), 0u);
        }
        EXPECT_EQ(m.Model().GetActiveAdcNode(), c.adc);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

TEST(Kind3Jacks, SelectInputSourceAndRefresh)
{
    struct Case {
        const char* name;
        std::vector<Jack> jacks;
        ULONG input;
        ULONG connectionAfter;
        bool silenced;
        bool event;
    };
    const Case cases[] = {
        { "microphone on 23", { { 23, kMic, true, kRule } }, 1, 1, true, true },
        { "microphone on 24", { { 24, kMic, true, kRule } }, 1, 0, false, true },
        { "internal microphone", {}, 1, 0, false, true },
        { "line on 23", { { 23, kLineIn, true, 0x40 } }, 2, 1, true, true },
        { "line on 24", { { 24, kLineIn, true, 0x40 } }, 2, 0, false, true },
        { "input 3", {}, 3, 0, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup());
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        SetConnection(m, 20, 0);
        m.Adapter()->CloseCaptureMuteWindow();
        const ULONG events = Engine(m).Events();
        EXPECT_EQ(m.Model().SelectInputSource(c.input, 0), STATUS_SUCCESS);
        EXPECT_EQ(m.Model().CaptureSource(), c.input);
        EXPECT_EQ(k3test::Connection(m, 20), c.connectionAfter);
        EXPECT_EQ(m.Adapter()->SilenceCapture(), c.silenced ? 1u : 0u);
        EXPECT_EQ(Engine(m).Events() - events, c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(Engine(m).LastEvent(), 3u);
            EXPECT_EQ(Engine(m).LastEventValue2(), 1u);
        }
        // The refresh picks the line when there is one, the microphone otherwise.
        EXPECT_EQ(m.Model().RefreshInputSource(), STATUS_SUCCESS);
        const bool line = !c.jacks.empty() && c.jacks[0].kind == kLineIn;
        const bool mic = !c.jacks.empty() && c.jacks[0].kind == kMic;
        if (line || mic) {
            EXPECT_EQ(m.Model().CaptureSource(), line ? 2u : 1u);
            EXPECT_EQ(Engine(m).LastEvent(), 1u);
            EXPECT_EQ(Engine(m).LastEventValue(), line ? 0u : 1u);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// V of engine event 1 over restore, the remembered selection and the new one.
TEST(Kind3Jacks, SelectOutputTellsTheEngineWhetherAMicrophoneIsSelected)
{
    struct Case {
        ULONG old;
        ULONG input;
        ULONG restore;
        ULONG v;
    };
    const Case cases[] = {
        { 1, 2, 0, 0 }, { 2, 2, 0, 1 }, { 1, 1, 0, 1 }, { 2, 1, 0, 1 }, { 1, 3, 0, 0 },
        { 1, 2, 1, 1 }, { 2, 1, 1, 0 }, { 0, 1, 0, 0 }, { 5, 1, 0, 1 }, { 5, 2, 1, 0 },
    };
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "old " << c.old << " input " << c.input << " restore " << c.restore);
        m.Model().SelectOutput(c.old, 1);       // remember old
        m.Model().SelectOutput(c.input, c.restore);
        EXPECT_EQ(Engine(m).LastEvent(), 1u);
        EXPECT_EQ(Engine(m).LastEventValue(), c.v);
        EXPECT_EQ(m.Model().SelectedOutput(), c.input);
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

TEST(Kind3Jacks, ConfigureJackPinSetsThePortFlags)
{
    struct Case {
        const char* name;
        ULONG flags3;
        UCHAR pin;
        ULONG kind;
        ULONG enabled;
        ULONG rule;
        bool volumeAtMinimum;       // both channels of converter 17 at step 0 first
        bool disabled;
        std::optional<ULONG> event6;
        std::optional<ULONG> pinControl;
    };
    const Case cases[] = {
        { "headphone on A", 0, 22, kHeadphone, 1, 0, false, false, 1, 0xC0 },
        { "headphone on A, disabled", 0, 22, kHeadphone, 0, 0, false, true, 0, 0x00 },
        { "headphone on A, rule-selected", 0, 22, kHeadphone, 1, kRule, false, true, 0, std::nullopt },
        { "headphone on A, volume at step 0", 0, 22, kHeadphone, 1, 0, true, true, 0, std::nullopt },
        { "headphone on A, volume at step 0, Flags3 0x8000", 0x8000, 22, kHeadphone, 1, 0, true, false, 1, std::nullopt },
        { "line out on D", 0, 25, kLineOut, 1, 0, false, false, 1, 0x40 },
        { "speaker on 26, rule-selected", 0, 26, 1, 1, kRule, false, true, std::nullopt, 0x00 },
        { "microphone on 23, rule-selected", 0, 23, kMic, 1, kRule, false, false, std::nullopt, 0x24 },
        { "microphone on 23, not rule-selected", 0, 23, kMic, 1, 0, false, true, std::nullopt, 0x00 },
        // A line in on port A: the rule word alone gives the mute condition.
        { "line in on 22", 0, 22, kLineIn, 1, kRule, false, false, std::nullopt, std::nullopt },
        { "line in on 24", 0, 24, kLineIn, 1, 0, false, false, std::nullopt, 0x20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup({ k1test::Oem(u"Flags3", c.flags3) }));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        if (c.volumeAtMinimum) {
            (void)m.Model().QueryPinState(17, 0, 0, 0);
            (void)m.Model().QueryPinState(17, 0, 1, 0);
        }
        const ULONG events = Engine(m).Events();
        EXPECT_EQ(m.Model().ConfigureJackPin(c.pin, c.kind, c.enabled, 0, c.rule), STATUS_SUCCESS);
        switch (c.pin) {
        case 22: EXPECT_EQ(m.Model().PortADisabled(), c.disabled); break;
        case 25: EXPECT_EQ(m.Model().PortDDisabled(), c.disabled); break;
        case 26: EXPECT_EQ(m.Model().Pin26Disabled(), c.disabled); break;
        default: EXPECT_EQ(m.Model().InputDisabled(c.pin), c.disabled); break;
        }
        if (c.event6) {
            EXPECT_GT(Engine(m).Events(), events);
            // The power pass follows with event 5; the output jack's event comes first.
            EXPECT_EQ(Engine(m).LastEvent(), 5u);
            if (c.pin == 22) {
                EXPECT_EQ(m.Model().PortAEnabled(), *c.event6 == 1);
            }
        }
        if (c.pinControl) {
            EXPECT_EQ(k3test::PinControl(m, c.pin), *c.pinControl);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
    k3test::Kind3Machine m(k3test::Setup());
    EXPECT_EQ(m.Model().ConfigureJackPin(40, kMic, 1, 0, 0), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The render mute on both channels switches port A off and mutes the converter when port A holds a
// jack; a volume of step 0 counts for VolumeAtMinimum on channels 0 and 1 only.
TEST(Kind3Jacks, QueryPinStateFollowsTheRenderMuteAndVolume)
{
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    k1test::SetJacks(m.Group(), { { 22, kHeadphone, true } });
    qhda::CodecModelKind3& model = m.Model();
    EXPECT_EQ(model.QueryPinState(16, 1, 0, 5), 1u) << "value and mute both set: the mute counts alone";
    EXPECT_TRUE(model.PortADisabled());
    EXPECT_EQ(model.QueryPinState(16, 0, 0, 5), 0u);
    EXPECT_FALSE(model.PortADisabled());
    EXPECT_TRUE(model.PortAEnabled());
    EXPECT_EQ(model.QueryPinState(16, 1, 0, 0), 0u) << "one channel muted";
    EXPECT_EQ(model.QueryPinState(16, 1, 1, 0), 1u) << "both muted";
    EXPECT_EQ(m.Codec().Amp(16, sim::AmpDirection::Output, sim::AmpSide::Left) & 0x80, 0x80u);
    EXPECT_EQ(model.QueryPinState(17, 0, ULONG(-1), 0), 0u);
    EXPECT_FALSE(model.VolumeAtMinimum(2));
    EXPECT_FALSE(model.VolumeAtMinimum(3)) << "channel -1 records nothing";
    (void)model.QueryPinState(17, 0, 0, 0);
    (void)model.QueryPinState(17, 0, 1, 0);
    EXPECT_TRUE(model.VolumeAtMinimum(2) && model.VolumeAtMinimum(3));
    (void)model.QueryPinState(17, 0, 1, 9);
    EXPECT_FALSE(model.VolumeAtMinimum(3));
    // No jack record on port A: nothing more is changed.
    k1test::SetJacks(m.Group(), {});
    EXPECT_EQ(model.QueryPinState(16, 1, ULONG(-1), 0), 0u);
    EXPECT_FALSE(model.PortADisabled());
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

TEST(Kind3Jacks, JackReport)
{
    struct Case {
        const char* name;
        std::vector<Jack> jacks;
        ULONG flags4;
        ULONG count;
        std::vector<std::array<ULONG, 3>> entries;     // HeadphoneFlag, PortIndex, DeviceCode
    };
    const Case cases[] = {
        { "nothing plugged", {}, 0, 1, { { 0, 6, 0 } } },
        { "speaker rule-selected", { { 26, 1, true, kRule } }, 0, 0, {} },
        { "headphone on A, line out on D", { { 22, kHeadphone, true }, { 25, kLineOut, true } }, 0, 3,
          { { 1, 0, 1 }, { 0, 3, 4 }, { 0, 6, 0 } } },
        { "D rule-selected with a line out", { { 25, kLineOut, true, kRule } }, 0, 2, { { 0, 3, 4 }, { 0, 6, 0 } } },
        { "D rule-selected with a headphone", { { 25, kHeadphone, true, kRule } }, 0, 1, { { 0, 6, 0 } } },
        { "D rule-selected, Flags4 0x100000 with A present", { { 22, kHeadphone, true }, { 25, kHeadphone, true, kRule } },
          0x100000, 3, { { 1, 0, 1 }, { 0, 3, 1 }, { 0, 6, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup({ k1test::Oem(u"Flags4", c.flags4) }));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        qhda::JackReport report {};
        EXPECT_EQ(m.Model().GetJackReport(0, &report), STATUS_SUCCESS);
        EXPECT_EQ(report.Count, c.count);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(report.Entry[i].HeadphoneFlag, c.entries[i][0]) << i;
            EXPECT_EQ(report.Entry[i].PortIndex, c.entries[i][1]) << i;
            EXPECT_EQ(report.Entry[i].DeviceCode, c.entries[i][2]) << i;
        }
        EXPECT_EQ(m.Model().GetJackReport(1, &report), STATUS_SUCCESS);
        EXPECT_EQ(report.Count, 0u);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

TEST(Kind3Jacks, RangesByThePresentJacks)
{
    const std::vector<atest::RegValue> values = {
        atest::Dword(u"Settings\\OEM\\MicInRange", u"PortBMicInMin", ULONG(-10 * dB)),
        atest::Dword(u"Settings\\OEM\\MicInRange", u"PortBMicInMax", ULONG(10 * dB)),
        atest::Dword(u"Settings\\OEM\\MicInRange", u"PortCMicInMin", ULONG(-20 * dB)),
        atest::Dword(u"Settings\\OEM\\MicInRange", u"PortCMicInMax", ULONG(20 * dB)),
        atest::Dword(u"Settings\\OEM\\MicInRange", u"DedicatedExternalMicInMin", ULONG(-30 * dB)),
        atest::Dword(u"Settings\\OEM\\LineInRange", u"PortBLineInMin", ULONG(-6 * dB)),
        atest::Dword(u"Settings\\OEM\\CDWaveInRange", u"DedicatedWaveInMin", ULONG(-40 * dB)),
        atest::Dword(u"Settings\\OEM\\CDWaveInRange", u"DedicatedWaveInMax", ULONG(0)),
    };
    constexpr LONG kNotSet = LONG(0x80000000);
    struct Case {
        const char* name;
        std::vector<Jack> jacks;
        bool line;
        NTSTATUS status;
        LONG min;
        LONG max;
    };
    const Case cases[] = {
        { "microphones on 23 and 24, microphone pin 24", { { 24, kMic, true, kRule }, { 23, kMic, true } }, false,
          STATUS_SUCCESS, -20 * dB, 20 * dB },
        { "microphone on 23 only", { { 23, kMic, true, kRule }, { 24, kMic, false } }, false, STATUS_SUCCESS, -10 * dB, 10 * dB },
        { "no microphone: the dedicated range, one bound set", { { 24, kLineIn, false } }, false, STATUS_SUCCESS, -30 * dB, kNotSet },
        { "line on 23, one bound set", { { 23, kLineIn, true, 0x40 }, { 24, kMic, false } }, true, STATUS_SUCCESS, -6 * dB, kNotSet },
        { "line on 24, both bounds unset", { { 24, kLineIn, true, 0x40 } }, true, STATUS_UNSUCCESSFUL, kNotSet, kNotSet },
        { "no line: zero range", { { 24, kMic, false } }, true, STATUS_SUCCESS, 0, 0 },
        { "no record on pin 24: the lookup's status", { { 23, kMic, true, kRule } }, false, STATUS_UNSUCCESSFUL, -10 * dB, 10 * dB },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup(values));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        KSPROPERTY_STEPPING_LONG range {};
        const NTSTATUS status = c.line ? m.Model().GetLineInputRange(&range) : m.Model().GetMicInputRange(&range);
        EXPECT_EQ(NT_SUCCESS(status), NT_SUCCESS(c.status)) << std::hex << status;
        EXPECT_EQ(range.SteppingDelta, 0x10000u);
        EXPECT_EQ(range.Bounds.SignedMinimum, c.min);
        EXPECT_EQ(range.Bounds.SignedMaximum, c.max);
        EXPECT_EQ(m.Model().GetWaveInputRange(&range), STATUS_SUCCESS);
        EXPECT_EQ(range.SteppingDelta, 0x18000u);
        EXPECT_EQ(range.Bounds.SignedMinimum, -40 * dB);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

TEST(Kind3Jacks, BoostLevelAndMicrophoneGain)
{
    const std::vector<atest::RegValue> values = {
        atest::Dword(u"Settings\\OEM\\MicInRange", u"IntMicDefaultBoostGainStep", 1),
        atest::Dword(u"Settings\\OEM\\MicInRange", u"PortBDefaultBoostGainStep", 2),
        atest::Dword(u"Settings\\OEM\\MicInRange", u"PortCDefaultBoostGainStep", 3),
        k1test::Oem(u"DefaultAECMicHighLevel", 0),
    };
    k3test::Kind3Machine m(k3test::Setup(values));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    qhda::CodecModelKind3& model = m.Model();
    auto inputGain = [&m](UCHAR node, UCHAR index) { return m.Codec().Amp(node, sim::AmpDirection::Input, sim::AmpSide::Left, index) & 0x7F; };
    // A microphone record on pin 23 that is not present still gets its amplifier, at index 1 and step 0.
    k1test::SetJacks(m.Group(), { { 23, kMic, false } });
    m.Codec().Send(sim::hda::Command(0, 23, 0x3, 0x7103));
    EXPECT_EQ(model.SetMicBoostLevel(0, 1), STATUS_SUCCESS);
    atest::PauseMs(50);
    EXPECT_EQ(inputGain(23, 1), 0u);
    EXPECT_EQ(model.SetMicBoostLevel(1, 0), STATUS_SUCCESS);
    atest::PauseMs(50);
    EXPECT_EQ(inputGain(29, 0), 1u);
    EXPECT_EQ(inputGain(23, 0), 2u);
    EXPECT_EQ(inputGain(24, 0), 0u) << "no microphone record on pin 24";

    // UpdateMicGain with DefaultAECMicHighLevel 0: the record is saved, nothing else happens.
    CodecEvent record {};
    record.Channel = 1;
    LONG applied = 1234;
    m.Codec().Log().Clear();
    EXPECT_EQ(model.UpdateMicGain(20, &record, 6 * dB, &applied), STATUS_UNSUCCESSFUL);
    atest::PauseMs(50);
    EXPECT_EQ(applied, 1234);
    EXPECT_EQ(m.Codec().Log().Count({ .verb = 0x3 }), 0u);
    EXPECT_EQ(model.AdjustNodeGain(29, 40, 0), 0);
    EXPECT_EQ(model.AdjustNodeGain(20, 40, 0), 74);
    EXPECT_EQ(model.AdjustNodeGain(20, 40, 1), 40);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// UpdateMicGain splits the level the microphone effect asks for: each boost pin takes whole steps up to
// the boost it holds and the level, and the microphone pin's remainder is what the effect applies itself;
// converter 20's input amplifier goes to 74. Steps 1, 2 and 3 (10 dB each) for pins 29, 23 and 24.
TEST(Kind3Jacks, UpdateMicGainSplitsTheLevelOverTheBoost)
{
    struct Case {
        const char* name;
        ULONG boost;            // MicBoostState before the call (the boost written at that level)
        bool savedLevel;        // the automatic boost saved level 1 and the state then dropped to 0
        ULONG flags3;
        std::vector<Jack> jacks;
        LONG level;
        ULONG gain23, gain29;
        LONG applied;
    };
    const std::vector<Case> cases = {
        { "level above the boost", 1, false, 0, { { 23, kMic, true, kRule } }, 30 * dB, 2, 1, 0 },
        { "level inside the second step", 1, false, 0, { { 23, kMic, true, kRule } }, 15 * dB, 1, 1, 10 * dB },
        { "level -5 counts as 0", 1, false, 0, { { 23, kMic, true, kRule } }, -5, 0, 0, 20 * dB },
        { "no boost: no steps", 0, false, 0, { { 23, kMic, true, kRule } }, 30 * dB, 0, 0, 0 },
        { "saved level without boost: applied 0", 1, true, 0, { { 23, kMic, true, kRule } }, 30 * dB, 0, 0, 0 },
        { "internal microphone, Flags3 0x4000000: the level is the steps", 1, false, 0x4000000,
          { { 29, kMic, true, kRule } }, 30 * dB, 0, 0, 10 * dB },
        { "no microphone pin: applied untouched", 1, false, 0, {}, 30 * dB, 2, 1, 1234 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<atest::RegValue> values = {
            atest::Dword(u"Settings\\OEM\\MicInRange", u"IntMicDefaultBoostGainStep", 1),
            atest::Dword(u"Settings\\OEM\\MicInRange", u"PortBDefaultBoostGainStep", 2),
            atest::Dword(u"Settings\\OEM\\MicInRange", u"PortCDefaultBoostGainStep", 3),
        };
        if (c.flags3 != 0) {
            values.push_back(k1test::Oem(u"Flags3", c.flags3));
        }
        k3test::Kind3Machine m(k3test::Setup(values));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        qhda::CodecModelKind3& model = m.Model();
        k1test::SetJacks(m.Group(), c.jacks.empty() ? std::vector<Jack> { { 23, kMic, true } } : c.jacks);
        ASSERT_EQ(model.SetMicBoostLevel(c.boost, 0), STATUS_SUCCESS);
        if (c.savedLevel) {
            ASSERT_EQ(model.SetAutoBoostMode(1), STATUS_SUCCESS);
            ASSERT_EQ(model.SetMicBoostLevel(0, 0), STATUS_SUCCESS);
        }
        atest::PauseMs(50);
        LONG applied = 1234;
        EXPECT_EQ(model.UpdateMicGain(20, nullptr, c.level, &applied), STATUS_SUCCESS);
        atest::PauseMs(50);
        auto gain = [&m](UCHAR node) { return m.Codec().Amp(node, sim::AmpDirection::Input, sim::AmpSide::Right, 0) & 0x7F; };
        EXPECT_EQ(gain(23), c.gain23);
        EXPECT_EQ(gain(29), c.gain29);
        EXPECT_EQ(gain(24), 0u) << "pin 24 holds no boost";
        EXPECT_EQ(gain(20), 74u);
        EXPECT_EQ(applied, c.applied);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

}  // namespace
