// Kinds 4 and 5: node 37's registers at start, the two verb lists, the replay after a power-up, the
// processing options, the restore at exit and the GPIO sense.
#include "testing/kind45_machine.h"

#include "hdaudio/codec_fault.h"
#include "models/codec_model_kind45_tables.h"

namespace {

using qhda::kind45::kDefaultRegisters;
using qhda::kind45::kVerbListLength;
using qhda::kind45::WriteCommand;

constexpr ULONG kIndex29 = 8;       // verb-list rows of registers 2.8, 2.9 and 2.10
constexpr ULONG kIndex28 = 7;
constexpr ULONG kIndex210 = 9;

atest::RegValue Binary(std::u16string subPath, std::u16string name, std::vector<BYTE> data)
{
    return { std::move(subPath), std::move(name), 3, std::move(data) };
}

atest::RegValue VerbWord(ULONG i, ULONG word)
{
    const std::u16string name = { char16_t(u'0' + i / 1000 % 10), char16_t(u'0' + i / 100 % 10),
                                  char16_t(u'0' + i / 10 % 10), char16_t(u'0' + i % 10) };
    return atest::Dword(u"GlobalSettings\\Verbs", name, word);
}

void Put(k45test::Kind45Machine& m, const atest::RegValue& v)
{
    m.machine.Registry().PutKey(atest::KeyPath(v.subPath));
    m.machine.Registry().PutValue(atest::KeyPath(v.subPath), v.name, v.type, v.data);
}

// A read of register b.i of node 37 (get verb b + 8, index in bits 15:12).
sim::CommandMatch RegisterRead(UCHAR bank, UCHAR index)
{
    return { .mask = 0x0FFFF000, .value = ULONG(37) << 20 | ULONG(bank + 8) << 16 | ULONG(index) << 12 };
}

// Writes to register b.i in the verb log.
size_t RegisterWrites(k45test::Kind45Machine& m, UCHAR bank, UCHAR index)
{
    size_t count = 0;
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = 37, .verb = bank })) {
        count += (e.payload >> 12) == index ? 1 : 0;
    }
    return count;
}

// The BIOS left 2.9 and 4.12 unlike the defaults; TestRegBypassIndex keeps the driver's defaults off
// them (entries 9 and 35). The revision-0x100101 steps and the bits of 2.3 follow the defaults.
TEST(Kind45Registers, StartSavesTheBiosImageWritesTheDefaultsAndSavesTheList)
{
    atest::MachineSetup setup = k45test::Setup(
        "kind4_no38.codec", { Binary(u"Settings\\OEM", u"TestRegBypassIndex", { 9, 35, 0, 0, 0, 0, 0, 0 }) });
    setup.codecSetup = [](sim::Codec& codec) {
        codec.SetVendorRegister(37, 2, 9, 0x0AB);
        codec.SetVendorRegister(37, 4, 12, 0x077);
        codec.SetVendorRegister(37, 2, 1, 0x555);      // a default the driver does write
    };
    k45test::Kind45Machine m(std::move(setup));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();

    EXPECT_EQ(k45test::VerbListWord(m, u"InitialBIOSVerbs", kIndex29), 0x025290ABu);
    EXPECT_EQ(k45test::VerbListWord(m, u"InitialBIOSVerbs", 34), 0x0254C077u);
    EXPECT_EQ(k45test::VerbListWord(m, u"InitialBIOSVerbs", 0), 0x02521555u);
    EXPECT_EQ(k45test::Register(m, 2, 9), 0x0AB);
    EXPECT_EQ(k45test::Register(m, 4, 12), 0x077);
    EXPECT_EQ(k45test::Register(m, 2, 1), 0x000);
    EXPECT_EQ(k45test::Register(m, 2, 8), 0x03C);      // revision 0x100101: bits 3 to 5 set; bit 2 from the power policy
    EXPECT_EQ(k45test::Register(m, 4, 5), 0x000);      // and bits 8 to 11 cleared
    EXPECT_EQ(k45test::Register(m, 2, 3), 0x0C0);
    // The list was saved before the power policy set bit 2 of 2.8.
    for (ULONG i = 0; i < kVerbListLength; ++i) {
        const auto reg = kDefaultRegisters[i].reg;
        const USHORT now = k45test::Register(m, reg.bank, reg.index);
        EXPECT_EQ(k45test::VerbListWord(m, u"Verbs", i), WriteCommand(reg, i == kIndex28 ? now & ~0x4 : now)) << "row " << i;
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// A sleep saves the list; after the codec lost its registers, the wake writes every one back.
TEST(Kind45Registers, WakeGivesBackTheRegistersSavedAtSleep)
{
    for (const char* codec : { "kind4.codec", "kind5.codec" }) {
        SCOPED_TRACE(codec);
        k45test::Kind45Machine m(k45test::Setup(codec));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        m.Codec().SetVendorRegister(37, 2, 5, 0x123);
        m.Codec().SetVendorRegister(37, 3, 7, 0x456);
        m.Model().OnPowerDown();
        std::vector<USHORT> saved;
        for (const auto& row : kDefaultRegisters) {
            saved.push_back(k45test::Register(m, row.reg.bank, row.reg.index));
            m.Codec().SetVendorRegister(37, row.reg.bank, row.reg.index, 0xFFF);
        }
        m.Model().OnPowerUp();
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            const auto reg = kDefaultRegisters[i].reg;
            EXPECT_EQ(k45test::Register(m, reg.bank, reg.index), saved[i]) << "row " << i;
        }
        EXPECT_EQ(k45test::Register(m, 2, 5), 0x123);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// A register the codec does not answer keeps its row: its neighbour's value does not land under its
// address, to be written there after the next wake.
TEST(Kind45Registers, UnansweredReadLeavesItsRowAsItWas)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec"));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    const auto before = k45test::VerbListWord(m, u"Verbs", kIndex210);
    ASSERT_EQ(before, 0x0252A000u);
    m.Codec().SetVendorRegister(37, 2, 10, 0x321);
    m.Codec().SetVendorRegister(37, 2, 11, 0x00F);
    m.Codec().AddFault({ .action = sim::FaultAction::ClearValid, .match = RegisterRead(2, 10) });
    m.Model().OnPowerDown();
    EXPECT_EQ(k45test::VerbListWord(m, u"Verbs", kIndex210), before);
    EXPECT_EQ(k45test::VerbListWord(m, u"Verbs", kIndex210 + 1), 0x0252B00Fu);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The replay sends a word only to its own row's register of node 37, with the codec's own address.
TEST(Kind45Registers, ReplayReachesOnlyItsOwnRegister)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", 0x1000) }));   // no defaults
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    Put(m, VerbWord(3, 0x0017FF00));          // a function reset of node 1 under 2.4's row
    Put(m, VerbWord(kIndex28, 0xF2528000));   // 2.8 = 0, with a stranger's address on top
    Put(m, VerbWord(kIndex29, 0x02528055));   // 2.8's register under 2.9's row
    m.Codec().SetVendorRegister(37, 2, 4, 0x444);
    m.Codec().SetVendorRegister(37, 2, 8, 0x0FF);
    m.Codec().SetVendorRegister(37, 2, 9, 0x099);
    m.Codec().Log().Clear();
    m.Model().OnPowerUp();
    EXPECT_EQ(m.Codec().Log().Count({ .node = 1, .verb = 0x7FF }), 0u);
    EXPECT_EQ(k45test::Register(m, 2, 4), 0x444);
    EXPECT_EQ(k45test::Register(m, 2, 8), 0x000);
    EXPECT_EQ(k45test::Register(m, 2, 9), 0x099);
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = 37 })) {
        EXPECT_EQ(e.codecAddress, m.Codec().Address());
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// With Flags4 bit 31 the registers read at start go back at exit; one the codec did not answer at start
// is left alone instead of being zeroed.
TEST(Kind45Registers, ExitRestoresOnlyWhatWasReadAtStart)
{
    atest::MachineSetup setup = k45test::Setup("kind4.codec", { k1test::Oem(u"Flags4", 0x80000000) });
    setup.codecSetup = [](sim::Codec& codec) {
        codec.SetVendorRegister(37, 2, 10, 0x0AA);
        codec.AddFault({ .action = sim::FaultAction::ClearValid, .match = RegisterRead(2, 9), .count = sim::kFaultForever });
    };
    k45test::Kind45Machine m(std::move(setup));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    EXPECT_GE(m.Model().VendorRegisterStatus(), 0);
    m.Codec().SetVendorRegister(37, 2, 9, 0x0BB);
    m.Codec().SetVendorRegister(37, 2, 10, 0x0CC);
    m.Codec().Log().Clear();
    EXPECT_EQ(m.Model().OnAdapterTeardown(), STATUS_SUCCESS);
    EXPECT_EQ(RegisterWrites(m, 2, 9), 0u);
    EXPECT_EQ(k45test::Register(m, 2, 9), 0x0BB);
    EXPECT_EQ(k45test::Register(m, 2, 10), 0x0AA);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// Each option sets or clears its one bit; option 24 only on revision 0x100300; others send nothing.
TEST(Kind45Registers, ProcessingOptionsChangeOneBit)
{
    struct Case {
        const char* codec;
        ULONG option;
        UCHAR bank;
        UCHAR index;
        USHORT bit;       // 0: nothing is sent
    };
    const Case cases[] = {
        { "kind4.codec", 12, 2, 2, 0x4 },   { "kind4.codec", 21, 2, 5, 0x100 }, { "kind4.codec", 22, 2, 8, 0x80 },
        { "kind4.codec", 23, 4, 2, 0x4 },   { "kind5.codec", 24, 2, 12, 0x400 }, { "kind4.codec", 24, 2, 12, 0 },
        { "kind4.codec", 9, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " option " << c.option);
        k45test::Kind45Machine m(k45test::Setup(c.codec));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        m.Codec().Log().Clear();
        if (c.bit == 0) {
            EXPECT_EQ(m.Model().SetProcessingOption(c.option, 1), STATUS_SUCCESS);
            EXPECT_EQ(m.Codec().Log().Count({ .node = 37 }), 0u);
            continue;
        }
        m.Codec().SetVendorRegister(37, c.bank, c.index, 0x801);
        EXPECT_EQ(m.Model().SetProcessingOption(c.option, 1), STATUS_SUCCESS);
        EXPECT_EQ(k45test::Register(m, c.bank, c.index), 0x801 | c.bit);
        EXPECT_EQ(m.Model().SetProcessingOption(c.option, 0), STATUS_SUCCESS);
        EXPECT_EQ(k45test::Register(m, c.bank, c.index), 0x801);
        // A read without an answer writes nothing.
        m.Codec().AddFault({ .action = sim::FaultAction::ClearValid, .match = RegisterRead(c.bank, c.index) });
        const size_t writes = RegisterWrites(m, c.bank, c.index);
        EXPECT_EQ(m.Model().SetProcessingOption(c.option, 1), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(RegisterWrites(m, c.bank, c.index), writes);
    }
}

// GPIO 0 at level 0 restores the input selection; a foreign tag or an unchanged level does nothing.
TEST(Kind45Registers, GpioLevelZeroRestoresTheInputSelection)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", 0x20000) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    auto selections = [&m] { return m.Codec().Log().Count({ .node = 20, .verb = 0x701 }) + m.Codec().Log().Count({ .node = 21, .verb = 0x701 }); };
    EXPECT_EQ(m.Model().SetGroupUnsolicitedTag(6), STATUS_SUCCESS);
    m.Codec().SetGpioInput(0, false);
    m.Codec().Log().Clear();
    m.Model().PollGpioSense(5, 1);
    EXPECT_EQ(selections(), 0u);
    m.Model().PollGpioSense(0, 0);
    EXPECT_EQ(m.Codec().Log().Count({ .node = 20, .verb = 0x701, .payload = 0 }), 1u);
    EXPECT_EQ(m.Codec().Log().Count({ .node = 21, .verb = 0x701, .payload = 1 }), 1u);
    m.Codec().Log().Clear();
    m.Model().PollGpioSense(6, 1);                      // level 0 again: unchanged
    EXPECT_EQ(selections(), 0u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The beep steps: the defaults when the value is missing or not 32 bytes.
TEST(Kind45Registers, BeepStepsComeFromTheSettingOrTheDefaults)
{
    std::vector<BYTE> steps(32, 0);
    for (ULONG i = 0; i < 8; ++i) {
        const LONG threshold = LONG(i) * 65536 - 7 * 65536;     // -7 dB to 0 dB
        for (ULONG b = 0; b < 4; ++b) {
            steps[4 * i + b] = BYTE(ULONG(threshold) >> (8 * b));
        }
    }
    struct Case {
        const char* name;
        std::vector<atest::RegValue> values;
        LONG level;
        ULONG step;
    };
    const Case cases[] = {
        { "missing, -5 dB", {}, -5 * 65536, 4 },
        { "missing, -80 dB", {}, -80 * 65536, 0 },
        { "missing, 0 dB", {}, 0, 7 },
        { "set, -5 dB", { Binary(u"Settings\\OEM", u"AlvennaBeepGainStep", steps) }, -5 * 65536, 2 },
        { "16 bytes", { Binary(u"Settings\\OEM", u"AlvennaBeepGainStep", std::vector<BYTE>(steps.begin(), steps.begin() + 16)) },
          -5 * 65536, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k45test::Kind45Machine m(k45test::Setup("kind4.codec", c.values));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        ULONG step = 99;
        EXPECT_EQ(m.Model().LookupBoostStep(c.level, 0, &step), STATUS_SUCCESS);
        EXPECT_EQ(step, c.step);
    }
}

}  // namespace
