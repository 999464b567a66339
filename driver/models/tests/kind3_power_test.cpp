// Kind 3's widget power policy: idle converters and the function group sleep with power saving and wake
// for a stream, the digital output follows, the output pins follow the port flags, and the input pins
// stay inputs across a pass.
#include "testing/kind3_machine.h"

#include "codec/deferred_widget_write.h"
#include "testing/engine_test_util.h"

namespace {

constexpr ULONG kD0 = 0;
constexpr ULONG kD3 = 3;

atest::RecordingStreamEngine& Engine(k3test::Kind3Machine& m)
{
    return *static_cast<atest::RecordingStreamEngine*>(m.Adapter()->Engine());
}

qhda::DeferredWidgetWrite Converter(ULONG node, bool stopped) { return { .Node = node, .Flags = stopped ? 1u : 0u, .Data = nullptr }; }

TEST(Kind3Power, IdleConvertersAndGroupSleepAndAStreamWakesThem)
{
    k3test::Kind3Machine m(k3test::Setup({ k1test::Oem(u"Flags3", 0x800) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    m.Model().OnPowerSourceChange(0);
    for (UCHAR node : { 16, 17, 20, 21 }) {
        EXPECT_EQ(k3test::PowerState(m, node), kD3) << int(node);
    }
    EXPECT_EQ(k3test::PowerState(m, 1), kD3);
    EXPECT_EQ(m.Adapter()->SilenceCapture(), 1u);
    EXPECT_EQ(Engine(m).LastEvent(), 5u);
    EXPECT_EQ(Engine(m).LastEventValue(), 0u);
    EXPECT_EQ(k3test::PinControl(m, 27), 0x00u) << "the fixed pin (output only) is off while both converters idle";

    qhda::DeferredWidgetWrite start = Converter(16, false);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&start), STATUS_SUCCESS);
    EXPECT_FALSE(m.Model().ConverterIdle(qhda::CodecModelKind3::kIdle16));
    EXPECT_EQ(k3test::PowerState(m, 1), kD0);
    EXPECT_EQ(k3test::PowerState(m, 16), kD0);
    EXPECT_EQ(Engine(m).LastEvent(), 5u);
    EXPECT_EQ(Engine(m).LastEventValue(), 1u);
    EXPECT_EQ(k3test::PinControl(m, 27), 0x40u);

    qhda::DeferredWidgetWrite stop = Converter(16, true);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&stop), STATUS_SUCCESS);
    EXPECT_EQ(k3test::PowerState(m, 1), kD3);
    qhda::DeferredWidgetWrite other = Converter(22, false);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&other), STATUS_SUCCESS);
    EXPECT_EQ(k3test::PowerState(m, 1), kD3) << "a node outside the table changes nothing";
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The pass over power saving, the port flags, VolumeAtMinimum, option 17 (Flags3 0x1000000) and the
// headphone that keeps port A awake (Flags4 0x1).
TEST(Kind3Power, PassFollowsPortFlagsAndSettings)
{
    struct Case {
        const char* name;
        ULONG flags3;
        ULONG flags4;
        bool headphone;             // a present headphone on port A, configured enabled
        bool stream16;
        bool volumeAtMinimum16;
        ULONG portA;                // pin control of port A
        ULONG converter16;
        ULONG group;
        bool option17Read;
    };
    const Case cases[] = {
        { "no power saving", 0, 0, false, false, false, 0xC0, kD0, kD0, false },
        { "power saving, idle: input enable only, which an output pin refuses", 0x800, 0, false, false, false, 0x00, kD3, kD3, false },
        { "power saving, idle, option 17 instead", 0x800 | 0x1000000, 0, false, false, false, 0xC0, kD3, kD3, true },
        { "power saving, headphone playing", 0x800, 0, true, true, false, 0xC0, kD0, kD0, false },
        { "power saving, headphone keeps A awake", 0x800, 0x1, true, false, false, 0xC0, kD3, kD0, false },
        { "headphone playing, option 17 off first", 0x800 | 0x1000000, 0, true, true, false, 0xC0, kD0, kD0, true },
        { "volume at step 0 on converter 16", 0, 0, false, false, true, 0xC0, kD3, kD0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup({ k1test::Oem(u"Flags3", c.flags3), k1test::Oem(u"Flags4", c.flags4) }));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        if (c.headphone) {
            k1test::SetJacks(m.Group(), { { 22, 2, true } });
            ASSERT_EQ(m.Model().ConfigureJackPin(22, 2, 1, 0, 0), STATUS_SUCCESS);
        }
        if (c.stream16) {
            qhda::DeferredWidgetWrite start = Converter(16, false);
            ASSERT_EQ(m.Model().ProcessDeferredRequest(&start), STATUS_SUCCESS);
        }
        if (c.volumeAtMinimum16) {
            (void)m.Model().QueryPinState(16, 0, 0, 0);
            (void)m.Model().QueryPinState(16, 0, 1, 0);
        }
        m.Codec().Send(sim::hda::Command(0, 22, 0x707, 0xC0));
        m.Codec().Log().Clear();
        m.Model().OnPowerSourceChange(0);
        EXPECT_EQ(k3test::PinControl(m, 22), c.portA);
        EXPECT_EQ(k3test::PowerState(m, 16), c.converter16);
        EXPECT_EQ(k3test::PowerState(m, 1), c.group);
        EXPECT_EQ(m.Codec().Log().Count({ .node = 30, .verb = 0xB, .payload = 0x0500 }) != 0, c.option17Read);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The pin control last written to a node (the codec answers nothing while the function group sleeps).
std::optional<ULONG> LastPinControlWrite(k3test::Kind3Machine& m, UCHAR node)
{
    const auto writes = m.Codec().Log().Select({ .node = node, .verb = 0x707 });
    return writes.empty() ? std::nullopt : std::optional<ULONG>(writes.back().payload);
}

// A microphone on pin 23 (which can also output) keeps its input enable and 80 % reference across a pass.
TEST(Kind3Power, InputPinsStayInputsAcrossAPass)
{
    k3test::Kind3Machine m(k3test::Setup({ k1test::Oem(u"Flags3", 0x800) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    atest::PauseMs(600);        // the capture widgets are prepared and the jacks configured
    const std::optional<ULONG> internalMic = LastPinControlWrite(m, 29);
    ASSERT_TRUE(internalMic.has_value());
    k1test::SetJacks(m.Group(), { { 23, 10, true, 0x20 } });
    ASSERT_EQ(m.Model().ConfigureJackPin(23, 10, 1, 0, 0x20), STATUS_SUCCESS);
    ASSERT_EQ(k3test::PinControl(m, 23), 0x24u);
    for (bool stopped : { false, true }) {
        qhda::DeferredWidgetWrite request = Converter(20, stopped);
        m.Codec().Log().Clear();
        EXPECT_EQ(m.Model().ProcessDeferredRequest(&request), STATUS_SUCCESS);
        EXPECT_EQ(LastPinControlWrite(m, 23), 0x24u);
        EXPECT_EQ(LastPinControlWrite(m, 29), internalMic);
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
