// Kind 3's endpoints as the settings lay them out: the render topology's groups, the capture variants,
// the digital output and auxiliary endpoints of slots 72 to 74, and the digital converter's format.
#include "testing/kind3_machine.h"

#include "adapter/audio_adapter.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/topology_node_rules.h"
#include "portcls/audio_stack.h"

namespace {

using k1test::Connection;
using k1test::F;

constexpr ULONG kNoS = 0x2;                     // Flags2: no second stream (the group config has bit 15 clear)
constexpr ULONG kConfigWithoutBit15 = 0x00004000;

TEST(Kind3Endpoints, StartBuildsRenderAndCaptureEndpoints)
{
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    const qhda::AudioEndpoint& render = *m.Adapter()->Endpoint(0);
    EXPECT_EQ(render.topologyPinCount, 6u);
    EXPECT_EQ(render.topologyNodeCount, 14u);
    EXPECT_EQ(k1test::WidgetNodes(render.topologyNodes[0].widgets, render.topologyNodes[0].widgetCount),
              (std::vector<ULONG> { 16, 17 }));
    EXPECT_EQ(m.Model().RenderEndpointCode(), 2u);
    const qhda::AudioEndpoint& capture = *m.Adapter()->Endpoint(5);
    EXPECT_EQ(capture.topologyNodeCount, 4u);
    EXPECT_EQ(k1test::WidgetNodes(capture.topologyNodes[3].widgets, capture.topologyNodes[3].widgetCount),
              (std::vector<ULONG> { 23, 23 }));
    // The capture builder's first selection reaches the model.
    EXPECT_EQ(m.Model().CaptureSource(), 1u);
    EXPECT_EQ(m.Model().SelectedOutput(), 1u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// A saved line-in playback volume on kind 3's render endpoint: the start stores the level the line-in
// amplifier's steps reach (not the saved level itself) in gain A of the input monitor, both channels.
TEST(Kind3Endpoints, SavedLineInPlaybackVolumeFeedsMonitorGainA)
{
    ULONG row = 0;
    {
        k3test::Kind3Machine m(k3test::Setup());
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        row = m.Model().MapPin(qhda::kMapRenderRow, qhda::kRoleLineInVolume);
        ASSERT_LT(row, m.Adapter()->Endpoint(0)->topologyNodeCount);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
    constexpr LONG kLevel = -675021;                // -10.3 dB, between two steps of the amplifier
    std::vector<atest::RegValue> saved;
    for (ULONG channel : { 0u, 1u }) {
        std::u16string node = u"Node000";
        node[5] = char16_t(u'0' + row / 10);
        node[6] = char16_t(u'0' + row % 10);
        saved.push_back(atest::Dword(u"GlobalSettings\\RearLineOut\\" + node, channel == 0 ? u"Chan000" : u"Chan001",
                                     ULONG(kLevel)));
    }
    k3test::Kind3Machine m(k3test::Setup(saved));
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    const qhda::EndpointNode& node = m.Adapter()->Endpoint(0)->topologyNodes[row];
    for (ULONG channel : { 0u, 1u }) {
        ULONG side = 0;
        ULONG index = 0;
        qhda::CodecWidget* widget = node.FindChannelWidget(channel, &side, &index);
        ASSERT_NE(widget, nullptr);
        ULONG caps = 0;
        ASSERT_EQ(widget->GetCachedParameter(node.AmpDirection() == 1 ? qhda::kParamInAmpCaps : qhda::kParamOutAmpCaps, &caps),
                  STATUS_SUCCESS);
        LONG scaled = 0;
        ASSERT_EQ(node.ScaleChannelValue(caps, channel, kLevel, &scaled), STATUS_SUCCESS);
        LONG stepped = 0;
        (void)qhda::AmpCapsToStep(caps, scaled, &stepped);
        EXPECT_NE(stepped, kLevel);
        EXPECT_EQ(m.Adapter()->BridgeGain(qhda::BridgeStage::A, channel), stepped) << channel;
    }
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// The render topology's connections over L, M, C, P and S: 6 + S + 3 per group.
TEST(Kind3Endpoints, RenderTopologyFollowsTheGroups)
{
    struct Case {
        const char* name;
        ULONG flags;
        ULONG flags2;
        ULONG flags3;
        ULONG connections;
    };
    const Case cases[] = {
        { "every group with S", 0, 0, 0x20000000, 19 },
        { "no group, no S", 0x1000000, kNoS | 0x800 | 0x800000, 0, 6 },
        { "line in only, S", 0, 0x800 | 0x800000, 0, 10 },
        { "CD kept off by bit 25, beep, no S", 0x1000000, kNoS | 0x2000000 | 0x800000, 0x20000000, 9 },
        { "microphone and CD, S", 0, 0x1000000, 0, 13 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k1test::WithGroupConfig(
            k3test::Setup({ k1test::Oem(u"Flags", c.flags), k1test::Oem(u"Flags2", c.flags2), k1test::Oem(u"Flags3", c.flags3) }),
            kConfigWithoutBit15));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        const qhda::AudioEndpoint& render = *m.Adapter()->Endpoint(0);
        EXPECT_EQ(render.topologyConnectionsUsed, c.connections);
        const auto connections = k1test::TopologyConnections(render);
        const bool s = (c.flags2 & kNoS) == 0;
        const std::vector<Connection> tail = s ? std::vector<Connection> { { 3, 0, 2, 1 }, { 2, 0, 10, 1 } }
                                               : std::vector<Connection> { { 3, 0, 10, 1 } };
        ASSERT_GE(connections.size(), tail.size());
        EXPECT_EQ(std::vector<Connection>(connections.end() - tail.size(), connections.end()), tail);
        // Every group enters the sum node on input pin 1.
        for (const Connection& k : connections) {
            if (k.to == 3) {
                EXPECT_EQ(k.toPin, 1u) << k;
            }
        }
        EXPECT_EQ(render.wavePinCount, s ? 3u : 2u);
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

TEST(Kind3Endpoints, CaptureVariantsFollowBoostLineAndFlags5)
{
    struct Case {
        const char* name;
        ULONG flags;
        ULONG flags3;
        ULONG flags5;
        ULONG groupConfig;
        ULONG rows;
        std::vector<Connection> connections;
    };
    const Case cases[] = {
        { "boost and line", 0, 0, 0, 0x0000C000, 4,
          { { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 } } },
        { "no boost, line", 0, 0x200000, 0, 0x0000C000, 3,
          { { F, 1, 1, 1 }, { 1, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 } } },
        { "no boost, no line", 0x1000000, 0x200000, 0, 0x00008000, 3, { { F, 1, 1, 1 }, { 1, 0, 0, 1 }, { 0, 0, F, 0 } } },
        { "boost, no line, microphone on both inputs", 0x1000000, 0, 0x100, 0x00008000, 4,
          { { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 1 }, { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 2 }, { 0, 0, F, 0 } } },
        { "boost, no line", 0x1000000, 0, 0, 0x00008000, 4, { { F, 1, 3, 1 }, { 3, 0, 1, 1 }, { 1, 0, 0, 1 }, { 0, 0, F, 0 } } },
        { "line from the group config despite Flags bit 24", 0x1000000 | 0x2000000, 0, 0, 0x0000C000, 3,
          { { F, 1, 1, 1 }, { 1, 0, 0, 1 }, { F, 2, 2, 1 }, { 2, 0, 0, 2 }, { 0, 0, F, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k3test::Kind3Machine m(k1test::WithGroupConfig(
            k3test::Setup({ k1test::Oem(u"Flags", c.flags), k1test::Oem(u"Flags3", c.flags3), k1test::Oem(u"Flags5", c.flags5) }),
            c.groupConfig));
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
        const qhda::AudioEndpoint& capture = *m.Adapter()->Endpoint(5);
        EXPECT_EQ(capture.topologyNodeCount, c.rows);
        EXPECT_EQ(capture.topologyPinCount, 3u);
        EXPECT_EQ(k1test::TopologyConnections(capture), c.connections);
        EXPECT_EQ(k1test::WaveConnections(capture), (std::vector<Connection> { { F, 1, 0, 1 }, { 0, 0, F, 0 } }));
        EXPECT_TRUE(k1test::RemovesCleanly(m));
    }
}

// Slots 72 to 74 have no caller: built and called here. A descriptor allocation that fails frees the
// endpoint, and pin 28 still gets its output enable.
TEST(Kind3Endpoints, OwnSlotsBuildTheDigitalAndAuxiliaryEndpoints)
{
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    qhda::CodecModelKind3& model = m.Model();
    PDEVICE_OBJECT device = m.Adapter()->DeviceObject();
    qhda::AudioEndpoint* endpoint = nullptr;
    ULONG index = 0;
    EXPECT_EQ(model.CreateDigitalOutputEndpoint(nullptr, &index, device), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(model.CreateDigitalOutputEndpoint(&endpoint, &index, device), STATUS_SUCCESS);
    EXPECT_EQ(index, 8u);
    EXPECT_EQ(endpoint->kind, 8u);
    EXPECT_EQ(k1test::WaveConnections(*endpoint),
              (std::vector<Connection> { { F, 0, 0, 1 }, { F, 2, 1, 1 }, { 0, 0, 2, 1 }, { 1, 0, 2, 2 }, { 2, 0, F, 1 } }));
    EXPECT_EQ(k1test::TopologyConnections(*endpoint), (std::vector<Connection> { { F, 0, 0, 1 }, { 0, 0, F, 1 } }));
    qhda::AudioEndpoint::Delete(endpoint);

    for (ULONG nth : { 1u, 2u }) {
        SCOPED_TRACE(nth == 1 ? "endpoint allocation fails" : "descriptor allocation fails");
        m.Codec().Send(sim::hda::Command(0, 28, 0x707, 0));
        ASSERT_EQ(k3test::PinControl(m, 28), 0u);
        m.Ctx().Faults().FailNth("pool", nth, "AzAd");
        endpoint = nullptr;
        const NTSTATUS status = model.CreateDigitalOutputEndpoint(&endpoint, &index, device);
        EXPECT_FALSE(NT_SUCCESS(status));
        EXPECT_EQ(endpoint, nullptr);
        EXPECT_EQ(k3test::PinControl(m, 28), 0x40u);
        m.Ctx().Faults().Disarm("pool");
    }

    ASSERT_EQ(model.CreateAuxInputEndpoint(&endpoint, &index, device), STATUS_SUCCESS);
    EXPECT_EQ(index, 10u);
    EXPECT_EQ(endpoint->kind, 10u);
    EXPECT_EQ(endpoint->topologyNodeCount, 3u);
    EXPECT_EQ(k1test::TopologyConnections(*endpoint),
              (std::vector<Connection> { { F, 1, 1, 1 }, { 1, 0, 0, 2 }, { 0, 0, F, 0 } }));
    qhda::AudioEndpoint::Delete(endpoint);

    m.Codec().Send(sim::hda::Command(0, 24, 0x707, 0));
    EXPECT_EQ(model.PrepareAuxInputWidgets(), STATUS_SUCCESS);
    EXPECT_EQ(k3test::PinControl(m, 24), 0x24u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

TEST(Kind3Endpoints, DigitalConverterFormat)
{
    k3test::Kind3Machine m(k3test::Setup());
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    qhda::CodecWidget* converter = nullptr;
    ASSERT_EQ(m.Group().GetWidget(18, &converter), STATUS_SUCCESS);
    ASSERT_EQ(converter->SetChannelCount(2), STATUS_SUCCESS);
    ULONG rate = 0, channels = 0, bits = 0;
    EXPECT_EQ(m.Model().GetDigitalConverterFormat(&rate, &channels, &bits), STATUS_SUCCESS);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(bits, 16u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
