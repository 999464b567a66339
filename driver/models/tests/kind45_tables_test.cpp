// Kinds 4 and 5 as tables: the render descriptors over the layout switches, the capture decision over the
// DefaultJack values and the BIOS feature bits, the vendor steps over Flags4, the revision and
// QuilloMiscProtect, the subwoofer and class-D registers, and the status bit read in one transfer.
#include "testing/kind45_machine.h"

#include "hdaudio/codec_fault.h"
#include "portcls/ks_guids.h"

namespace {

using k1test::Connection;
using k1test::F;

// Bits 31, 30, 29, 26, 15 and 14 are set. The tests below turn some of them off: bit 15 for the
// second render stream, bit 26 for the internal microphone, bit 14 for the line input, and bits
// 29, 30 and 31 for microphones on ports B, C and F.
constexpr ULONG kBiosConfig = 0xE400C000;     // what the codec files carry
// Gives 0xE4004000. The cases that lose the second stream pair it with Flags2 0x2; with bit 15
// set, the same Flags2 value leaves the stream in place.
constexpr ULONG kNoSecondStreamConfig = kBiosConfig & ~(1u << 15);

// One register of node 37 and its 12-bit content. As an expectation the value is compared with the
// register; as the traced register of a vendor case just bank and index are used, and the value
// stays 0.
struct Reg {
    UCHAR bank;
    UCHAR index;
    USHORT value;
};

// The values written to register b.i, in order.
std::vector<USHORT> Writes(k45test::Kind45Machine& m, UCHAR bank, UCHAR index)
{
    // The set verb is the bank number itself, and the payload carries the index in bits 15:12 and
    // the value in bits 11:0, so writing 0xFFE to 3.6 is verb 3 with payload 0x6FFE. Reads use
    // verb bank + 8 and so do not enter this list. In a test that does not clear the log, the
    // writes made during the start are included.
    std::vector<USHORT> values;
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = 37, .verb = bank })) {
        if ((e.payload >> 12) == index) {
            values.push_back(USHORT(e.payload & 0xFFF));
        }
    }
    return values;
}

sim::CommandMatch RegisterRead(UCHAR bank, UCHAR index)
{
    // The mask leaves out the codec address in bits 31:28 and the low 12 payload bits, so the
    // match holds at whatever address the codec sits. For 3.5 the value is 0x02500000 | 0x000B0000
    // | 0x5000 = 0x025B5000.
    return { .mask = 0x0FFFF000, .value = ULONG(37) << 20 | ULONG(bank + 8) << 16 | ULONG(index) << 12 };
}

std::vector<atest::RegValue> Oem(std::initializer_list<std::pair<const char16_t*, ULONG>> values)
{
    // A value of 0 still gets an entry, so a case with 0 tests an explicit zero and not a missing
    // setting.
    std::vector<atest::RegValue> out;
    for (const auto& [name, value] : values) {
        out.push_back(k1test::Oem(name, value));
    }
    return out;
}

// ---- Render descriptors ------------------------------------------------------------------------------

const std::vector<Connection> kMaster = { { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 2, 1 }, { 3, 0, 4, 1 }, { 4, 0, F, 1 } };
// The line, microphone and beep branches end on inputs 2, 3 and 4 of node 2. The input number
// belongs to the branch: when the line branch is dropped, the microphone stays on input 3.
const std::vector<Connection> kLine = { { F, 3, 8, 1 }, { 8, 0, 9, 1 }, { 9, 0, 2, 2 } };
const std::vector<Connection> kMic = { { F, 2, 6, 1 }, { 6, 0, 7, 1 }, { 7, 0, 2, 3 } };
const std::vector<Connection> kBeep = { { F, 4, 10, 1 }, { 10, 0, 11, 1 }, { 11, 0, 2, 4 } };
// kMaster has no link between nodes 2 and 3, so each expected topology ends with one of the next
// two runs: through node 5 while there is a second stream, straight from 2 to 3 when there is
// none.
const std::vector<Connection> kThroughAgc = { { 2, 0, 5, 1 }, { 5, 0, 3, 1 } };
const std::vector<Connection> kSumToMaster = { { 2, 0, 3, 1 } };

std::vector<Connection> Join(std::initializer_list<std::vector<Connection>> runs)
{
    // The connections are compared as ordered lists, so the runs must be passed in the order the
    // driver emits them; the same links in another order fail the case.
    std::vector<Connection> out;
    for (const auto& run : runs) {
        out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

// The second stream enters at pin 2, passes node 1 and joins at input 2 of node 2. Without it the
// two links of node 1 go, but node 1 stays in the node list, so node 2 keeps its number.
const std::vector<Connection> kSingleWithSecond = { { F, 0, 0, 1 }, { F, 2, 1, 1 }, { 0, 0, 2, 1 }, { 1, 0, 2, 2 }, { 2, 0, F, 1 } };
const std::vector<Connection> kSingle = { { F, 0, 0, 1 }, { 0, 0, 2, 1 }, { 2, 0, F, 1 } };
// Stops at input 1 of node 6, because the link out of node 6 must come last: the two links of the
// second stream, when present, lie between this run and that one.
const std::vector<Connection> kMultiChain = { { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 2, 1 }, { 2, 0, 3, 1 }, { 3, 0, 4, 1 }, { 4, 0, 6, 1 } };

TEST(Kind45Tables, RenderDescriptorsFollowTheLayoutSwitches)
{
    struct Case {
        const char* name;
        ULONG config;
        std::vector<atest::RegValue> values;
        USHORT register35;                       // the status bit's register as the BIOS left it
        ULONG wavePins;
        std::vector<const GUID*> waveNodes;
        std::vector<Connection> wave;
        std::vector<Connection> topology;
    };
    // The node list depends on the choice between the single and the multi-stream layout, 3 or 7
    // nodes, and not on the second stream. Losing that stream shows in the pin count, 2 instead of
    // 3, and in the links.
    const std::vector<const GUID*> single = { &KSNODETYPE_DAC, &KSNODETYPE_DAC, &KSNODETYPE_SUM };
    const std::vector<const GUID*> multi = { &KSNODETYPE_VOLUME, &KSNODETYPE_SUPERMIX, &KSNODETYPE_VOLUME, &KSNODETYPE_SRC,
                                             &KSNODETYPE_DAC, &KSNODETYPE_DAC, &KSNODETYPE_SUM };
    // The last two cases differ in bit 2 of 3.5: 0x003 has it clear with its lower neighbours set,
    // 0x004 has it alone. Under Flags5 0x4000 the set bit removes the beep branch although Flags3
    // still asks for it.
    const Case cases[] = {
        { "no second stream", kNoSecondStreamConfig, Oem({ { u"Flags2", 0x2 } }), 0, 2, single, kSingle,
          Join({ kMaster, kLine, kMic, kSumToMaster }) },
        { "feature bit 15 keeps the second stream", kBiosConfig, Oem({ { u"Flags2", 0x2 } }), 0, 3, single,
          kSingleWithSecond, Join({ kMaster, kLine, kMic, kThroughAgc }) },
        { "multi-stream", kBiosConfig, Oem({ { u"NumOfSoftStream", 0x102 } }), 0, 3, multi,
          Join({ kMultiChain, { { F, 2, 5, 1 }, { 5, 0, 6, 2 } }, { { 6, 0, F, 1 } } }), Join({ kMaster, kLine, kMic, kThroughAgc }) },
        { "multi-stream, one stream", kNoSecondStreamConfig, Oem({ { u"NumOfSoftStream", 0x102 }, { u"Flags2", 0x2 } }), 0, 2,
          multi, Join({ kMultiChain, { { 6, 0, F, 1 } } }), Join({ kMaster, kLine, kMic, kSumToMaster }) },
        { "no line playback (Flags)", kBiosConfig, Oem({ { u"Flags", 0x1000000 } }), 0, 3, single, kSingleWithSecond,
          Join({ kMaster, kMic, kThroughAgc }) },
        { "no line playback (Flags2)", kBiosConfig, Oem({ { u"Flags2", 0x1000000 } }), 0, 3, single, kSingleWithSecond,
          Join({ kMaster, kMic, kThroughAgc }) },
        { "no microphone playback", kBiosConfig, Oem({ { u"Flags2", 0x800000 } }), 0, 3, single, kSingleWithSecond,
          Join({ kMaster, kLine, kThroughAgc }) },
        { "beep", kBiosConfig, Oem({ { u"Flags3", 0x20000000 } }), 0, 3, single, kSingleWithSecond,
          Join({ kMaster, kLine, kMic, kBeep, kThroughAgc }) },
        { "beep, status bit clear", kBiosConfig, Oem({ { u"Flags3", 0x20000000 }, { u"Flags5", 0x4000 } }), 0x003, 3, single,
          kSingleWithSecond, Join({ kMaster, kLine, kMic, kBeep, kThroughAgc }) },
        { "beep, status bit set", kBiosConfig, Oem({ { u"Flags3", 0x20000000 }, { u"Flags5", 0x4000 } }), 0x004, 3, single,
          kSingleWithSecond, Join({ kMaster, kLine, kMic, kThroughAgc }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atest::MachineSetup setup = k1test::WithGroupConfig(k45test::Setup("kind4.codec", c.values), c.config);
        // codecSetup holds a single function, so the replacement calls the saved one before it
        // seeds 3.5; a plain assignment would lose what was there. Both captures are copies
        // because setup is moved into the machine before this iteration ends.
        auto config = setup.codecSetup;
        const USHORT register35 = c.register35;
        setup.codecSetup = [config, register35](sim::Codec& codec) {
            config(codec);
            codec.SetVendorRegister(37, 3, 5, register35);
        };
        k45test::Kind45Machine m(std::move(setup));
        // A failed ASSERT leaves the whole test function, so the cases after it do not run. The
        // two further down guard the dereference of render and the indexing of waveNodes.
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        const qhda::AudioEndpoint* render = m.Adapter()->Endpoint(0);
        ASSERT_NE(render, nullptr);
        EXPECT_EQ(render->wavePinCount, c.wavePins);
        ASSERT_EQ(render->waveNodeCount, c.waveNodes.size());
        for (ULONG i = 0; i < c.waveNodes.size(); ++i) {
            // Compares the GUIDs by content, since the driver and the test may hold the same node
            // type at different addresses.
            EXPECT_EQ(*render->waveNodes[i].Descriptor.Type, *c.waveNodes[i]) << "wave node " << i;
        }
        EXPECT_EQ(k1test::WaveConnections(*render), c.wave);
        EXPECT_EQ(render->waveConnectionCount, c.wave.size());
        // The pin and node counts are the same in every case, as the switches change just the
        // links. Nodes 10 and 11 of the beep branch are counted even when no link reaches them, so
        // no other node has to be renumbered.
        EXPECT_EQ(render->topologyPinCount, 5u);
        EXPECT_EQ(render->topologyNodeCount, 12u);
        EXPECT_EQ(k1test::TopologyConnections(*render), c.topology);
        EXPECT_EQ(render->topologyConnectionCount, c.topology.size());
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// ---- DefaultJack and the feature bits ----------------------------------------------------------------

TEST(Kind45Tables, DefaultJackAndFeatureBitsDecideTheCapturePath)
{
    // Hides the connection list of the same name within this test. The low byte alone makes a jack
    // a microphone: 0x0001000A counts, 0x0A00 does not.
    constexpr ULONG kMic = 10;
    struct Case {
        const char* name;
        ULONG config;
        std::vector<std::pair<const char16_t*, ULONG>> defaultJack;     // Wid1a (B), Wid1b (C), Wid1e (F)
        ULONG flags;
        // Needs config bit 26. A microphone on a jack turns the chain off unless bit 27 is set
        // together with that port's own bit: 29 for B, 30 for C, 31 for F. With a microphone on B,
        // 0xEC00C000 keeps the chain, while 0xCC00C000, where bit 29 is clear, loses it.
        bool chain;         // InternalMicChain
        // Without Flags bit 24 the line input is taken as present whatever config bit 14 says;
        // with it, bit 14 decides. 0xEC000000 therefore gives true with Flags 0 and false with
        // Flags 0x1000000.
        bool lineIn;
        // Expected for one combination, the internal chain without a line input. When both are
        // absent, as in the last case, the capture endpoint stays.
        bool omitted;
    };
    const Case cases[] = {
        { "internal microphone, no jack microphone", 0xE400C000, {}, 0, true, true, false },
        { "no internal microphone bit", 0xE000C000, {}, 0, false, true, false },
        { "port B a microphone, jacks not restricted", 0xE400C000, { { u"Wid1a", kMic } }, 0, false, true, false },
        { "port B a microphone, allowed", 0xEC00C000, { { u"Wid1a", kMic } }, 0, true, true, false },
        { "port B a microphone, bit 29 clear", 0xCC00C000, { { u"Wid1a", kMic } }, 0, false, true, false },
        { "port C a microphone, allowed", 0xEC00C000, { { u"Wid1b", 0x0001000A } }, 0, true, true, false },
        { "port C a microphone, bit 30 clear", 0xAC00C000, { { u"Wid1b", kMic } }, 0, false, true, false },
        { "port F a microphone, allowed", 0xEC00C000, { { u"Wid1e", kMic } }, 0, true, true, false },
        { "port F a microphone, bit 31 clear", 0x6C00C000, { { u"Wid1e", kMic } }, 0, false, true, false },
        { "a microphone only in byte 1", 0xE400C000, { { u"Wid1a", 0x0A00 } }, 0, true, true, false },
        { "line input from bit 14, set", 0xEC004000, {}, 0x1000000, true, true, false },
        { "line input from bit 14, clear: nothing to record", 0xEC000000, {}, 0x1000000, true, false, true },
        { "line input assumed without Flags bit 24", 0xEC000000, {}, 0, true, true, false },
        { "no line input but the internal branch", 0xE8000000, {}, 0x1000000, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<atest::RegValue> values = Oem({ { u"Flags", c.flags } });
        for (const auto& [name, value] : c.defaultJack) {
            values.push_back(atest::Dword(u"Settings\\OEM\\DefaultJack", name, value));
        }
        k45test::Kind45Machine m(k1test::WithGroupConfig(k45test::Setup("kind4.codec", values), c.config));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        EXPECT_EQ(m.Model().InternalMicChain(), c.chain);
        EXPECT_EQ(m.Model().LineInPresent(), c.lineIn);
        EXPECT_EQ(bool(m.Model().OmitsCaptureEndpoint()), c.omitted);
        // The adapter must agree with the model: endpoint 5 is missing exactly when the model says
        // that it omits the capture endpoint.
        EXPECT_EQ(m.Adapter()->Endpoint(5) == nullptr, c.omitted);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// ---- Vendor defaults ---------------------------------------------------------------------------------

// The default table is off (Flags5 0x1000) and the registers start at 0xFFF, so that every step shows in
// the register it changes; 2.3 and 2.8 start at 0 to show the bits that steps set (on revision 0x100101
// the power policy adds bit 2 of 2.8 while ports A and D play).
TEST(Kind45Tables, VendorStepsFollowFlags4TheRevisionAndTheProtectSetting)
{
    struct Case {
        const char* name;
        // The codec file selects the revision. 2.3 ends at 0x0C0 on all three, while bit 10 is
        // cleared in 2.12 on 0x100300 and in 4.8 on the other two. Bits 8 to 11 of 4.5 are cleared
        // on 0x100101.
        const char* codec;
        ULONG flags4;
        // Byte 2 lands in the low byte of 2.9, which is cleared first: 0x00A50201 gives the writes
        // 0xF00 and then 0xFA5, and the upper four bits are kept.
        ULONG protect;
        std::vector<Reg> after;
        Reg traced;                          // a register whose writes are listed
        // The full sequence for one register, because a final value cannot show in which order the
        // bits changed or that they changed one at a time.
        std::vector<USHORT> writes;
    };
    // Under Flags4 0x40000, 3.6 loses bits 0, 1, 2 and 3 in turn. Under 0x80000, 3.9 loses bits 1
    // to 4 first and bit 0 last. With 0x41000 the 0x40000 step comes first on 3.8 and clears bit 5
    // (0xFDF); the 0x1000 pair then writes 0xFDF, which changes nothing but is still sent, and
    // clears bit 1 (0xFDD).
    const Case cases[] = {
        { "Flags4 0x40000", "kind5.codec", 0x40000, 0,
          { { 3, 6, 0xFF0 }, { 3, 8, 0xFDF }, { 3, 9, 0xFFF }, { 4, 2, 0xFFF } },
          { 3, 6, 0 }, { 0xFFE, 0xFFC, 0xFF8, 0xFF0 } },
        { "Flags4 0x80000", "kind5.codec", 0x80000, 0,
          { { 3, 6, 0xFFF }, { 3, 8, 0xFFF }, { 3, 9, 0xFE0 }, { 4, 2, 0xFEF } },
          { 3, 9, 0 }, { 0xFFD, 0xFF9, 0xFF1, 0xFE1, 0xFE0 } },
        { "Flags4 0x1000", "kind5.codec", 0x1000, 0, { { 3, 8, 0xFFD } }, { 3, 8, 0 }, { 0xFFF, 0xFFD } },
        { "Flags4 0x41000", "kind5.codec", 0x41000, 0, { { 3, 8, 0xFDD } }, { 3, 8, 0 }, { 0xFDF, 0xFDF, 0xFDD } },
        { "QuilloMiscProtect", "kind5.codec", 0, 0x00A50201,
          { { 3, 4, 0xFFD }, { 3, 8, 0xFFE }, { 2, 9, 0xFA5 } }, { 2, 9, 0 }, { 0xF00, 0xFA5 } },
        { "revision 0x100300", "kind5.codec", 0, 0,
          { { 2, 3, 0x0C0 }, { 2, 8, 0x000 }, { 4, 5, 0xFFF }, { 4, 8, 0xFFF }, { 2, 12, 0xBFF }, { 3, 4, 0xFFF } },
          { 2, 3, 0 }, { 0x0C0 } },
        { "revision 0x100200", "kind4.codec", 0, 0,
          { { 2, 3, 0x0C0 }, { 2, 8, 0x000 }, { 4, 5, 0xFFF }, { 4, 8, 0xBFF }, { 2, 12, 0xFFF } }, { 4, 8, 0 }, { 0xBFF } },
        { "revision 0x100101", "kind4_no38.codec", 0, 0,
          { { 2, 3, 0x0C0 }, { 2, 8, 0x03C }, { 4, 5, 0x0FF }, { 4, 8, 0xBFF }, { 2, 12, 0xFFF } }, { 4, 5, 0 }, { 0x0FF } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atest::MachineSetup setup = k45test::Setup(
            c.codec, Oem({ { u"Flags5", 0x1000 }, { u"Flags4", c.flags4 }, { u"QuilloMiscProtect", c.protect } }));
        setup.codecSetup = [](sim::Codec& codec) {
            for (const auto& row : qhda::kind45::kDefaultRegisters) {
                codec.SetVendorRegister(37, row.reg.bank, row.reg.index, 0xFFF);
            }
            // Must follow the loop: 2.3 and 2.8 have rows in the table too, so a 0 set earlier
            // would be overwritten with 0xFFF.
            codec.SetVendorRegister(37, 2, 3, 0);
            codec.SetVendorRegister(37, 2, 8, 0);
        };
        k45test::Kind45Machine m(std::move(setup));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        for (const Reg& r : c.after) {
            EXPECT_EQ(k45test::Register(m, r.bank, r.index), r.value) << "register " << int(r.bank) << "." << int(r.index);
        }
        // The log still holds the whole start, so a write to this register from any other part of
        // it would appear as an extra entry and fail the case.
        EXPECT_EQ(Writes(m, c.traced.bank, c.traced.index), c.writes);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// A step whose read is not answered writes nothing and the steps after it still run.
TEST(Kind45Tables, AnUnansweredStepIsSkippedAndTheRestRun)
{
    // The same settings as the Flags4 0x40000 case above, whose undisturbed sequence on 3.6 is
    // 0xFFE, 0xFFC, 0xFF8, 0xFF0.
    atest::MachineSetup setup = k45test::Setup("kind5.codec", Oem({ { u"Flags5", 0x1000 }, { u"Flags4", 0x40000 } }));
    setup.codecSetup = [](sim::Codec& codec) {
        codec.SetVendorRegister(37, 3, 6, 0xFFF);
        codec.SetVendorRegister(37, 3, 8, 0xFFF);
        // After the BIOS image's read and the step for bit 0, the read for bit 1 goes unanswered.
        codec.AddFault({ .action = sim::FaultAction::ClearValid, .match = RegisterRead(3, 6), .skip = 2 });
    };
    k45test::Kind45Machine m(std::move(setup));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    // Bit 1 stays set from here on: bit 0 gives 0xFFE, bit 1 sends nothing, then bit 2 gives 0xFFA
    // and bit 3 gives 0xFF2. The change to 3.8 below shows that the steps on other registers ran
    // as well.
    EXPECT_EQ(Writes(m, 3, 6), (std::vector<USHORT> { 0xFFE, 0xFFA, 0xFF2 }));
    EXPECT_EQ(k45test::Register(m, 3, 6), 0xFF2);
    EXPECT_EQ(k45test::Register(m, 3, 8), 0xFDF);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// ---- Subwoofer and class D ---------------------------------------------------------------------------

TEST(Kind45Tables, SubwooferAndClassDRegisters)
{
    // The crossover setting becomes a code of one unit per 15, capped at 63: 150 gives 0x0A, 300
    // gives 0x14, and 2000 would be 133 and stops at 0x3F. In 2.9 the code sits in the low six
    // bits with bits 8 and 11 set and bit 7 kept, so 0x088 becomes 0x98A. Either Flags4 0x10000 or
    // 0x40000000 is enough to enable this.
    struct Case {
        const char* name;
        const char* codec;
        std::vector<std::pair<const char16_t*, ULONG>> oem;
        std::vector<Reg> after;
    };
    // The default table leaves 2.6, 2.7, 2.10 and 3.4 at 0 and 2.9 at 0x088.
    const Case cases[] = {
        { "high-pass only", "kind4.codec", { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 150 } },
          { { 2, 9, 0x98A }, { 2, 10, 0x000 }, { 2, 6, 0x000 } } },
        { "port D with converter 38, code capped", "kind4.codec",
          { { u"Flags4", 0x40000000 }, { u"SubCrossoverFreq", 2000 }, { u"SubwooferPort", 28 } },
          { { 2, 9, 0x9BF }, { 2, 6, 0x800 }, { 2, 10, 0x33F } } },
        { "port D without converter 38", "kind4_no38.codec",
          { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 2000 }, { u"SubwooferPort", 28 } },
          { { 2, 6, 0x800 }, { 2, 10, 0x23F } } },
        { "port E", "kind4.codec", { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 300 }, { u"SubwooferPort", 29 } },
          { { 2, 6, 0x400 }, { 2, 10, 0x314 } } },
        { "port G", "kind4.codec", { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 300 }, { u"SubwooferPort", 31 } },
          { { 2, 7, 0x010 }, { 2, 10, 0x114 }, { 2, 6, 0x000 } } },
        { "another port: only the code", "kind4.codec",
          { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 300 }, { u"SubwooferPort", 30 } },
          { { 2, 10, 0x014 }, { 2, 6, 0x000 }, { 2, 7, 0x000 } } },
        { "high-pass updates off", "kind4.codec",
          { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 150 }, { u"SubwooferPort", 28 }, { u"DisableUpdatesHPF", 1 } },
          { { 2, 9, 0x088 }, { 2, 10, 0x30A } } },
        { "low-pass updates off", "kind4.codec",
          { { u"Flags4", 0x10000 }, { u"SubCrossoverFreq", 150 }, { u"SubwooferPort", 28 }, { u"DisableUpdatesLPF", 1 } },
          { { 2, 9, 0x98A }, { 2, 10, 0x000 }, { 2, 6, 0x000 } } },
        { "no subwoofer bits", "kind4.codec", { { u"SubCrossoverFreq", 150 }, { u"SubwooferPort", 28 } },
          { { 2, 9, 0x088 }, { 2, 10, 0x000 } } },
        { "class D gain 0", "kind4.codec", { { u"ClassDGain", 0 } }, { { 3, 4, 0x000 } } },
        { "class D gain 1", "kind4.codec", { { u"ClassDGain", 1 } }, { { 3, 4, 0x001 } } },
        { "class D gain 2", "kind4.codec", { { u"ClassDGain", 2 } }, { { 3, 4, 0x002 } } },
        { "class D gain 3", "kind4.codec", { { u"ClassDGain", 3 } }, { { 3, 4, 0x003 } } },
    };
    // In 2.10 the code is joined by bits that depend on the port: 0x300 for port D with converter
    // 38 and for port E, 0x200 for port D without the converter, 0x100 for port G, none for port
    // 30. Ports D and E also set a bit in 2.6, and G sets one in 2.7. Switching the low-pass
    // updates off leaves 2.6 at 0 as well, not just 2.10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<atest::RegValue> values;
        for (const auto& [name, value] : c.oem) {
            values.push_back(k1test::Oem(name, value));
        }
        k45test::Kind45Machine m(k45test::Setup(c.codec, values));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        for (const Reg& r : c.after) {
            EXPECT_EQ(k45test::Register(m, r.bank, r.index), r.value) << "register " << int(r.bank) << "." << int(r.index);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// Class D at gain 0: both bits set, then bit 0 and bit 1 cleared, each its own read and write.
TEST(Kind45Tables, ClassDGainIsSetBitByBit)
{
    // Gain 0 ends at the same 0x000 that the default table leaves in 3.4, so the register's final
    // value cannot tell whether the gain was applied; the write sequence can.
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"ClassDGain", 0) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    const std::vector<USHORT> writes = Writes(m, 3, 4);
    // Fewer than three entries would make end() - 3 point before the start of the vector, so the
    // test has to stop here.
    ASSERT_GE(writes.size(), 3u);
    // Just the last three writes count, since the default table may have written 3.4 earlier in
    // the same log.
    EXPECT_EQ(std::vector<USHORT>(writes.end() - 3, writes.end()), (std::vector<USHORT> { 0x003, 0x002, 0x000 }));
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// ---- The status bit ----------------------------------------------------------------------------------

TEST(Kind45Tables, StatusBitComesFromEitherRegisterInOneTransfer)
{
    struct Case {
        const char* name;
        USHORT register35;
        USHORT register22;
        // With a match, the fault hits the read of 3.5 and the answer for 2.2 still counts.
        // Without one, it fails the transfer as a whole, and the result is false even though bit 2
        // is set in both registers.
        std::optional<sim::CodecFault> fault;
        bool set;
    };
    const Case cases[] = {
        { "3.5 bit 2", 0x004, 0x000, std::nullopt, true },
        { "2.2 bit 2", 0x000, 0x004, std::nullopt, true },
        { "other bits only", 0xFFB, 0xFFB, std::nullopt, false },
        { "3.5 unanswered", 0x004, 0x000,
          sim::CodecFault { .action = sim::FaultAction::ClearValid, .match = RegisterRead(3, 5) }, false },
        { "3.5 unanswered, 2.2 bit 2", 0x004, 0x004,
          sim::CodecFault { .action = sim::FaultAction::ClearValid, .match = RegisterRead(3, 5) }, true },
        { "the transfer fails", 0x004, 0x004, sim::CodecFault { .status = STATUS_UNSUCCESSFUL }, false },
    };
    // One machine serves every case, so each one sets both registers afresh and removes its fault
    // after the query; a fault left behind could spoil the next case.
    k45test::Kind45Machine m(k45test::Setup("kind4.codec"));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.Codec().SetVendorRegister(37, 3, 5, c.register35);
        m.Codec().SetVendorRegister(37, 2, 2, c.register22);
        if (c.fault) {
            m.Codec().AddFault(*c.fault);
        }
        // Drops what the start or the previous case logged, so that the two entries expected below
        // come from this query alone.
        m.Codec().Log().Clear();
        EXPECT_EQ(bool(m.Model().QueryCodecStatusBit()), c.set);
        m.Codec().ClearFaults();
        const std::vector<sim::VerbLogEntry> reads = m.Codec().Log().Select({ .node = 37 });
        // The selection is by node and not by verb, so a write to node 37 would also raise the
        // count. Both reads are logged even in the cases with a fault.
        ASSERT_EQ(reads.size(), 2u);
        // Register 3.5 is asked first and 2.2 second. The mask removes the codec address, which
        // the expected words leave at 0.
        EXPECT_EQ(reads[0].command & 0x0FFFF000, 0x025B5000u);
        EXPECT_EQ(reads[1].command & 0x0FFFF000, 0x025A2000u);
        // An equal batch number means that both commands went out in one transfer; two separate
        // reads would give the same answer but fail here.
        EXPECT_EQ(reads[0].batch, reads[1].batch);
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
