// Kind 3's node-30 registers and processing options, what the start and each return to D0 write, the
// beep gain steps and the beep amplifier following the render master volume, and the event hook.
#include "testing/kind3_machine.h"

#include <cstring>

#include "portcls/audio_stack.h"

namespace {

// Keeps the verbs 2, 3, 4 and 6 sent to node 30, in log order. Reads go out under other verbs,
// such as the 0xB that the power tests count for option 17, so the size of the result is the
// number of register writes.
std::vector<sim::VerbLogEntry> Node30Writes(k3test::Kind3Machine& m)
{
    std::vector<sim::VerbLogEntry> writes;
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = 30 })) {
        if (e.verb == 2 || e.verb == 3 || e.verb == 4 || e.verb == 6) {
            writes.push_back(e);
        }
    }
    return writes;
}

// Each row preloads the register with its own start value, so no row depends on what the one
// before it left behind. The write count is checked beside the value because a row whose value
// stays the same could not otherwise show that a write took place.
TEST(Kind3Registers, ProcessingOptionsChangeTheirRegister)
{
    struct Case {
        ULONG option;
        ULONG on;
        USHORT set;
        USHORT index;
        USHORT before;
        USHORT after;
    };
    // Options 9, 10, 12, 13 and 14 change one bit and keep the rest: option 9 turns 0x1001 into
    // 0x1201 and back, and option 13 off takes 0x0100 out of 0x4108. Option 16 also clears the low
    // bits, so 0x0F becomes 0x20. Option 17 leaves 0x12 as it was but still writes it. Option 19
    // stores the low byte of its argument, 0x5F of 0x15F.
    const Case cases[] = {
        { 9, 1, 4, 0, 0x1001, 0x1201 },   { 9, 0, 4, 0, 0x1201, 0x1001 },   { 10, 1, 6, 0, 0x0001, 0x8001 },
        { 10, 0, 6, 0, 0xFFFF, 0x7FFF },  { 12, 1, 2, 0, 0x0100, 0x4100 },  { 13, 0, 2, 0, 0x4108, 0x4008 },
        { 14, 1, 2, 0, 0x0000, 0x0008 },  { 16, 1, 3, 3, 0x0F, 0x20 },      { 16, 0, 3, 3, 0x2F, 0x00 },
        { 17, 1, 3, 5, 0x12, 0x12 },      { 19, 0x15F, 3, 6, 0x00, 0x5F },  { 20, 0xA0, 3, 7, 0x11, 0xA0 },
    };
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " on " << c.on);
        m.Codec().SetVendorRegister(30, c.set, c.index, c.before);
        m.Codec().Log().Clear();
        EXPECT_EQ(m.Model().SetProcessingOption(c.option, c.on), STATUS_SUCCESS);
        EXPECT_EQ(k3test::Register(m, c.set, c.index), c.after);
        EXPECT_EQ(Node30Writes(m).size(), 1u);
    }
    // Another option sends nothing; a failed read writes nothing and returns its status.
    m.Codec().Log().Clear();
    EXPECT_EQ(m.Model().SetProcessingOption(11, 1), STATUS_SUCCESS);
    EXPECT_EQ(m.Codec().Log().Size(), 0u);
    // Starts with bit 0x0200 clear, so a write that got through despite the failed read would show
    // up as 0x1201.
    m.Codec().SetVendorRegister(30, 4, 0, 0x1001);
    m.Codec().FailNextTransfer(STATUS_IO_TIMEOUT);
    EXPECT_EQ(m.Model().SetProcessingOption(9, 1), STATUS_IO_TIMEOUT);
    EXPECT_EQ(k3test::Register(m, 4, 0), 0x1001);
    EXPECT_TRUE(Node30Writes(m).empty());
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// Power saving and the DC register value at start; options 19 and 20 again at every return to D0.
TEST(Kind3Registers, StartAndD0WriteTheDcRegisters)
{
    struct Case {
        const char* name;
        ULONG flags3;
        std::optional<ULONG> dc;
        USHORT index3;
        bool dcWritten;
    };
    // The DC value is split by byte: 0xA05F puts 0x5F in index 6 and 0xA0 in index 7. 0xFFFFFFFF
    // counts as unset and leaves both at 0, just like a missing value. Without power saving the
    // start still writes index 3, clearing the preloaded 0x0F to 0.
    const Case cases[] = {
        { "power saving, DC value", 0x800, 0xA05F, 0x20, true },
        { "power saving on battery, DC unset", 0x1000, 0xFFFFFFFF, 0x20, false },
        { "no power saving, no DC value", 0, std::nullopt, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<atest::RegValue> values = { k1test::Oem(u"Flags3", c.flags3) };
        if (c.dc) {
            values.push_back(k1test::Oem(u"AlvennaDCHWRegValue", *c.dc));
        }
        atest::MachineSetup setup = k3test::Setup(values);
        // The preload has to go in through the setup, because the device has already started by
        // the time the machine is constructed.
        setup.codecSetup = [](sim::Codec& codec) { codec.SetVendorRegister(30, 3, 3, 0x0F); };
        k3test::Kind3Machine m(std::move(setup));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        EXPECT_EQ(k3test::Register(m, 3, 3), c.index3);
        EXPECT_EQ(k3test::Register(m, 3, 6), c.dcWritten ? 0x5F : 0);
        EXPECT_EQ(k3test::Register(m, 3, 7), c.dcWritten ? 0xA0 : 0);
        // Wiping both registers means that the values found after the return to D0 must come from
        // a new write and not from the start.
        m.Codec().SetVendorRegister(30, 3, 6, 0);
        m.Codec().SetVendorRegister(30, 3, 7, 0);
        // The arguments are device power states: 4 is D3 and 1 is D0. Going down must leave the
        // wiped register at 0.
        m.Model().OnPowerStateChange(4);
        EXPECT_EQ(k3test::Register(m, 3, 6), 0);
        m.Model().OnPowerStateChange(1);
        EXPECT_EQ(k3test::Register(m, 3, 6), c.dcWritten ? 0x5F : 0);
        EXPECT_EQ(k3test::Register(m, 3, 7), c.dcWritten ? 0xA0 : 0);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

TEST(Kind3Registers, BeepStepsComeFromTheSettingOrTheDefaults)
{
    // Lays the steps out as little-endian 32-bit values, the form of the binary registry setting:
    // -60 dB is 0xFFC40000 and becomes 00 00 C4 FF. The cast to ULONG keeps the shifts of negative
    // steps well defined.
    auto bytes = [](std::initializer_list<LONG> steps) {
        std::vector<BYTE> out;
        for (LONG s : steps) {
            for (int i = 0; i < 4; ++i) {
                out.push_back(BYTE(ULONG(s) >> (8 * i)));
            }
        }
        return out;
    };
    // Volume levels are counted in 1/65536 dB.
    constexpr LONG dB = 65536;
    struct Case {
        const char* name;
        std::vector<atest::RegValue> values;
        LONG level;
        ULONG table;
        ULONG step;
    };
    // In the 16-byte setting, -35 dB lies between step 1 (-40 dB) and step 2 (-30 dB) and gives
    // the lower one. The 8-byte setting is ignored as a whole, so the same level falls back to the
    // defaults and gives step 0.
    const Case cases[] = {
        { "default, -5 dB", {}, -5 * dB, 0, 2 },
        { "default, -30 dB", {}, -30 * dB, 0, 0 },
        { "default, 0 dB", {}, 0, 0, 3 },
        { "default slider, -3 dB", {}, -3 * dB, 1, 2 },
        { "default slider, -1 dB", {}, -1 * dB, 1, 3 },
        { "default, -15 dB", {}, -15 * dB, 0, 1 },
        { "setting, 16 bytes", { { u"Settings\\OEM", u"AlvennaBeepGainStep", 3, bytes({ -60 * dB, -40 * dB, -30 * dB, -20 * dB }) } },
          -35 * dB, 0, 1 },
        { "setting of another size", { { u"Settings\\OEM", u"AlvennaBeepGainStep", 3, bytes({ -60 * dB, -40 * dB }) } },
          -35 * dB, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k3test::Setup(c.values));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        // 99 is no valid step, so a lookup that succeeds without storing a result fails the next
        // check.
        ULONG step = 99;
        EXPECT_EQ(m.Model().LookupBoostStep(c.level, c.table, &step), STATUS_SUCCESS);
        EXPECT_EQ(step, c.step);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// Channel 0 of the render master volume moves node 19's left output amplifier with Flags4 bit 0x20;
// channel 1 and a notebook without the bit leave it alone.
TEST(Kind3Registers, BeepFollowsTheMasterVolume)
{
    constexpr LONG dB = 65536;
    constexpr ULONG kMasterVolumeRow = 10;
    for (ULONG flags4 : { 0x20u, 0u }) {
        SCOPED_TRACE(testing::Message() << "Flags4 " << flags4);
        k3test::Kind3Machine m(k3test::Setup({ k1test::Oem(u"Flags4", flags4), k1test::Oem(u"Flags3", 0x20000000) }));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        {
            // The block closes the filter and then the stack before the removal check below.
            sim::AudioStack stack { m.Ctx() };
            std::unique_ptr<sim::KsFilter> filter;
            ASSERT_EQ(stack.OpenFilter(u"RearLineOutTopo", &filter), STATUS_SUCCESS);
            m.Codec().Send(sim::hda::Command(0, 19, 0x3, 0xA007));     // left output amplifier at step 7
            // Channel 1 goes first, while the amplifier is still at 7. After channel 0 has moved
            // it to step 1, an unwanted change from channel 1 to the same level would go
            // unnoticed.
            ASSERT_EQ(filter->SetNodeChannel(kMasterVolumeRow, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -15 * dB).status, STATUS_SUCCESS);
            EXPECT_EQ(m.Codec().Amp(19, sim::AmpDirection::Output, sim::AmpSide::Left) & 0x7F, 7u);
            ASSERT_EQ(filter->SetNodeChannel(kMasterVolumeRow, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -15 * dB).status, STATUS_SUCCESS);
            // Step 1 is also what the default table gives for -15 dB. The mask drops the mute bit
            // and leaves the gain.
            EXPECT_EQ(m.Codec().Amp(19, sim::AmpDirection::Output, sim::AmpSide::Left) & 0x7F, flags4 != 0 ? 1u : 7u);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// A request record of type 1 goes nowhere and comes back unchanged; a state record reaches the handlers.
TEST(Kind3Registers, CodecEventsOfTheCaptureVolumeAreDropped)
{
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    CodecEvent event {};
    event.Type = 1;
    event.NodeId = 20;
    event.RequestFlag = 1;
    event.Flags = 1;
    event.Step = 30;
    const CodecEvent before = event;
    // Drops the start's own amplifier writes, so that the count of verb 0x3 below covers the event
    // alone.
    m.Codec().Log().Clear();
    EXPECT_EQ(m.Model().OnCodecEvent(&event), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(&event, &before, sizeof event), 0);
    EXPECT_EQ(m.Codec().Log().Count({ .verb = 0x3 }), 0u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
