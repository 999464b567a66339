// The two kind-0 endpoints as the settings and the widget count shape them, the converters' start-up
// mute, and the render endpoint's converter list given back on every failure of the builder.
#include "testing/kind0_machine.h"

#include "kernel/pool.h"
#include "portcls/ks_guids.h"

namespace {

using k1test::Connection;
using k1test::F;
using Connections = std::vector<Connection>;

// The render topology groups, as appended.
const Connections kMaster = { { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 3, 1 }, { 10, 0, 11, 1 }, { 11, 0, F, 1 } };
// Nodes 0 and 1 drop out of the chain: the first row lands straight on node 3, and the tail from
// 10 through 11 stays as in kMaster. That makes three rows instead of five.
const Connections kMasterBypass = { { F, 0, 3, 1 }, { 10, 0, 11, 1 }, { 11, 0, F, 1 } };
// The three playback groups share one shape: an input pin, a pair of nodes of its own, then node
// 3. Line in runs 6 to 7, the microphone 4 to 5, the CD 8 to 9.
const Connections kLineInPlayback = { { F, 3, 6, 1 }, { 6, 0, 7, 1 }, { 7, 0, 3, 1 } };
const Connections kMicPlayback = { { F, 2, 4, 1 }, { 4, 0, 5, 1 }, { 5, 0, 3, 1 } };
const Connections kCdPlayback = { { F, 4, 8, 1 }, { 8, 0, 9, 1 }, { 9, 0, 3, 1 } };
// Exactly one of this list and kSumToMaster is appended, since either one joins node 3 to node 10.
// Here the path takes a detour through node 2.
const Connections kThroughAgc = { { 3, 0, 2, 1 }, { 2, 0, 10, 1 } };
const Connections kSumToMaster = { { 3, 0, 10, 1 } };
// The capture base lists by loudness nodes and boost, then the line-in and CD groups.
const Connections kOneLoudness = { { F, 1, 7, 1 }, { 7, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 6, 1 },
                                   { 6, 0, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 } };
// Pin 4 goes straight to node 4, one row fewer than kOneLoudness. Node 6 stays in the node table
// without a connection, so the case still expects 8 capture nodes.
const Connections kOneNoBoost = { { F, 1, 7, 1 }, { 7, 0, 1, 1 }, { 1, 0, 0, 1 },
                                  { F, 4, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 } };
// The second loudness node takes index 7 and pushes the sum from 7 to 8, which is why pin 1 now
// enters at node 8 and the node count rises to 9.
const Connections kTwoLoudness = { { F, 1, 8, 1 }, { 8, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 7, 1 },
                                   { 7, 0, 6, 1 }, { 6, 0, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 } };
const Connections kTwoNoBoost = { { F, 1, 8, 1 }, { 8, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 4, 7, 1 },
                                  { 7, 0, 4, 1 }, { 4, 0, 0, 4 }, { 0, 0, F, 0 } };
// In the capture lists a source node n feeds input pin n of node 0: node 3 arrives at pin 3, node
// 5 at pin 5. Both optional groups follow the complete base list.
const Connections kCaptureLineIn = { { F, 3, 3, 1 }, { 3, 0, 0, 3 } };
const Connections kCaptureCd = { { F, 5, 5, 1 }, { 5, 0, 0, 5 } };
// Wave layouts.
const Connections kPlainDigital = { { F, 0, 0, 1 }, { F, 2, 1, 1 }, { 0, 0, 2, 1 }, { 1, 0, 2, 2 }, { 2, 0, F, 1 } };
// Pin 2 and node 1 lose their rows, but node 2 keeps its number, so the remaining rows are the
// same as in kPlainDigital.
const Connections kPlainAnalog = { { F, 0, 0, 1 }, { 0, 0, 2, 1 }, { 2, 0, F, 1 } };
const Connections kMixerDigital = { { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 2, 1 }, { 2, 0, 3, 1 }, { 3, 0, 4, 1 },
                                    { 4, 0, 6, 1 },  { F, 2, 5, 1 }, { 5, 0, 6, 2 }, { 6, 0, F, 1 } };

// Strings the groups together in the order given and skips null ones. The results are compared as
// vectors, so the order of the groups is part of what the tests check, not only their content.
Connections Join(std::initializer_list<const Connections*> groups)
{
    Connections out;
    for (const Connections* group : groups) {
        if (group != nullptr) {
            out.insert(out.end(), group->begin(), group->end());
        }
    }
    return out;
}

// Each bit stands for one group of rows. All is 1+2+4+8+16+32 = 63 and leaves Bypass out, because
// Bypass swaps the master list for another instead of adding rows.
enum Groups : ULONG {
    LineIn = 1, Mic = 2, Cd = 4, Digital = 8, CaptureLineIn = 16, CaptureCd = 32, Bypass = 64, All = 63,
};

// Builds the expected render rows; the two capture bits have no effect here. All gives 5+3+3+3+2 =
// 16 rows, All with Bypass 14, and All without Digital 15.
Connections RenderTopology(ULONG groups)
{
    return Join({ (groups & Bypass) ? &kMasterBypass : &kMaster, (groups & LineIn) ? &kLineInPlayback : nullptr,
                  (groups & Mic) ? &kMicPlayback : nullptr, (groups & Cd) ? &kCdPlayback : nullptr,
                  (groups & Digital) ? &kThroughAgc : &kSumToMaster });
}

// One boot configuration, from codec to softStreams, followed by the rows and counts expected of
// both endpoints.
struct DescriptorCase {
    const char* what;
    const char* codec;
    ULONG flags;
    ULONG flags2;
    ULONG flags3;
    ULONG configDefault;           // the function group's
    ULONG softStreams;             // NumOfSoftStream; 0: not in the registry (0x101)
    ULONG groups;
    const Connections* captureBase;
    // Also locates the sum, which is expected at index captureNodes - 1.
    ULONG captureNodes;
    ULONG wavePins;
    const Connections* wave;
};

constexpr ULONG kBoth = 0xC000;    // configuration default bits 14 (line in) and 15 (digital output)
// A set bit keeps its path even when a flag asks for its removal, so a case that expects a path to
// vanish must also clear that path's bit. Flags 0x1000000 removes the line in with this value but
// not with kBoth.
constexpr ULONG kDigitalOnly = 0x8000;
constexpr ULONG kLineInOnly = 0x4000;
using k0test::kFourChannel;
using k0test::kSixChannel;

// Flags 0x1000000 takes away both the playback and the capture of the line in, while the same
// value in Flags2 takes away the playback alone. The cases that keep a path despite its flag
// differ from the removing ones only in configDefault.
const DescriptorCase kCases[] = {
    { "defaults, four channels", kFourChannel, 0, 0, 0, kBoth, 0, All, &kOneLoudness, 8, 3, &kPlainDigital },
    { "defaults, six channels", kSixChannel, 0, 0, 0, kBoth, 0, All, &kOneLoudness, 8, 3, &kPlainDigital },
    { "second loudness node", kSixChannel, 0x200, 0, 0, kBoth, 0, All, &kTwoLoudness, 9, 3, &kPlainDigital },
    { "no boost node", kSixChannel, 0x2000000, 0, 0, kBoth, 0, All, &kOneNoBoost, 8, 3, &kPlainDigital },
    { "second loudness, no boost", kFourChannel, 0x2000200, 0, 0, kBoth, 0, All, &kTwoNoBoost, 9, 3, &kPlainDigital },
    { "no line in", kSixChannel, 0x1000000, 0, 0, kDigitalOnly, 0, All & ~LineIn & ~CaptureLineIn, &kOneLoudness, 8, 3,
      &kPlainDigital },
    { "line in kept by bit 14", kSixChannel, 0x1000000, 0, 0, kBoth, 0, All, &kOneLoudness, 8, 3, &kPlainDigital },
    { "no line-in playback", kSixChannel, 0, 0x1000000, 0, kDigitalOnly, 0, All & ~LineIn, &kOneLoudness, 8, 3,
      &kPlainDigital },
    { "no capture CD", kSixChannel, 0, 0x400, 0, kBoth, 0, All & ~CaptureCd, &kOneLoudness, 8, 3, &kPlainDigital },
    { "no digital output", kSixChannel, 0, 0x2, 0, kLineInOnly, 0, All & ~Digital, &kOneLoudness, 8, 2, &kPlainAnalog },
    { "digital output kept by bit 15", kSixChannel, 0, 0x2, 0, kBoth, 0, All, &kOneLoudness, 8, 3, &kPlainDigital },
    { "no microphone playback", kSixChannel, 0, 0x200, 0, kBoth, 0, All & ~Mic, &kOneLoudness, 8, 3, &kPlainDigital },
    { "no microphone playback path", kSixChannel, 0, 0x800000, 0, kBoth, 0, All & ~Mic, &kOneLoudness, 8, 3,
      &kPlainDigital },
    // Unlike kind 1, Flags2 bit 0x800 leaves the CD playback in place.
    { "CD playback despite 0x800", kSixChannel, 0, 0x800, 0, kBoth, 0, All, &kOneLoudness, 8, 3, &kPlainDigital },
    { "no CD playback", kSixChannel, 0, 0x2000000, 0, kBoth, 0, All & ~Cd, &kOneLoudness, 8, 3, &kPlainDigital },
    { "master bypassed", kFourChannel, 0, 0, 0x400, kBoth, 0, All | Bypass, &kOneLoudness, 8, 3, &kPlainDigital },
    { "two soft streams", kSixChannel, 0, 0, 0, kBoth, 0x102, All, &kOneLoudness, 8, 3, &kMixerDigital },
};

atest::MachineSetup SetupFor(const DescriptorCase& c)
{
    std::vector<atest::RegValue> values = { k1test::Oem(u"Flags", c.flags), k1test::Oem(u"Flags2", c.flags2),
                                            k1test::Oem(u"Flags3", c.flags3) };
    // Zero leaves the value out of the registry instead of writing 0, so these cases run on the
    // default. Only the case with 0x102 expects the longer kMixerDigital layout.
    if (c.softStreams != 0) {
        values.push_back(k1test::Oem(u"NumOfSoftStream", c.softStreams));
    }
    return k1test::WithGroupConfig(k0test::Setup(c.codec, std::move(values)), c.configDefault);
}

TEST(Kind0Descriptors, SettingsAndWidgetCountChooseTheRows)
{
    // Every case boots a machine of its own, because the settings have to be in the registry
    // before the endpoints are built.
    for (const DescriptorCase& c : kCases) {
        SCOPED_TRACE(c.what);
        k0test::Kind0Machine m(SetupFor(c));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        // Comparing through std::string compares the text; comparing two character pointers would
        // depend on their addresses.
        const bool six = std::string(c.codec) == kSixChannel;
        // The six-channel codec uses slot 2 and the four-channel one slot 1, so the slot of the
        // other variant has to stay empty.
        EXPECT_EQ(m.Adapter()->Endpoint(six ? 1 : 2), nullptr);
        const qhda::AudioEndpoint* renderEndpoint = m.Adapter()->Endpoint(six ? 2 : 1);
        ASSERT_NE(renderEndpoint, nullptr);
        const qhda::AudioEndpoint& render = *renderEndpoint;
        const qhda::AudioEndpoint& capture = *m.Adapter()->Endpoint(5);
        EXPECT_EQ(render.kind, six ? 2u : 1u);
        EXPECT_EQ(capture.kind, 5u);

        EXPECT_EQ(render.wavePinCount, c.wavePins);
        EXPECT_EQ(k1test::WaveConnections(render), *c.wave);
        EXPECT_EQ(render.waveConnectionCount, c.wave->size());
        const Connections topology = RenderTopology(c.groups);
        EXPECT_EQ(render.topologyConnectionCount, topology.size());     // declared exactly as appended
        EXPECT_EQ(k1test::TopologyConnections(render), topology);
        EXPECT_EQ(render.topologyPinCount, 5u);
        EXPECT_EQ(render.topologyNodeCount, 12u);

        const Connections captureTopology = Join({ c.captureBase, (c.groups & CaptureLineIn) ? &kCaptureLineIn : nullptr,
                                                   (c.groups & CaptureCd) ? &kCaptureCd : nullptr });
        EXPECT_EQ(capture.topologyConnectionCount, captureTopology.size());
        EXPECT_EQ(k1test::TopologyConnections(capture), captureTopology);
        EXPECT_EQ(capture.topologyPinCount, 6u);
        // This has to be an ASSERT: the count is used as an index below, and a shorter table would
        // be read past its end.
        ASSERT_EQ(capture.topologyNodeCount, c.captureNodes);
        // The loudness rows act on the boost selector's output amplifier; the last row is the sum.
        EXPECT_EQ(k1test::WidgetNodes(capture.topologyNodes[6].widgets, capture.topologyNodes[6].widgetCount),
                  std::vector<ULONG> { 26 });
        EXPECT_EQ(capture.topologyNodes[6].inputAmp, 0u);
        EXPECT_EQ(*capture.topologyNodes[c.captureNodes - 1].Descriptor.Type, KSNODETYPE_SUM);
        EXPECT_EQ(capture.topologyNodes[4].inputAmp, 1u);
        // Index 7 is a loudness node only in the nine-node table; with eight nodes it is the sum
        // checked above.
        if (c.captureNodes == 9) {
            EXPECT_EQ(*capture.topologyNodes[7].Descriptor.Type, KSNODETYPE_LOUDNESS);
        }

        // The streaming pins: every output converter on row 0, converter 17 on the digital row 2; the
        // master rows over the four output pins.
        const std::vector<ULONG> converters = six ? std::vector<ULONG> { 16, 28, 31 } : std::vector<ULONG> { 16, 28 };
        // Bounded by the pin count, so the case without digital output, which has two pins, does
        // not look for row 2.
        for (ULONG row = 0; row < render.wavePinCount; ++row) {
            const qhda::EndpointPin& pin = render.wavePins[row];
            const std::vector<ULONG> widgets = k1test::WidgetNodes(pin.widgets, LONG(pin.widgetCount));
            // Row 1 must carry no widgets at all, row 2 the digital converter, and row 0 the full
            // converter list of the variant.
            const std::vector<ULONG> expected = row == 1 ? std::vector<ULONG> {}
                                              : row == 2 ? std::vector<ULONG> { 17 }
                                                         : converters;
            EXPECT_EQ(widgets, expected) << "row " << row;
        }
        EXPECT_EQ(k1test::WidgetNodes(render.topologyNodes[0].widgets, render.topologyNodes[0].widgetCount),
                  (std::vector<ULONG> { 29, 19, 21, 20 }));
        // Wave node 0 has to act on the same converters, in the same order, as streaming pin 0.
        EXPECT_EQ(k1test::WidgetNodes(render.waveNodes[0].widgets, render.waveNodes[0].widgetCount), converters);
    }
}

// The converters get their start-up mute in one transfer, before the endpoints exist: three commands
// on the six-channel codec, two on the four-channel one, none for a node 31 that is not there.
TEST(Kind0Endpoints, InitialVerbsMuteEveryConverterInOneTransfer)
{
    for (const char* codec : { kFourChannel, kSixChannel }) {
        SCOPED_TRACE(codec);
        k0test::Kind0Machine m(k0test::Setup(codec));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        // Drops what the start itself logged, so that the checks below see just the direct call
        // that follows.
        m.Codec().Log().Clear();
        m.Model().ApplyInitialVerbs();
        const std::vector<sim::VerbLogEntry> log = m.Codec().Log().Select({});
        std::vector<UCHAR> nodes;
        for (const sim::VerbLogEntry& e : log) {
            EXPECT_EQ(e.verb, 0x3);
            EXPECT_EQ(e.payload, 0xB097);
            // Comparing each entry with the first one's batch is what proves a single transfer. An
            // empty log skips the loop and is caught by the node list comparison instead.
            EXPECT_EQ(e.batch, log.front().batch);
            nodes.push_back(e.node);
        }
        const bool six = std::string(codec) == kSixChannel;
        EXPECT_EQ(nodes, six ? (std::vector<UCHAR> { 16, 28, 31 }) : (std::vector<UCHAR> { 16, 28 }));
    }
}

// Every allocation of the render endpoint's builder refused in turn: the creation fails with
// STATUS_INSUFFICIENT_RESOURCES and the converter list is back in the pool each time.
TEST(Kind0Endpoints, ConverterListIsFreedOnEveryFailure)
{
    k0test::Kind0Machine m(k0test::Setup(kSixChannel));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    sim::Pool& pool = m.Ctx().Service<sim::Pool>();
    // This is the baseline for every round: a converter list left behind would raise the block
    // count above it.
    const uint64_t modelBlocks = pool.Usage(qhda::kTagModelKind0).blocks;     // the model itself
    ULONG failures = 0;
    // Round n refuses the nth allocation. The first round that succeeds has passed the last
    // allocation, so the loop ends there; 64 is just an upper limit.
    for (uint64_t n = 1; n < 64; ++n) {
        m.Ctx().Faults().FailNth("pool", n, "AzAd");
        qhda::AudioEndpoint* endpoint = nullptr;
        ULONG index = 0;
        const NTSTATUS status = m.Model().CreateRenderEndpoint(&endpoint, &index);
        // Disarmed at once, because in the successful round the fault has not fired and could
        // still hit a later allocation.
        m.Ctx().Faults().Disarm("pool");
        // Checked before the branch, so it covers success too: even a finished endpoint must not
        // keep the list's block.
        EXPECT_EQ(pool.Usage(qhda::kTagModelKind0).blocks, modelBlocks) << "allocation " << n;
        if (NT_SUCCESS(status)) {
            qhda::AudioEndpoint::Delete(endpoint);
            break;
        }
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
        EXPECT_EQ(endpoint, nullptr);
        ++failures;
    }
    // At least three allocations must have been refused; otherwise the loop could succeed at once
    // and prove nothing.
    EXPECT_GT(failures, 2u);
    // The list's own allocation refused.
    m.Ctx().Faults().FailNext("pool", 1, "AzaW");
    qhda::AudioEndpoint* endpoint = nullptr;
    ULONG index = 0;
    EXPECT_EQ(m.Model().CreateRenderEndpoint(&endpoint, &index), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pool.Usage(qhda::kTagModelKind0).blocks, modelBlocks);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The same during the start: the converter list's allocation refused (the model's own block is the
// first of the tag) fails the start, and nothing of the tag is left behind.
TEST(Kind0Endpoints, ARefusedConverterListFailsTheStartCleanly)
{
    atest::MachineSetup setup = k0test::Setup(kFourChannel);
    // The fault has to be armed before the boot, since the allocation it targets happens during
    // the start.
    setup.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Faults().FailNth("pool", 2, "AzaW"); };
    k0test::Kind0Machine m(std::move(setup));
    EXPECT_NE(m.State(), sim::DeviceNodeState::Started);
    // Zero here, not one as in a running machine: the failed start must release the model's own
    // block as well.
    EXPECT_EQ(m.Ctx().Service<sim::Pool>().Usage(qhda::kTagModelKind0).blocks, 0u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
