// The jack table built over a codec of its own: which pins become jacks, what each record starts from
// (saved state, the installation's default jack, the configuration default), a registration refused
// halfway, and a codec without jacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

#include "adapter/jack_thread.h"
#include "codec/codec_function_group.h"
#include "testing/adapter_machine.h"
#include "testing/engine_test_util.h"

namespace {

constexpr ULONG kJackEvents = 1u << 2;
constexpr ULONG kFirstNode = 2;
constexpr ULONG kLastNode = 127;     // node ids are 7 bits: the widget array never reaches index 128
constexpr ULONG kDisabled = 126;

// A converter, then pins at 3 to 7 (presence, impedance only, no sense, no sense but named by the model,
// no sense but fixed), vendor nodes, and presence pins at 126 (which the model disables) and 127.
std::string JackCodecText(bool withJacks)
{
    std::string text =
        "codec \"jack spread\"\nvendor 0x5154\ndevice 0x7610\nrevision 0x00100000\nsubsystem 0x10250111\n\n"
        "function-group 1\n  unsol\n  pcm 44100 48000 16bit\n  formats pcm\n  power-states d0 d3\n\n"
        "node 2 output\n  caps stereo\n";
    auto pin = [&](ULONG node, const char* caps, ULONG config) {
        char line[160];
        std::snprintf(line, sizeof line, "node %u pin\n  caps stereo unsol\n  pin-caps %s\n  config 0x%08X\n", unsigned(node),
                      caps, unsigned(config));
        text += line;
    };
    const char* sensing = withJacks ? "presence output" : "output";
    pin(3, sensing, 0x01214010);                                // headphone, location 1
    pin(4, withJacks ? "impedance input" : "input", 0x02A19020);   // microphone in, location 2
    pin(5, "output", 0x01014030);
    pin(6, "input", 0x03811040);                                // line in, location 3
    pin(7, "output", 0x90170110);                               // speaker, location 0
    for (ULONG node = 8; node < kDisabled; ++node) {
        text += "node " + std::to_string(node) + " vendor\n";
    }
    pin(kDisabled, sensing, 0x05014050);                        // line out, location 5
    pin(kLastNode, sensing, 0x06214060);                        // headphone, location 6
    return text;
}

std::string WriteCodec(bool withJacks)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("jack_table_" + std::to_string(::getpid()) + (withJacks ? "_jacks" : "_none") + ".codec"))
                                 .string();
    std::ofstream(path) << JackCodecText(withJacks);
    return path;
}

std::u16string Wid(ULONG pin)
{
    constexpr char16_t kHex[] = u"0123456789abcdef";
    return std::u16string(u"Wid") + kHex[(pin >> 4) & 0xF] + kHex[pin & 0xF];
}

void PutBinary(atest::AdapterMachine& m, std::u16string sub, std::u16string name, ULONG value)
{
    const BYTE data[4] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
    m.machine.Registry().PutKey(atest::KeyPath(sub));
    m.machine.Registry().PutValue(atest::KeyPath(sub), name, 3, data);
}

const qhda::JackRecord* RecordOf(qhda::CodecFunctionGroup& group, ULONG pin)
{
    for (ULONG i = 0; i < group.JackCount(); ++i) {
        if (group.JackRecords()[i].Pin == pin) {
            return &group.JackRecords()[i];
        }
    }
    return nullptr;
}

struct Fixture {
    explicit Fixture(ULONG flags, bool withJacks = true)
        : codec(WriteCodec(withJacks)),
          m(atest::MachineSetup { .codec = codec, .values = { atest::Dword(u"Settings\\OEM", u"Flags", flags) } })
    {
        if (m.booted) {
            m.Model()->extraPin = 6;
            m.Model()->fixedPin = 7;
            m.Model()->disabledPin = kDisabled;
        }
    }
    ~Fixture() { std::filesystem::remove(codec); }
    NTSTATUS Build() { return Group().BuildJackTable(qhda::JackUnsolicitedCallback, m.Fdo()); }
    qhda::CodecFunctionGroup& Group() { return *m.Adapter()->FunctionGroup(); }
    std::vector<ULONG> Pins()
    {
        std::vector<ULONG> pins;
        for (ULONG i = 0; i < Group().JackCount(); ++i) {
            pins.push_back(Group().JackRecords()[i].Pin);
        }
        return pins;
    }

    std::string codec;
    atest::AdapterMachine m;
};

// Jacks are the sensing pins and those the model names, up to the last node; every pin but the fixed
// one registers a callback of its own.
TEST(JackTable, ChoosesSensingAndNamedPinsBelowTheNodeLimit)
{
    Fixture f(kJackEvents);
    ASSERT_TRUE(f.m.booted);
    ASSERT_EQ(f.Group().FirstWidgetNode(), kFirstNode);
    ASSERT_EQ(f.Group().WidgetCount(), kLastNode - kFirstNode + 1);
    EXPECT_EQ(f.Pins(), (std::vector<ULONG> { 3, 4, kDisabled, kLastNode })) << "at boot the model names no pin";
    const ULONG before = f.m.Adapter()->UnsolicitedCallbackCount();

    EXPECT_EQ(f.Build(), STATUS_SUCCESS);
    EXPECT_EQ(f.Pins(), (std::vector<ULONG> { 3, 4, 6, 7, kDisabled, kLastNode }));
    EXPECT_EQ(f.m.Adapter()->UnsolicitedCallbackCount(), before + 5);
    std::set<ULONG> tags;
    for (ULONG i = 0; i < f.Group().JackCount(); ++i) {
        const qhda::JackRecord& r = f.Group().JackRecords()[i];
        SCOPED_TRACE(r.Pin);
        EXPECT_EQ(r.Callback, &qhda::JackUnsolicitedCallback);
        EXPECT_EQ(r.Enabled, r.Pin == kDisabled ? 0u : 1u);
        EXPECT_EQ(r.State, 0u);
        EXPECT_EQ(r.RuleFlags, 0u);
        if (r.Pin == 7) {
            EXPECT_EQ(r.Tag, 0u) << "a fixed pin has no callback";
        } else {
            EXPECT_GE(r.Tag, 1u);
            EXPECT_LE(r.Tag, 63u);
            EXPECT_TRUE(tags.insert(r.Tag).second) << "tags are the pins' own";
        }
    }
    EXPECT_TRUE(atest::RemovesCleanly(f.m));
}

// What each record starts from: the saved state when jack events are on and every value reads, else the
// installation's DefaultJack word over what was read, else the pin's configuration default.
TEST(JackTable, RecordsStartFromSavedStateDefaultJackOrConfiguration)
{
    struct Saved {
        ULONG conDev, present, loc, defDev;
        int count;      // how many of ConDev, DevPresent, DevLoc, DefDev are stored
    };
    struct Row {
        const char* what;
        ULONG flags;
        ULONG pin;
        std::optional<Saved> saved;
        std::optional<ULONG> defaultJack;       // byte 0 kind, byte 1 location, bit 16 present
        ULONG conDev, defDev, loc, present;
    };
    // In order: a row may rely on what the rows before it stored for its pin.
    const Row rows[] = {
        { "stored at boot from the configuration default", kJackEvents, 3, {}, {}, 2, 2, 1, 0 },
        { "saved state wins over DefaultJack", kJackEvents, 3, Saved { 8, 1, 5, 10, 4 }, 0x00010200, 8, 10, 5, 1 },
        { "a value missing, no DefaultJack: the values read stay", kJackEvents, 4, Saved { 8, 1, 5, 10, 1 }, {}, 8,
          10, 2, 0 },
        { "a value missing: DefaultJack over the values read", kJackEvents, 4, Saved { 8, 1, 5, 10, 1 }, 0x00010300,
          0, 10, 3, 1 },
        { "a disabled jack: DefaultJack", kJackEvents, kDisabled, Saved { 8, 0, 5, 10, 4 }, 0x00010601, 1, 10, 6, 1 },
        { "a fixed pin, nothing saved: DefaultJack", kJackEvents, 7, {}, 0x0001020A, 10, 1, 2, 1 },
        { "DefaultJack's byte 3 is ignored", kJackEvents, 6, {}, 0xFF000102, 2, 8, 1, 0 },
        { "jack events off, no DefaultJack: the saved state", 0, 3, Saved { 8, 1, 5, 10, 4 }, {}, 8, 10, 5, 1 },
        { "jack events off: DefaultJack over the saved state", 0, 3, Saved { 8, 1, 5, 10, 4 }, 0x00000402, 2, 10, 4, 0 },
    };
    const char16_t* names[] = { u"ConDev", u"DevPresent", u"DevLoc", u"DefDev" };
    for (ULONG flags : { kJackEvents, 0u }) {
        Fixture f(flags);
        ASSERT_TRUE(f.m.booted);
        for (const Row& row : rows) {
            if (row.flags != flags) {
                continue;
            }
            SCOPED_TRACE(row.what);
            const std::u16string key = u"GlobalSettings\\JackSense\\" + Wid(row.pin);
            if (row.saved) {
                const ULONG values[] = { row.saved->conDev, row.saved->present, row.saved->loc, row.saved->defDev };
                for (int i = 0; i < row.saved->count; ++i) {
                    PutBinary(f.m, key, names[i], values[i]);
                }
                if (row.saved->count < 4) {
                    f.m.machine.Registry().InjectFault({ .operation = sim::RegistryOperation::Query,
                                                         .keyPath = atest::KeyPath(key),
                                                         .valueName = names[row.saved->count],
                                                         .status = STATUS_OBJECT_NAME_NOT_FOUND });
                }
            }
            if (row.defaultJack) {
                PutBinary(f.m, u"Settings\\OEM\\DefaultJack", Wid(row.pin), *row.defaultJack);
            }
            (void)f.Build();
            f.m.machine.Registry().ClearFaults();
            const qhda::JackRecord* r = RecordOf(f.Group(), row.pin);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->ConDev, row.conDev);
            EXPECT_EQ(r->DefDev, row.defDev);
            EXPECT_EQ(r->DevLoc, row.loc);
            EXPECT_EQ(r->DevPresent, row.present);
        }
        EXPECT_TRUE(atest::RemovesCleanly(f.m));
    }
}

// A registration the bus refuses halfway leaves that pin without a record; the ones after it keep theirs.
// A refused record array, or a codec without jacks, leaves no table and every lookup empty.
TEST(JackTable, RefusedRegistrationsAndMissingJacks)
{
    {
        Fixture f(kJackEvents);
        ASSERT_TRUE(f.m.booted);
        f.m.Hda().FailRegisterEventCallback(1, STATUS_INSUFFICIENT_RESOURCES, 1);
        EXPECT_EQ(f.Build(), STATUS_SUCCESS);
        EXPECT_EQ(f.Pins(), (std::vector<ULONG> { 3, 6, 7, kDisabled, kLastNode }));
        EXPECT_NE(RecordOf(f.Group(), 6)->Tag, 0u);
        EXPECT_EQ(RecordOf(f.Group(), 6)->DevLoc, 3u) << "the records after the refused pin are filled";

        f.m.Ctx().Faults().FailNext("pool", 1, "AzjW");
        EXPECT_EQ(f.Build(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(f.Group().JackCount(), 0u);
        EXPECT_TRUE(atest::RemovesCleanly(f.m));
    }
    Fixture f(kJackEvents, false);
    ASSERT_TRUE(f.m.booted) << "a codec without jacks still starts";
    EXPECT_EQ(f.Group().JackCount(), 0u);
    f.m.Model()->extraPin = qhda::kNoPin;
    f.m.Model()->fixedPin = qhda::kNoPin;
    EXPECT_EQ(f.Build(), STATUS_INSUFFICIENT_RESOURCES);
    qhda::CodecFunctionGroup& g = f.Group();
    EXPECT_EQ(g.JackCount(), 0u);
    ULONG kind = 9, location = 9, present = 9, client = 9;
    EXPECT_EQ(g.GetJackInfo(3, &kind, &location, &present, &client), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(g.CountJacks(2, 3) + g.CountPresentJacks(2, 3) + g.CountPresentOnPin(3), 0u);
    EXPECT_EQ(g.GetJackKind(3) + g.IsRuleSelectedPin(3) + g.FindMicInPin() + g.FindLineInPin(), 0u);
    EXPECT_FALSE(g.IsHeadphonePresent());
    EXPECT_FALSE(g.IsLineOutPresent());
    EXPECT_EQ(g.JackBitmap(), 0u);
    EXPECT_TRUE(atest::RemovesCleanly(f.m));
}

// After a burst of changes the model's routing is refreshed once, 700 ms after the last jack was recorded;
// with Flags bit 1 an unplugged jack is handed to the model as inactive, without it as active.
TEST(JackTable, BurstEndsInOneRoutingPassAndUnpluggedJacksFollowFlagsBit1)
{
    constexpr ULONG kInactiveWhenUnplugged = 1u << 1;
    constexpr UCHAR kPortA = 0x11;
    constexpr UCHAR kPortB = 0x12;
    for (ULONG extra : { 0u, kInactiveWhenUnplugged }) {
        SCOPED_TRACE(extra);
        const atest::RegValue flags = atest::Dword(u"Settings\\OEM", u"Flags", kJackEvents | extra);
        atest::AdapterMachine m(atest::MachineSetup { .values = { flags } });
        ASSERT_TRUE(m.booted);
        atest::PauseMs(1000);           // the start's own routing pass is over
        m.Model()->ClearCalls();
        const ULONGLONG now = KeQueryInterruptTime();
        const UCHAR codec = m.Codec().Address();
        m.Hda().SchedulePresence(codec, kPortB, true, sim::Ticks(now + 100'000));
        m.Hda().SchedulePresence(codec, kPortA, true, sim::Ticks(now + 1'000'000));
        m.Hda().SchedulePresence(codec, kPortB, false, sim::Ticks(now + 2'500'000));
        atest::PauseMs(1500);

        std::vector<qhda::ModelCall> recorded, refreshed, handled;
        for (size_t i = 0; i < m.Model()->CallCount(); ++i) {
            const qhda::ModelCall& c = m.Model()->Call(i);
            if (c.op == qhda::ModelOp::UpdateOutputRouting) {
                (c.c == 0 ? refreshed : recorded).push_back(c);
            } else if (c.op == qhda::ModelOp::HandleJackEvent) {
                handled.push_back(c);
            }
        }
        ASSERT_EQ(refreshed.size(), 1u) << "one pass for the burst";
        ASSERT_FALSE(recorded.empty());
        EXPECT_EQ(refreshed[0].time - recorded.back().time, 7'000'000u) << "700 ms after the last record";
        size_t unplugged = 0;
        for (const qhda::ModelCall& c : handled) {
            if (c.a == kPortB && c.time >= now + 2'500'000) {
                EXPECT_EQ(c.c, extra != 0 ? 0u : 1u) << "port B after its unplug";
                ++unplugged;
            }
            if (c.a == kPortA && c.time >= now + 1'000'000) {
                EXPECT_EQ(c.c, 1u) << "port A, plugged";
            }
        }
        EXPECT_GT(unplugged, 0u);
        EXPECT_TRUE(atest::RemovesCleanly(m));
    }
}

}  // namespace
