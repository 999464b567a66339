// The function group and its widgets on a codec with a spread of widget kinds: discovery in batched
// transfers, the kind decision, widget controls with and without read-back at both IRQLs, the
// write-back after power-up, and the verb transport's asynchronous sends.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "testing/adapter_machine.h"
#include "codec_ids.h"
#include "hdaudio/codec_fault.h"
#include "hdaudio/verb_log.h"
#include "kernel/pool.h"
#include "sim/context.h"

namespace {

using namespace qhda;

const std::string kFixture = std::string(QHDA_FIXTURE_DIR) + "/widgets.codec";

atest::MachineSetup Fixture(bool validate = false)
{
    atest::MachineSetup setup { .codec = kFixture };
    if (validate) {
        setup.values.push_back(atest::Dword(u"GlobalSettings", u"ValidateCodecWrites", 1));
    }
    return setup;
}

CodecWidget* Widget(atest::AdapterMachine& m, ULONG node)
{
    CodecWidget* widget = nullptr;
    EXPECT_EQ(m.Adapter()->FunctionGroup()->GetWidget(node, &widget), STATUS_SUCCESS) << node;
    return widget;
}

std::set<ULONG> CachedParameters(const CodecWidget& w)
{
    std::set<ULONG> out;
    for (ULONG i = 0; i < kWidgetParameterCount; ++i) {
        ULONG value = 0;
        if (NT_SUCCESS(w.GetCachedParameter(i, &value))) {
            out.insert(i);
        }
    }
    return out;
}

std::set<ULONG> CachedStates(const CodecWidget& w)
{
    std::set<ULONG> out;
    for (ULONG i = 0; i < kWidgetStateCount; ++i) {
        if (w.State(i).valid) {
            out.insert(i);
        }
    }
    return out;
}

TEST(FunctionGroup, DiscoveryCachesWhatAppliesInBatchedTransfers)
{
    atest::AdapterMachine m(Fixture());
    ASSERT_TRUE(m.booted);
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    CodecFunctionGroup* group = m.Adapter()->FunctionGroup();
    EXPECT_EQ(group->ModelKind(), 1);
    EXPECT_EQ(group->SubsystemId(), 0x10250111u);

    struct Row {
        ULONG node;
        std::set<ULONG> parameters;
        std::set<ULONG> states;
        std::vector<ULONG> connections;
    };
    const Row rows[] = {
        { 2, { 0, 1, 2, 6 }, { kStateFormat, kStateDigitalControl, kStatePower, kStateStreamChannel, kStateSdiSelect }, {} },
        { 3, { 0, 1, 2, 5, 6 }, { kStateFormat, kStatePower, kStateStreamChannel, kStateSdiSelect }, { 5 } },
        { 4, { 0, 4, 5, 9 }, {}, { 2, 6, 7, 3, 9 } },
        { 5, { 0, 4, 5 }, { kStateConnectionSelect }, { 4, 6, 7 } },
        { 6, { 0, 3, 5, 6, 9 },
          { kStateConnectionSelect, kStatePower, kStatePinControl, kStateUnsolicited, kStatePinSense, kStateEapd,
            kStateConfigDefault },
          { 2, 4 } },
        { 7, { 0, 3, 5 }, { kStatePinControl, kStateConfigDefault }, { 4 } },
        { 9, { 0, 10 }, { kStateVolumeKnob }, {} },
    };
    for (const Row& row : rows) {
        CodecWidget* w = Widget(m, row.node);
        ASSERT_NE(w, nullptr) << row.node;
        EXPECT_EQ(CachedParameters(*w), row.parameters) << "node " << row.node;
        EXPECT_EQ(CachedStates(*w), row.states) << "node " << row.node;
        EXPECT_EQ(std::vector<ULONG>(w->ConnectionList(), w->ConnectionList() + w->ConnectionListLength()),
                  row.connections)
            << "node " << row.node;
    }
    // Rates: the converter with its own formats answers for itself, the other takes the group's.
    EXPECT_EQ(Widget(m, 2)->SupportsSampleRate(32000), STATUS_SUCCESS);
    EXPECT_EQ(Widget(m, 3)->SupportsSampleRate(32000), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Widget(m, 3)->SupportsSampleRate(96000), STATUS_SUCCESS);
    ULONG steps = 0;
    ASSERT_EQ(Widget(m, 4)->GetCachedParameter(4, &steps), STATUS_SUCCESS);  // the group's input amplifier
    EXPECT_EQ(steps, group->GetParameter(4));
    ASSERT_EQ(Widget(m, 5)->GetCachedParameter(4, &steps), STATUS_SUCCESS);  // its own
    EXPECT_EQ((steps >> 8) & 0x7F, 3u);

    // The vendor node has no widget; one below and one above the range are refused.
    struct Range {
        ULONG node;
        NTSTATUS status;
        bool widget;
    };
    for (Range r : { Range { 1, STATUS_INVALID_PARAMETER, false }, Range { 2, STATUS_SUCCESS, true },
                     Range { 8, STATUS_SUCCESS, false }, Range { 9, STATUS_SUCCESS, true },
                     Range { 10, STATUS_INVALID_PARAMETER, false } }) {
        CodecWidget* w = reinterpret_cast<CodecWidget*>(1);
        EXPECT_EQ(group->GetWidget(r.node, &w), r.status) << r.node;
        EXPECT_EQ(w != nullptr, r.widget) << r.node;
    }

    // Transfers: one for the group parameters, one for every capability, one list batch per widget.
    const auto log = m.Codec().Log().Entries();
    std::map<ULONG, std::set<ULONG>> listBatches;  // node -> batches carrying its F02
    std::map<ULONG, std::vector<USHORT>> listOffsets;
    std::map<ULONG, ULONG> groupParameterBatches;  // batch -> group parameters it carried
    std::set<ULONG> capabilityBatches;
    for (const sim::VerbLogEntry& e : log) {
        if (e.verb == 0xF02) {
            listBatches[e.node].insert(e.batch);
            listOffsets[e.node].push_back(e.payload);
        }
        if (e.verb == 0xF00 && e.node == 1 && e.payload >= 0x09 && e.payload <= 0x13) {
            ++groupParameterBatches[e.batch];
        }
        if (e.verb == 0xF00 && e.node >= 2 && e.payload == 0x09) {
            capabilityBatches.insert(e.batch);
        }
    }
    ASSERT_FALSE(groupParameterBatches.empty());
    EXPECT_EQ(groupParameterBatches.begin()->second, 11u);  // the first read carries all eleven
    EXPECT_EQ(capabilityBatches.size(), 1u);
    EXPECT_EQ(listBatches.size(), 5u);
    for (auto& [node, batches] : listBatches) {
        EXPECT_EQ(batches.size(), 1u) << node;
    }
    EXPECT_EQ(listOffsets[4], (std::vector<USHORT> { 0, 4 }));  // short form, five entries
    EXPECT_EQ(listOffsets[5], (std::vector<USHORT> { 0, 2 }));  // long form, three entries
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// The kind decision on a fresh group over a started adapter: ids against kind and status.
TEST(FunctionGroup, KindDecisionByIdentity)
{
    atest::AdapterMachine m(Fixture());
    ASSERT_TRUE(m.booted);
    struct Case {
        ULONG vendor, device;
        LONG kind;
        NTSTATUS status;
    };
    const Case cases[] = {
        { 0x5154, 0x7600, 0, STATUS_SUCCESS }, { 0x5154, 0x7601, 0, STATUS_SUCCESS },
        { 0x10EC, 0x0880, 2, STATUS_SUCCESS }, { 0x5154, 0x7610, 1, STATUS_SUCCESS },
        { 0x5154, 0x7630, 3, STATUS_SUCCESS }, { 0x5154, 0x7641, 4, STATUS_SUCCESS },
        { 0x5154, 0x7652, 5, STATUS_SUCCESS }, { 0x5154, 0x766F, 4, STATUS_SUCCESS },
        { 0x5154, 0x76F0, 6, STATUS_UNSUCCESSFUL }, { 0x10EC, 0x0881, 6, STATUS_UNSUCCESSFUL },
    };
    for (const Case& c : cases) {
        CodecFunctionGroup* group = CodecFunctionGroup::Create();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Init(c.vendor, c.device, 0, m.Adapter()->CodecAddress(), 1, m.Adapter()), c.status)
            << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(group->ModelKind(), c.kind) << std::hex << c.vendor << ":" << c.device;
        group->Destroy();
        CodecFunctionGroup::Free(group);
    }
    // No subordinate nodes: refused once the kind is known.
    m.Codec().AddFault({ .action = sim::FaultAction::Answer, .match = sim::CommandMatch::Exact(1, 0xF00, 0x04),
                         .response = 0x00020000 });
    CodecFunctionGroup* group = CodecFunctionGroup::Create();
    EXPECT_EQ(group->Init(0x5154, 0x7610, 0, m.Adapter()->CodecAddress(), 1, m.Adapter()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(group->ModelKind(), 1);
    group->Destroy();
    CodecFunctionGroup::Free(group);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// Every widget control sends its verb; with read-back (PASSIVE_LEVEL and validation on) a codec that
// answers otherwise gives the control's mismatch status and its answer stays cached; without read-back
// the cache holds the value sent.
TEST(CodecWidget, ControlsWriteReadBackAndCache)
{
    struct Control {
        const char* name;
        ULONG node;
        USHORT setVerb, getVerb;
        ULONG state;
        NTSTATUS (*apply)(CodecWidget&);
        ULONG (*sent)(ULONG before);  // the payload from the cached value before
        NTSTATUS mismatch;
    };
    const Control controls[] = {
        { "select", 6, 0x701, 0xF01, kStateConnectionSelect, [](CodecWidget& w) { return w.SelectConnection(1); },
          [](ULONG) { return 1u; }, STATUS_UNSUCCESSFUL },
        { "stream", 2, 0x706, 0xF06, kStateStreamChannel, [](CodecWidget& w) { return w.SetStreamId(5); },
          [](ULONG b) { return (b & 0x0F) | 0x50; }, STATUS_UNSUCCESSFUL },
        { "channel", 2, 0x706, 0xF06, kStateStreamChannel, [](CodecWidget& w) { return w.SetChannelId(3); },
          [](ULONG b) { return (b & 0xF0) | 3; }, STATUS_UNSUCCESSFUL },
        { "pin control", 6, 0x707, 0xF07, kStatePinControl, [](CodecWidget& w) { return w.SetPinControl(1, 1, 1, 1); },
          [](ULONG) { return 0xC1u; }, STATUS_UNSUCCESSFUL },
        { "unsolicited", 6, 0x708, 0xF08, kStateUnsolicited,
          [](CodecWidget& w) { return w.SetUnsolicitedResponse(1, 5); }, [](ULONG) { return 0x85u; }, STATUS_UNSUCCESSFUL },
        { "eapd", 6, 0x70C, 0xF0C, kStateEapd, [](CodecWidget& w) { return w.SetEapd(1, 0); },
          [](ULONG b) { return (b & 4) | 2; }, STATUS_UNSUCCESSFUL },
        { "lr swap", 6, 0x70C, 0xF0C, kStateEapd, [](CodecWidget& w) { return w.SetLrSwap(1); },
          [](ULONG b) { return 4 | (b & 3); }, STATUS_UNSUCCESSFUL },
        { "digital", 2, 0x70D, 0xF0D, kStateDigitalControl, [](CodecWidget& w) { return w.SetDigitalControl(1, 0, 1); },
          [](ULONG b) { return (b & 0xCE) | 0x31; }, STATUS_UNSUCCESSFUL },
        { "power", 3, 0x705, 0xF05, kStatePower, [](CodecWidget& w) { return w.SetPowerState(1); },
          [](ULONG b) { return b & 0xF0; }, STATUS_UNSUCCESSFUL },
        { "bit depth", 2, 0x2, 0xA, kStateFormat, [](CodecWidget& w) { return w.SetBitDepth(20); },
          [](ULONG b) { return (b & 0xFF8F) | 0x20; }, STATUS_NOT_SUPPORTED },
        { "sample rate", 2, 0x2, 0xA, kStateFormat, [](CodecWidget& w) { return w.SetSampleRate(32000); },
          [](ULONG b) { return (b & 0x80FF) | (1u << 11) | (2u << 8); }, STATUS_SUCCESS },
        { "channels", 2, 0x2, 0xA, kStateFormat, [](CodecWidget& w) { return w.SetChannelCount(2); },
          [](ULONG b) { return (b & 0xFFF0) | 1; }, STATUS_SUCCESS },
    };
    for (bool validate : { false, true }) {
        for (KIRQL irql : { KIRQL(PASSIVE_LEVEL), KIRQL(DISPATCH_LEVEL) }) {
            for (bool disagree : { false, true }) {
                for (const Control& c : controls) {
                    SCOPED_TRACE(testing::Message() << c.name << " validate " << validate << " irql " << int(irql)
                                                    << " disagree " << disagree);
                    atest::AdapterMachine m(Fixture(validate));
                    ASSERT_TRUE(m.booted);
                    CodecWidget* w = Widget(m, c.node);
                    ASSERT_NE(w, nullptr);
                    const ULONG sent = c.sent(w->State(c.state).value);
                    if (disagree) {
                        m.Codec().AddFault({ .action = sim::FaultAction::Answer,
                                             .match = sim::CommandMatch::Verb(UCHAR(c.node), c.getVerb),
                                             .response = sent ^ 0xFF, .count = sim::kFaultForever });
                    }
                    m.Codec().Log().Clear();
                    KIRQL old = 0;
                    KeRaiseIrql(irql, &old);
                    const NTSTATUS status = c.apply(*w);
                    KeLowerIrql(old);
                    KeFlushQueuedDpcs();
                    const bool readBack = validate && irql == PASSIVE_LEVEL;
                    const auto sets = m.Codec().Log().Select({ .node = UCHAR(c.node), .verb = c.setVerb });
                    ASSERT_EQ(sets.size(), 1u);
                    EXPECT_EQ(sets[0].payload, USHORT(sent));
                    EXPECT_EQ(sets[0].irql, irql);
                    EXPECT_EQ(sets[0].async, irql != PASSIVE_LEVEL);
                    EXPECT_EQ(m.Codec().Log().Count({ .node = UCHAR(c.node), .verb = c.getVerb }), readBack ? 1u : 0u);
                    if (readBack && disagree) {
                        EXPECT_EQ(status, c.mismatch);
                        EXPECT_EQ(w->State(c.state).value, sent ^ 0xFF);
                    } else {
                        EXPECT_EQ(status, STATUS_SUCCESS);
                        EXPECT_EQ(w->State(c.state).value & 0xFF, sent & 0xFF);
                    }
                    EXPECT_TRUE(atest::RemovesCleanly(m));
                }
            }
        }
    }
}

TEST(CodecWidget, ValidatedPowerMovesSucceedWhileTheActualStateFollows)
{
    // The read-back's actual-state field (bits 7:4) follows the set, so only the set field is compared.
    atest::AdapterMachine m(Fixture(/*validate*/ true));
    ASSERT_TRUE(m.booted);
    struct Move {
        ULONG node;
        ULONG state;      // 1 to 4 = D0 to D3
    };
    const Move moves[] = { { 3, 4 }, { 3, 1 }, { 6, 4 }, { 6, 2 }, { 6, 1 } };
    for (const Move& move : moves) {
        CodecWidget* widget = Widget(m, move.node);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->SetPowerState(move.state), STATUS_SUCCESS) << "node " << move.node << " D" << move.state - 1;
        EXPECT_EQ(m.Codec().Peek(UCHAR(move.node), 0xF05) & 0x0F, move.state - 1) << "node " << move.node;
    }
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(CodecWidget, PreconditionsSendNothing)
{
    atest::AdapterMachine m(Fixture());
    ASSERT_TRUE(m.booted);
    CodecWidget* converter = Widget(m, 2);
    CodecWidget* mixer = Widget(m, 4);
    CodecWidget* pin = Widget(m, 6);
    CodecWidget* plainPin = Widget(m, 7);
    m.Codec().Log().Clear();
    struct Case {
        const char* name;
        NTSTATUS status;
        NTSTATUS expected;
    };
    const Case cases[] = {
        { "vref 3", pin->SetPinControl(0, 1, 3, 0), STATUS_NOT_SUPPORTED },
        { "headphone without drive", plainPin->SetPinControl(1, 1, 0, 0), STATUS_NOT_SUPPORTED },
        { "rate not offered", converter->SetSampleRate(96000), STATUS_UNSUCCESSFUL },
        { "odd bit depth", converter->SetBitDepth(12), STATUS_INVALID_PARAMETER },
        { "seventeen channels", converter->SetChannelCount(17), STATUS_INVALID_PARAMETER },
        { "stream 16", converter->SetStreamId(16), STATUS_INVALID_PARAMETER },
        { "channel 15", converter->SetChannelId(15), STATUS_INVALID_PARAMETER },
        { "select beyond list", pin->SelectConnection(2), STATUS_INVALID_PARAMETER },
        { "tag 64", pin->SetUnsolicitedResponse(1, 64), STATUS_NOT_SUPPORTED },
        { "eapd without caps", plainPin->SetEapd(1, 0), STATUS_NOT_SUPPORTED },
        { "swap without caps", plainPin->SetLrSwap(1), STATUS_NOT_SUPPORTED },
        { "power without control", mixer->SetPowerState(1), STATUS_INVALID_PARAMETER },
        { "D1 not offered", converter->SetPowerState(2), STATUS_INVALID_PARAMETER },
        { "mono right side", mixer->SetAmpGain(2, 2, 0, 0, 0), STATUS_INVALID_PARAMETER },
        { "index beyond entries", mixer->SetAmpGain(1, 1, 5, 0, 0), STATUS_INVALID_PARAMETER },
        { "gain beyond steps", pin->SetAmpGain(2, 3, 0, 0x20, 0), STATUS_INVALID_PARAMETER },
        { "no input amplifier", pin->SetAmpGain(1, 1, 0, 0, 0), STATUS_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, c.expected) << c.name;
    }
    EXPECT_EQ(m.Codec().Log().Size(), 0u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(CodecWidget, SampleRateEncodingsRoundTrip)
{
    atest::AdapterMachine m(Fixture());
    ASSERT_TRUE(m.booted);
    CodecWidget* w = Widget(m, 2);
    struct Case {
        ULONG rate;
        ULONG base44, mult, div;
    };
    for (Case c : { Case { 32000, 0, 1, 2 }, Case { 44100, 1, 0, 0 }, Case { 48000, 0, 0, 0 }, Case { 192000, 0, 3, 0 } }) {
        ASSERT_EQ(w->SetSampleRate(c.rate), STATUS_SUCCESS) << c.rate;
        const ULONG format = w->State(kStateFormat).value;
        EXPECT_EQ((format >> 14) & 1, c.base44) << c.rate;
        EXPECT_EQ((format >> 11) & 7, c.mult) << c.rate;
        EXPECT_EQ((format >> 8) & 7, c.div) << c.rate;
        ULONG back = 0;
        EXPECT_EQ(w->GetSampleRate(&back), STATUS_SUCCESS);
        EXPECT_EQ(back, c.rate);
    }
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(CodecWidget, AmplifierReadBackRecordsBothSides)
{
    atest::AdapterMachine m(Fixture(true));
    ASSERT_TRUE(m.booted);
    CodecWidget* pin = Widget(m, 6);
    m.Codec().AddFault({ .action = sim::FaultAction::Answer, .match = sim::CommandMatch::Exact(6, 0xB, 0x8000),
                         .response = 0x03 });
    m.Codec().Log().Clear();
    EXPECT_EQ(pin->SetAmpGain(2, 3, 0, 0x10, 0), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(m.Codec().Log().ContainsInOrder({ { .node = 6, .verb = 0x3, .payload = 0xB010 },
                                                  { .node = 6, .verb = 0xB, .payload = 0xA000 },
                                                  { .node = 6, .verb = 0xB, .payload = 0x8000 } }));
    ULONG gain = 0, mute = 1;
    EXPECT_EQ(pin->GetAppliedAmpGain(2, 1, 0, &gain, &mute), STATUS_SUCCESS);
    EXPECT_EQ(gain, 0x10u);
    EXPECT_EQ(pin->GetAppliedAmpGain(2, 2, 0, &gain, &mute), STATUS_SUCCESS);
    EXPECT_EQ(gain, 0x03u);
    // An output amplifier has no index: the read-back of a write at index 1 leaves it out.
    m.Codec().Log().Clear();
    ASSERT_EQ(pin->SetAmpGain(2, 3, 1, 0x10, 0), STATUS_SUCCESS);
    EXPECT_TRUE(m.Codec().Log().ContainsInOrder({ { .node = 6, .verb = 0xB, .payload = 0xA000 },
                                                  { .node = 6, .verb = 0xB, .payload = 0x8000 } }));
    EXPECT_FALSE(m.Codec().Log().ContainsInOrder({ { .node = 6, .verb = 0xB, .payload = 0xA001 } }));
    EXPECT_FALSE(m.Codec().Log().ContainsInOrder({ { .node = 6, .verb = 0xB, .payload = 0x8001 } }));
    // Gain 0 needs no capabilities; a requested value changes nothing on the codec.
    m.Codec().Log().Clear();
    EXPECT_EQ(pin->CacheAmpGain(2, 1, 0, 0x05, 1), STATUS_SUCCESS);
    EXPECT_EQ(m.Codec().Log().Size(), 0u);
    EXPECT_EQ(pin->GetRequestedAmpGain(2, 1, 0, &gain, &mute), STATUS_SUCCESS);
    EXPECT_EQ(gain, 5u);
    EXPECT_EQ(mute, 1u);
    EXPECT_EQ(pin->GetAppliedAmpGain(2, 1, 0, &gain, &mute), STATUS_SUCCESS);
    EXPECT_EQ(gain, 0x10u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// After D3 and back, exactly the applied state goes back to the codec.
TEST(CodecWidget, RestoreWritesBackAppliedState)
{
    atest::AdapterMachine m(Fixture());
    ASSERT_TRUE(m.booted);
    CodecFunctionGroup* group = m.Adapter()->FunctionGroup();
    CodecWidget* pin = Widget(m, 6);
    ASSERT_EQ(pin->SetPinControl(1, 1, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetAmpGain(2, 1, 0, 0x12, 0), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetAmpGain(2, 2, 0, 0x07, 1), STATUS_SUCCESS);
    ASSERT_EQ(pin->CacheAmpGain(2, 3, 0, 0x01, 0), STATUS_SUCCESS);  // requested only: not restored
    (void)group->SetPowerState(4);
    (void)group->SetPowerState(1);
    m.Codec().Log().Clear();
    ASSERT_EQ(group->RestoreWidgets(), STATUS_SUCCESS);
    const auto sent = m.Codec().Log().Select({ .node = 6 });
    std::vector<std::pair<USHORT, USHORT>> verbs;
    for (const auto& e : sent) {
        verbs.emplace_back(e.verb, e.payload);
    }
    const ULONG power = pin->State(kStatePower).value;
    const ULONG unsol = pin->State(kStateUnsolicited).value;
    const ULONG eapd = pin->State(kStateEapd).value;
    const ULONG select = pin->State(kStateConnectionSelect).value;
    const std::vector<std::pair<USHORT, USHORT>> expected = {
        { 0x701, USHORT(select) }, { 0x705, USHORT(power & 0xFF) }, { 0x707, 0xC0 }, { 0x708, USHORT(unsol & 0xFF) },
        { 0x70C, USHORT(eapd & 0xFF) }, { 0x71C, 0x1F }, { 0x71D, 0x40 }, { 0x71E, 0x21 }, { 0x71F, 0x02 },
        { 0x3, 0xA012 }, { 0x3, 0x9087 },  // output index 0: the applied values
        { 0x3, 0xA19F }, { 0x3, 0x919F },  // index 1 (two connections): as read at creation
    };
    EXPECT_EQ(verbs, expected);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// The pool hands out pattern-filled blocks; a group or widget made on one owns nothing until Init, so a
// teardown straight after creation (or after an Init that failed early) frees nothing it did not make.
TEST(FunctionGroup, FreshObjectsOwnNothingWhateverTheBlockHeld)
{
    sim::Context ctx;
    sim::AttachThread thread { ctx };
    sim::Pool& pool = ctx.Service<sim::Pool>();

    CodecWidget* widget = NewPoolObject<CodecWidget>(NonPagedPool, kTagWidget);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->Capabilities(), 0u);
    EXPECT_EQ(widget->ConnectionListLength(), 0u);
    EXPECT_EQ(widget->ConnectionList(), nullptr);
    EXPECT_TRUE(CachedParameters(*widget).empty());
    EXPECT_TRUE(CachedStates(*widget).empty());
    ULONG gain = 0, mute = 0;
    EXPECT_NE(widget->GetAppliedAmpGain(kAmpDirOutput, kAmpSideLeft, 0, &gain, &mute), STATUS_SUCCESS);
    widget->Destroy();
    DeletePoolObject(widget, kTagWidget);

    CodecFunctionGroup* group = CodecFunctionGroup::Create();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->ModelKind(), kModelKindUndecided);
    EXPECT_EQ(group->WidgetCount(), 0u);
    EXPECT_EQ(group->JackCount(), 0u);
    EXPECT_EQ(group->JackBitmap(), 0u);
    EXPECT_EQ(group->JackRecords(), nullptr);
    CodecWidget* found = reinterpret_cast<CodecWidget*>(1);
    EXPECT_EQ(group->GetWidget(0, &found), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(found, nullptr);
    group->Destroy();
    CodecFunctionGroup::Free(group);

    EXPECT_EQ(pool.Usage(kTagWidget).blocks, 0u);
    EXPECT_EQ(pool.Usage(kTagFunctionGroup).blocks, 0u);
}

// A verb sent asynchronously that completes after the device is gone still gives its record back.
TEST(VerbTransport, AsyncVerbAfterRemovalLeavesNoBlock)
{
    atest::AdapterMachine m(Fixture());
    ASSERT_TRUE(m.booted);
    KIRQL old = 0;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(m.Adapter()->SendVerb(EncodeCodecVerb(m.Adapter()->CodecAddress(), 6, 0xF0700, 0, 0)), 0u);
    KeLowerIrql(old);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(CodecCommand, EncodersRejectBadArguments)
{
    struct Case {
        ULONG address, node, verb, payload, indirect, expected;
    };
    const Case cases[] = {
        { 0, 6, 0x70500, 0x100, 0, kBadCommandPayload },  { 0, 6, 0x30000, 0x100, 0, 0x00630100 },
        { 2, 127, 0xF0000, 0x09, 1, 0x2FFF0009 },        { 16, 6, 0x70500, 0, 0, kBadCommandArguments },
        { 0, 128, 0x70500, 0, 0, kBadCommandArguments }, { 0, 6, 0x70500, 0, 2, kBadCommandArguments },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeCodecVerb(c.address, c.node, c.verb, c.payload, c.indirect), c.expected) << std::hex << c.verb;
    }
    EXPECT_EQ(EncodeCodecCommand(0, 128, 0x70500, 0), kBadCommandArguments);
    EXPECT_EQ(EncodeCodecCommand(1, 6, 0x7FFFF, 0), 0x1067FFFFu);  // added unmasked
}

}  // namespace
