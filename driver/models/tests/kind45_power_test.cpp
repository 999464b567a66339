// Kinds 4 and 5 through the adapter: a start, a sleep in which the codec loses its supply and the wake,
// GPIO 0 arriving as the function group's unsolicited response, the D3cold rule, allocation failures
// at start, and two notebooks side by side.
#include "testing/kind45_machine.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "codec/deferred_widget_write.h"
#include "testing/engine_test_util.h"

namespace {

using qhda::kind45::kDefaultRegisters;
using qhda::kind45::kVerbListLength;
using qhda::kind45::WriteCommand;

struct RegisterWrite {
    UCHAR bank;
    UCHAR index;
    USHORT value;
    friend bool operator==(const RegisterWrite&, const RegisterWrite&) = default;
};

std::ostream& operator<<(std::ostream& out, const RegisterWrite& w)
{
    return out << int(w.bank) << "." << int(w.index) << "=0x" << std::hex << w.value << std::dec;
}

std::vector<RegisterWrite> Node37Writes(k45test::Kind45Machine& m)
{
    std::vector<RegisterWrite> writes;
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = 37 })) {
        if (e.verb >= 2 && e.verb <= 4) {
            writes.push_back({ UCHAR(e.verb), UCHAR(e.payload >> 12), USHORT(e.payload & 0xFFF) });
        }
    }
    return writes;
}

atest::RegValue Binary(std::u16string subPath, std::u16string name, std::vector<BYTE> data)
{
    return { std::move(subPath), std::move(name), 3, std::move(data) };
}

// The files' BIOS image: the driver's defaults except in four registers.
USHORT PowerOnValue(ULONG row)
{
    switch (row) {
    case 0: return 0x010;     // 2.1
    case 20: return 0x00E;    // 3.6
    case 25: return 0x548;    // 4.1
    case 31: return 0x01C;    // 4.7
    default: return kDefaultRegisters[row].value;
    }
}

constexpr ULONG kVendorPower = 0x2000 | 0x4000;    // Flags4: the vendor power control and its 3.4 bit

// A start, a sleep with a power loss and the wake, with the vendor power form, two default-table entries
// bypassed and port B defaulting to a microphone.
TEST(Kind45Power, RegistersComeBackAfterASleepWithPowerLoss)
{
    for (const char* codec : { "kind4_no38.codec", "kind4.codec", "kind5.codec" }) {
        SCOPED_TRACE(codec);
        k45test::Kind45Machine m(k45test::Setup(
            codec, { k1test::Oem(u"Flags4", kVendorPower), Binary(u"Settings\\OEM", u"TestRegBypassIndex", { 9, 35, 0, 0, 0, 0, 0, 0 }),
                     atest::Dword(u"Settings\\OEM\\DefaultJack", u"Wid1a", 10) }));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        EXPECT_FALSE(m.Model().InternalMicChain());      // port B a microphone without the BIOS allowing it

        // The BIOS image as the codec came up, then the default table less entries 9 and 35.
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            EXPECT_EQ(k45test::VerbListWord(m, u"InitialBIOSVerbs", i), WriteCommand(kDefaultRegisters[i].reg, PowerOnValue(i)))
                << "row " << i;
        }
        std::vector<RegisterWrite> defaults;
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            if (i + 1 != 9 && i + 1 != 35) {
                defaults.push_back({ kDefaultRegisters[i].reg.bank, kDefaultRegisters[i].reg.index, kDefaultRegisters[i].value });
            }
        }
        const std::vector<RegisterWrite> start = Node37Writes(m);
        ASSERT_GE(start.size(), defaults.size());
        EXPECT_EQ(std::vector<RegisterWrite>(start.begin(), start.begin() + LONG(defaults.size())), defaults);
        // The list holds the registers after the vendor steps; on revision 0x100101 the power policy then
        // sets bit 2 of 2.8 while ports A and D play.
        const bool revision0101 = std::string_view(codec) == "kind4_no38.codec";
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            const auto reg = kDefaultRegisters[i].reg;
            const USHORT now = k45test::Register(m, reg.bank, reg.index);
            EXPECT_EQ(k45test::VerbListWord(m, u"Verbs", i), WriteCommand(reg, revision0101 && i == 7 ? now & ~0x4 : now))
                << "row " << i;
        }

        // The sleep clears the vendor power bits one by one, in order, then saves the list.
        for (auto [bank, index] : { std::pair<UCHAR, UCHAR> { 2, 6 }, { 2, 15 }, { 3, 4 }, { 3, 5 } }) {
            m.Codec().SetVendorRegister(37, bank, index, 0xFFF);
        }
        m.Codec().Log().Clear();
        ASSERT_EQ(m.machine.SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
        const std::vector<RegisterWrite> powerDown = {
            { 2, 15, 0xDFF }, { 3, 4, 0xFFB },
            { 2, 6, 0xFEF }, { 2, 15, 0xDFE }, { 2, 6, 0xFEF }, { 2, 6, 0xFE7 }, { 2, 6, 0xFC7 }, { 2, 6, 0xF87 },
            { 2, 15, 0xDFC }, { 2, 6, 0xF87 }, { 2, 6, 0xF07 }, { 2, 6, 0xE07 }, { 2, 15, 0xDF8 }, { 2, 6, 0xE07 },
            { 3, 5, 0xF7F }, { 3, 5, 0xE7F }, { 3, 5, 0xC7F },
        };
        const std::vector<RegisterWrite> sleep = Node37Writes(m);
        ASSERT_GE(sleep.size(), powerDown.size());
        EXPECT_EQ(std::vector<RegisterWrite>(sleep.begin(), sleep.begin() + LONG(powerDown.size())), powerDown);
        // What the list saved: the registers after the power-down steps (the adapter's own sleep steps
        // may change registers after it, as option 24 does on kind 5).
        std::vector<USHORT> saved;
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            const std::optional<ULONG> word = k45test::VerbListWord(m, u"Verbs", i);
            ASSERT_TRUE(word.has_value()) << "row " << i;
            EXPECT_EQ(*word & ~0xFFFu, WriteCommand(kDefaultRegisters[i].reg, 0)) << "row " << i;
            saved.push_back(USHORT(*word & 0xFFF));
        }
        EXPECT_EQ(saved[14], 0xDF8);                // 2.15 and 2.6 as the power-down left them
        EXPECT_EQ(saved[5], 0xE07);

        m.Codec().PowerLoss();
        EXPECT_EQ(k45test::Register(m, 2, 1), 0x010);
        ASSERT_EQ(m.machine.SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            const auto reg = kDefaultRegisters[i].reg;
            USHORT expected = saved[i];
            if (reg.bank == 2 && reg.index == 15) {
                expected |= 0x200;         // the vendor power control, on again
            }
            if (reg.bank == 3 && reg.index == 4) {
                expected |= 0x004;
            }
            if (revision0101 && i == 7) {
                expected |= 0x004;         // the power policy's output-port bit
            }
            EXPECT_EQ(k45test::Register(m, reg.bank, reg.index), expected) << "row " << i;
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// GPIO 0 falling reaches the model as the function group's unsolicited response; a level that did not
// change, a rising level and a foreign tag give the input selection nothing.
TEST(Kind45Power, GpioDropThroughTheUnsolicitedPathRestoresTheInputSelection)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", 0x20000) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    const ULONG tag = m.Model().GpioTag();
    ASSERT_NE(tag, 0u);
    EXPECT_EQ(m.Codec().Peek(1, 0xF08) & 0xFF, 0x80 | tag);
    auto selections = [&m] {
        return m.Codec().Log().Count({ .node = 20, .verb = 0x701 }) + m.Codec().Log().Count({ .node = 21, .verb = 0x701 });
    };
    auto levelReads = [&m] { return m.Codec().Log().Count({ .node = 1, .verb = 0xF15 }); };

    m.Codec().Log().Clear();
    m.Codec().SetGpioInput(0, false);
    atest::PauseMs(100);
    EXPECT_EQ(m.Codec().Log().Count({ .event = sim::VerbEvent::Unsolicited }), 1u);
    EXPECT_TRUE(m.Codec().Log().ContainsInOrder({ { .node = 1, .verb = 0xF15 }, { .node = 20, .verb = 0x701, .payload = 0 },
                                                  { .node = 21, .verb = 0x701, .payload = 1 } }));

    m.Codec().Log().Clear();
    m.Codec().SetGpioInput(0, false);       // no change: the codec raises nothing
    m.Codec().SetGpioInput(0, true);        // rising: read, nothing restored
    atest::PauseMs(100);
    EXPECT_EQ(levelReads(), 1u);
    EXPECT_EQ(selections(), 0u);
    m.Codec().RaiseUnsolicited(1, UCHAR(tag), 0);     // the same level again
    atest::PauseMs(100);
    EXPECT_EQ(levelReads(), 2u);
    EXPECT_EQ(selections(), 0u);

    m.Codec().SetGpioInput(0, false);
    m.Codec().Log().Clear();
    m.Model().PollGpioSense(tag + 1, 1);     // another source's tag
    EXPECT_EQ(levelReads(), 0u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// Kinds 4 and 5 allow D3cold: a pin without input enable goes to PS-Set 4 when Flags5 bit 22 asks for it
// and bit 23 does not forbid it.
TEST(Kind45Power, D3ColdFollowsTheFlagsAndThePinControl)
{
    struct Case {
        const char* name;
        ULONG flags5;
        UCHAR node;
        ULONG psSet;
    };
    const Case cases[] = {
        { "output pin, bit 22", 0x400000, 25, 4 },
        { "output pin, bits 22 and 23", 0xC00000, 25, 3 },
        { "output pin, no bits", 0, 25, 3 },
        { "input pin, bit 22", 0x400000, 35, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", c.flags5) }));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        EXPECT_TRUE(m.Model().AllowsD3Cold(0));
        qhda::CodecWidget* widget = nullptr;
        ASSERT_EQ(m.Group().GetWidget(c.node, &widget), STATUS_SUCCESS);
        // The pin control as a running notebook has it (the power policy may have switched the pin off).
        const bool input = c.node == 35;
        ASSERT_EQ(widget->SetPinControl(0, input ? 0 : 1, 0, input ? 1 : 0), STATUS_SUCCESS);
        EXPECT_EQ(widget->SetPowerState(4), STATUS_SUCCESS);
        EXPECT_EQ(m.Codec().Peek(c.node, 0xF05) & 0xF, c.psSet);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// Each allocation of the model and of the endpoints it builds failing in turn fails the start, and
// leaves nothing behind.
TEST(Kind45Power, AllocationFailuresAtStartLeaveNothingBehind)
{
    struct Case {
        const char* tag;
        ULONG nth;
    };
    std::vector<Case> cases = { { "AzPe", 1 } };
    for (ULONG nth = 1; nth <= 12; ++nth) {
        cases.push_back({ "AzAd", nth });
    }
    bool startedWithEndpointFailure = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " #" << c.nth);
        atest::MachineSetup setup = k45test::Setup("kind4.codec");
        setup.beforeBoot = [c](sim::Machine& machine) { machine.Ctx().Faults().FailNth("pool", c.nth, c.tag); };
        k45test::Kind45Machine m(std::move(setup));
        const bool started = m.State() == sim::DeviceNodeState::Started;
        if (std::string_view(c.tag) == "AzPe") {
            EXPECT_FALSE(started);
        }
        startedWithEndpointFailure = startedWithEndpointFailure || started;
        if (started) {
            EXPECT_NE(m.Adapter()->Endpoint(0), nullptr);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
    EXPECT_FALSE(startedWithEndpointFailure) << "an endpoint allocation failure that did not fail the start";
}

// kind4.codec with one node turned into a vendor widget (no widget object): the path of the copy.
std::string WithoutWidget(int node)
{
    std::ifstream in(std::string(QHDA_CODEC_DIR) + "/kind4.codec");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex block("node " + std::to_string(node) + " [a-z]+[^\\n]*\\n(  [^\\n]*\\n)*");
    const std::string path = testing::TempDir() + "kind4_without_" + std::to_string(node) + ".codec";
    std::ofstream(path) << std::regex_replace(text, block, "node " + std::to_string(node) + " vendor\n");
    return path;
}

// A widget the endpoints need that is missing fails the start and leaves nothing behind; the optional
// second-microphone widget may be missing.
TEST(Kind45Power, MissingWidgetsFailTheStartWithoutALeak)
{
    struct Case {
        int node;
        bool starts;
    };
    for (const Case& c : { Case { 33, false }, Case { 18, false }, Case { 21, false }, Case { 36, true } }) {
        SCOPED_TRACE(testing::Message() << "node " << c.node);
        k45test::Kind45Machine m(k45test::Setup(WithoutWidget(c.node)));
        EXPECT_EQ(m.State() == sim::DeviceNodeState::Started, c.starts) << m.Problem();
        if (c.starts) {
            EXPECT_NE(m.Adapter()->Endpoint(0), nullptr);
            EXPECT_NE(m.Adapter()->Endpoint(5), nullptr);
        }
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The capture rows belong to each model: a second notebook built while the first runs leaves the
// first's rows as they were.
TEST(Kind45Power, TwoNotebooksKeepTheirOwnCaptureRows)
{
    auto roles = [](const qhda::CodecModel& model) {
        std::vector<ULONG> out;
        for (ULONG row = 0; model.MapPin(qhda::kMapCaptureRole, row) != qhda::kNoRole; ++row) {
            out.push_back(model.MapPin(qhda::kMapCaptureRole, row));
        }
        return out;
    };
    k45test::Kind45Machine first(k45test::Setup("kind4.codec"));
    ASSERT_EQ(first.State(), sim::DeviceNodeState::Started) << first.Problem();
    const std::vector<ULONG> lineOnly = { 0, 3 };
    EXPECT_EQ(roles(first.Model()), lineOnly);

    std::vector<ULONG> secondRoles;
    std::thread other([&secondRoles, &roles] {
        k45test::Kind45Machine second(k1test::WithGroupConfig(
            k45test::Setup("kind4.codec", { k1test::Oem(u"Flags5", 0x2) }), 0xE000C000));
        EXPECT_EQ(second.State(), sim::DeviceNodeState::Started) << second.Problem();
        secondRoles = roles(second.Model());
        EXPECT_TRUE(k1test::RemovesCleanly(second));
    });
    other.join();
    EXPECT_EQ(secondRoles, (std::vector<ULONG> { 0, 4, 3, 1, 7 }));
    EXPECT_EQ(roles(first.Model()), lineOnly);
    EXPECT_EQ(first.Adapter()->Endpoint(5)->topologyNodeCount, 2u);
    EXPECT_TRUE(k1test::RemovesCleanly(first));
}

}  // namespace

namespace {

UCHAR PowerSet(k45test::Kind45Machine& m, UCHAR node) { return UCHAR(m.Codec().Peek(node, 0xF05) & 0xF); }

qhda::DeferredWidgetWrite Converter(ULONG node, bool stopped, std::optional<UCHAR> streamId = std::nullopt)
{
    return { .Node = node, .Flags = (stopped ? 1u : 0u) | (streamId ? 2u | ULONG(*streamId) << 24 : 0u), .Data = nullptr };
}

// With power saving and nothing streaming the function group sleeps in D2 and the converters in D3; a
// render stream on converter 16 wakes both, and its stop puts them back.
TEST(Kind45Power, DefaultFormSleepsWhileIdleAndWakesForAStream)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags3", 0x800) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_TRUE(m.Model().ConverterIdle(i)) << i;
    }
    m.Model().OnPowerSourceChange(0);
    EXPECT_EQ(PowerSet(m, 1), 2);
    for (UCHAR node : { 16, 17, 38, 20, 21, 22 }) {
        EXPECT_EQ(PowerSet(m, node), 3) << int(node);
    }
    qhda::DeferredWidgetWrite start = Converter(16, false, 5);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&start), STATUS_SUCCESS);
    EXPECT_FALSE(m.Model().ConverterIdle(0));
    EXPECT_EQ(PowerSet(m, 1), 0);
    EXPECT_EQ(PowerSet(m, 16), 0);
    EXPECT_EQ(PowerSet(m, 17), 3);
    EXPECT_EQ(m.Codec().Peek(16, 0xF06) >> 4, 5u);        // the stream id the request carried
    qhda::DeferredWidgetWrite stop = Converter(16, true);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&stop), STATUS_SUCCESS);
    EXPECT_EQ(PowerSet(m, 1), 2);
    EXPECT_EQ(PowerSet(m, 16), 3);
    qhda::DeferredWidgetWrite other = Converter(25, false);        // not a converter: no flag changes
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&other), STATUS_SUCCESS);
    EXPECT_EQ(PowerSet(m, 1), 2);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// Without power saving everything stays in D0; a headphone with Flags4 bit 0x1 keeps port A and the
// group awake even with power saving.
TEST(Kind45Power, DefaultFormKeepsAwakeWithoutPowerSavingOrForAHeadphone)
{
    struct Case {
        const char* name;
        std::vector<atest::RegValue> values;
        std::vector<k1test::Jack> jacks;
        UCHAR group;
        UCHAR converter16;
        UCHAR portA;
    };
    const Case cases[] = {
        { "no power saving", {}, {}, 0, 0, 0 },
        { "power saving", { k1test::Oem(u"Flags3", 0x800) }, { { 25, 2, true } }, 2, 3, 2 },
        { "power saving, headphone keeps awake", { k1test::Oem(u"Flags3", 0x800), k1test::Oem(u"Flags4", 0x1) },
          { { 25, 2, true } }, 0, 0, 0 },
        { "power saving on battery only, on mains", { k1test::Oem(u"Flags3", 0x1000) }, {}, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k45test::Kind45Machine m(k45test::Setup("kind4.codec", c.values));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        k1test::SetJacks(m.Group(), c.jacks);
        m.Model().OnPowerSourceChange(0);
        EXPECT_EQ(PowerSet(m, 1), c.group);
        EXPECT_EQ(PowerSet(m, 16), c.converter16);
        EXPECT_EQ(PowerSet(m, 25), c.portA);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The vendor form: converter 16 stays awake and the output path of port A goes through its low-power
// sequence when everything is idle, and back when a stream starts, bit by bit in the codec's order.
TEST(Kind45Power, VendorFormSequencesTheDacPath)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags3", 0x800), k1test::Oem(u"Flags4", 0x2000) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    k1test::SetJacks(m.Group(), { { 25, 2, true } });
    m.Codec().SetVendorRegister(37, 2, 6, 0);
    m.Codec().SetVendorRegister(37, 3, 5, 0);
    m.Model().OnPowerUp();          // the vendor power control on, then a pass with everything idle
    EXPECT_TRUE(m.Model().DacPathLowPower(0));
    EXPECT_EQ(PowerSet(m, 16), 0);
    EXPECT_EQ(PowerSet(m, 1), 2);
    EXPECT_EQ(k45test::Register(m, 2, 6), 0x018);
    EXPECT_EQ(k45test::Register(m, 3, 5), 0x080);

    m.Codec().Log().Clear();
    qhda::DeferredWidgetWrite start = Converter(16, false);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&start), STATUS_SUCCESS);
    const std::vector<RegisterWrite> wake = { { 3, 5, 0x000 }, { 3, 5, 0x000 }, { 2, 6, 0x008 },
                                              { 2, 15, 0x800 | 0x200 }, { 2, 6, 0x018 }, { 2, 6, 0x010 } };
    EXPECT_EQ(Node37Writes(m), wake);
    EXPECT_FALSE(m.Model().DacPathLowPower(0));
    EXPECT_EQ(PowerSet(m, 1), 0);

    m.Codec().Log().Clear();
    qhda::DeferredWidgetWrite stop = Converter(16, true);
    EXPECT_EQ(m.Model().ProcessDeferredRequest(&stop), STATUS_SUCCESS);
    const std::vector<RegisterWrite> sleep = { { 2, 6, 0x018 }, { 2, 6, 0x008 }, { 2, 15, 0x801 | 0x200 },
                                               { 2, 6, 0x018 }, { 3, 5, 0x080 }, { 3, 5, 0x080 } };
    EXPECT_EQ(Node37Writes(m), sleep);
    EXPECT_EQ(PowerSet(m, 1), 2);

    // A headphone change (ramp 1) with the vendor power control on waits 30 ms of virtual time.
    sim::Scheduler& clock = m.machine.Ctx().Scheduler();
    const LONGLONG before = clock.Now();
    EXPECT_EQ(m.Model().ConfigureJackPin(25, 2, 1, 0, 0), STATUS_SUCCESS);
    EXPECT_GE(clock.Now() - before, 300'000);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace

namespace {

// A thread of deferred converter requests and power passes against the test thread's power-downs and
// master-mute passes in the vendor form: the two locks are always taken in the same order, so both end.
TEST(Kind45Power, PowerPassesRaceThePowerDownWithoutADeadlock)
{
    k45test::Kind45Machine m(k45test::Setup("kind4.codec", { k1test::Oem(u"Flags3", 0x800), k1test::Oem(u"Flags4", 0x2000) }));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    m.Codec().Plug(25);
    atest::PauseMs(1000);
    m.Model().OnPowerUp();
    constexpr ULONG kRounds = 40;
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      auto& model = *static_cast<qhda::CodecModelKind45*>(context);
                      for (ULONG i = 0; i < kRounds; ++i) {
                          qhda::DeferredWidgetWrite write { .Node = 16, .Flags = i % 2, .Data = nullptr };
                          (void)model.ProcessDeferredRequest(&write);
                          model.OnPowerSourceChange(0);
                      }
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  &m.Model()),
              STATUS_SUCCESS);
    for (ULONG i = 0; i < kRounds; ++i) {
        m.Model().OnPowerDown();
        (void)m.Model().QueryPinState(16, i % 2, ULONG(-1), 0);
    }
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    LARGE_INTEGER timeout { .QuadPart = -600'000'000 };      // a minute of virtual time
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    ObDereferenceObject(object);
    ZwClose(thread);
    EXPECT_TRUE(m.machine.Ctx().Verifier().Violations().empty());
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
