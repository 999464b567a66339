// Kind-4 and kind-5 notebooks end to end: the factory row, both endpoints as the family lays them out
// for the codec's BIOS feature bits, and a removal that leaves nothing behind.
#include "testing/kind45_machine.h"

#include "portcls/ks_guids.h"

namespace {

using k1test::Connection;
using k1test::F;

std::vector<ULONG> Widgets(const qhda::EndpointNode& node) { return k1test::WidgetNodes(node.widgets, node.widgetCount); }

// The codec files carry the BIOS feature bits 0xE400C000: the second stream and the internal microphone,
// no port defaulting to a microphone, so the internal microphone is not a branch of its own and the
// line input is the selector's one input. NumOfSoftStream is 0x101: the three-node wave filter.
struct BootCase {
    const char* codec;
    ULONG kind;
    std::vector<ULONG> master;        // the widgets of render rows 0, 1, 3 and 4
};

TEST(Kind45Boot, BothEndpointsFollowTheKindAndTheFeatureBits)
{
    const BootCase cases[] = {
        { "kind4.codec", 4, { 16 } },
        { "kind4_no38.codec", 4, { 16 } },
        { "kind5.codec", 5, { 16, 17, 38 } },
    };
    const std::vector<Connection> renderWave = { { F, 0, 0, 1 }, { F, 2, 1, 1 }, { 0, 0, 2, 1 }, { 1, 0, 2, 2 }, { 2, 0, F, 1 } };
    const std::vector<Connection> renderTopology = {
        { F, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 2, 1 }, { 3, 0, 4, 1 }, { 4, 0, F, 1 },   // master
        { F, 3, 8, 1 }, { 8, 0, 9, 1 }, { 9, 0, 2, 2 },                                     // line in
        { F, 2, 6, 1 }, { 6, 0, 7, 1 }, { 7, 0, 2, 3 },                                     // microphone playback
        { 2, 0, 5, 1 }, { 5, 0, 3, 1 },                                                     // through the AGC
    };
    const std::vector<Connection> captureTopology = { { F, 1, 1, 1 }, { 1, 0, 0, 1 }, { 0, 0, F, 0 } };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.codec);
        k45test::Kind45Machine m(k45test::Setup(c.codec));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        EXPECT_EQ(m.Model().ModelKind(), c.kind);
        qhda::AudioAdapter& adapter = *m.Adapter();
        const qhda::AudioEndpoint* render = adapter.Endpoint(0);
        const qhda::AudioEndpoint* capture = adapter.Endpoint(5);
        ASSERT_NE(render, nullptr);
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(render->kind, 0u);
        EXPECT_EQ(capture->kind, 5u);
        EXPECT_EQ(m.Model().RenderEndpointCode(), 2u);

        ASSERT_EQ(render->wavePinCount, 3u);
        EXPECT_EQ(k1test::WidgetNodes(render->wavePins[0].widgets, LONG(render->wavePins[0].widgetCount)), std::vector<ULONG> { 16 });
        EXPECT_EQ(k1test::WidgetNodes(render->wavePins[2].widgets, LONG(render->wavePins[2].widgetCount)), (std::vector<ULONG> { 18, 33 }));
        ASSERT_EQ(render->waveNodeCount, 3u);
        EXPECT_EQ(Widgets(render->waveNodes[1]), (std::vector<ULONG> { 18, 33 }));
        EXPECT_EQ(k1test::WaveConnections(*render), renderWave);
        ASSERT_EQ(render->topologyPinCount, 5u);
        EXPECT_EQ(*render->topologyPins[4].Descriptor.KsPinDescriptor.Name, KSAUDFNAME_PC_SPEAKER);
        ASSERT_EQ(render->topologyNodeCount, 12u);
        for (ULONG row : { 0u, 1u, 3u, 4u }) {
            EXPECT_EQ(Widgets(render->topologyNodes[row]), c.master) << "row " << row;
        }
        EXPECT_EQ(Widgets(render->topologyNodes[2]), std::vector<ULONG> {});
        EXPECT_EQ(Widgets(render->topologyNodes[5]), (std::vector<ULONG> { 18, 33 }));
        EXPECT_EQ(*render->topologyNodes[5].Descriptor.Type, KSNODETYPE_AGC);
        EXPECT_EQ(Widgets(render->topologyNodes[10]), std::vector<ULONG> { 19 });
        EXPECT_EQ(render->topologyNodes[6].inputAmp, 1u);
        EXPECT_EQ(render->topologyNodes[10].inputAmp, 0u);
        EXPECT_EQ(render->topologyConnectionCount, renderTopology.size());
        EXPECT_EQ(k1test::TopologyConnections(*render), renderTopology);

        ASSERT_EQ(capture->wavePinCount, 2u);
        EXPECT_EQ(k1test::WidgetNodes(capture->wavePins[0].widgets, LONG(capture->wavePins[0].widgetCount)), (std::vector<ULONG> { 20, 21 }));
        ASSERT_EQ(capture->topologyPinCount, 2u);
        EXPECT_EQ(*capture->topologyPins[1].Descriptor.KsPinDescriptor.Category, KSNODETYPE_LINE_CONNECTOR);
        ASSERT_EQ(capture->topologyNodeCount, 2u);
        EXPECT_EQ(*capture->topologyNodes[0].Descriptor.Type, KSNODETYPE_MUX);
        EXPECT_EQ(*capture->topologyNodes[1].Descriptor.Name, KSAUDFNAME_LINE_VOLUME);
        EXPECT_EQ(Widgets(capture->topologyNodes[1]), (std::vector<ULONG> { 20, 21 }));
        EXPECT_EQ(k1test::TopologyConnections(*capture), captureTopology);
        const qhda::EndpointNode& mux = capture->topologyNodes[0];
        ASSERT_EQ(mux.muxInputCount, 1u);
        EXPECT_EQ(mux.muxInputMap[0], 1);         // the line input
        EXPECT_EQ(m.Model().SelectedOutput(), 1u);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// The feature bits and settings decide the capture topology: which branches exist, their node order,
// the selector inputs and what each selects.
TEST(Kind45Boot, CaptureTopologyFollowsTheBranches)
{
    struct Case {
        const char* name;
        ULONG config;
        ULONG flags;
        ULONG flags5;
        std::vector<const GUID*> nodeNames;           // rows 1.. after the selector
        std::vector<Connection> connections;
        std::vector<LONG> map;
    };
    // Bit 26 clear: the internal microphone gets its branch (volume, boost on 35).
    const Case cases[] = {
        { "internal, line and second microphone", 0xE000C000, 0, 0x2,
          { &KSAUDFNAME_MIC_VOLUME, &KSAUDFNAME_LINE_VOLUME, &KSAUDFNAME_ALTERNATE_MICROPHONE, &KSAUDFNAME_MICROPHONE_BOOST },
          { { F, 1, 1, 1 }, { 1, 0, 4, 1 }, { 4, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { F, 3, 3, 1 }, { 3, 0, 0, 3 }, { 0, 0, F, 0 } },
          { 0, 1, 3 } },
        { "no boost, with the microphone mute", 0xE000C000, 0x2000000, 0x40000,
          { &KSAUDFNAME_MIC_VOLUME, &KSAUDFNAME_LINE_VOLUME, &KSAUDFNAME_MIC_MUTE },
          { { F, 1, 1, 1 }, { 1, 0, 3, 1 }, { 3, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 } },
          { 0, 1 } },
        { "internal branch twice into two inputs", 0xE0008000, 0x1000000, 0x100,
          { &KSAUDFNAME_MIC_VOLUME, &KSAUDFNAME_MICROPHONE_BOOST },
          { { F, 1, 1, 1 }, { 1, 0, 2, 1 }, { 2, 0, 0, 1 }, { F, 1, 1, 1 }, { 1, 0, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 } },
          { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atest::MachineSetup setup = k1test::WithGroupConfig(
            k45test::Setup("kind4.codec", { k1test::Oem(u"Flags", c.flags), k1test::Oem(u"Flags5", c.flags5) }), c.config);
        k45test::Kind45Machine m(std::move(setup));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        const qhda::AudioEndpoint* capture = m.Adapter()->Endpoint(5);
        ASSERT_NE(capture, nullptr);
        ASSERT_EQ(capture->topologyNodeCount, c.nodeNames.size() + 1);
        for (ULONG i = 0; i < c.nodeNames.size(); ++i) {
            EXPECT_EQ(*capture->topologyNodes[i + 1].Descriptor.Name, *c.nodeNames[i]) << "row " << i + 1;
        }
        EXPECT_EQ(k1test::TopologyConnections(*capture), c.connections);
        const qhda::EndpointNode& mux = capture->topologyNodes[0];
        EXPECT_EQ(std::vector<LONG>(mux.muxInputMap, mux.muxInputMap + mux.muxInputCount), c.map);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// Bit 27 (jack microphones restricted) with the internal microphone and no line input: nothing to record.
TEST(Kind45Boot, NoCaptureEndpointWithoutASource)
{
    k45test::Kind45Machine m(k1test::WithGroupConfig(
        k45test::Setup("kind4.codec", { k1test::Oem(u"Flags", 0x1000000) }), 0xEC000000));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    EXPECT_TRUE(m.Model().OmitsCaptureEndpoint());
    EXPECT_EQ(m.Adapter()->Endpoint(5), nullptr);
    EXPECT_NE(m.Adapter()->Endpoint(0), nullptr);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
