// Node properties through the port's dispatcher, on the test topology filter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "portcls/property_dispatcher.h"
#include "portcls_fixture.h"
#include "test_topology_miniport.h"

namespace sim::test {
namespace {

class PropertyTest : public PortClsMachineTest {
public:
    void SetUp() override
    {
        PortClsMachineTest::SetUp();
        ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
        ASSERT_EQ(m_stack.OpenFilter(kTestTopoName, &m_filter), STATUS_SUCCESS);
        m_miniport = static_cast<TestTopologyMiniport*>(static_cast<PMINIPORTTOPOLOGY>(m_filter->Port().Miniport()));
    }
    void TearDown() override
    {
        m_filter.reset();
        PortClsMachineTest::TearDown();
    }

    PropertyResult Channel(ULONG node, ULONG id, ULONG verb, LONG channel, LONG* value)
    {
        return m_filter->NodeChannel(node, KSPROPSETID_Audio, id, verb, channel,
                                     { reinterpret_cast<BYTE*>(value), sizeof *value });
    }

    std::unique_ptr<KsFilter> m_filter;
    TestTopologyMiniport* m_miniport = nullptr;
};

TEST_F(PropertyTest, SetAndGetReachTheNodeHandlerWithChannelAndValue)
{
    LONG value = -6 * 65536;
    PropertyResult set = Channel(kTestVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 1, &value);
    EXPECT_EQ(set.status, STATUS_SUCCESS);
    EXPECT_EQ(m_miniport->Volume(1), -6 * 65536);
    EXPECT_EQ(m_miniport->Volume(0), 0);

    LONG read = 0;
    PropertyResult get = Channel(kTestVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 1, &read);
    EXPECT_EQ(get.status, STATUS_SUCCESS);
    EXPECT_EQ(get.valueSize, sizeof(LONG));
    EXPECT_EQ(read, -6 * 65536);

    LONG mute = 1;
    EXPECT_EQ(Channel(kTestMuteNode, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, 0, &mute).status, STATUS_SUCCESS);
    EXPECT_EQ(m_miniport->Mute(0), 1);

    const std::vector<TopologyRequestRecord> requests = m_miniport->Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const TopologyRequestRecord& r : requests) {
        EXPECT_TRUE(r.majorTargetIsMiniport);
        EXPECT_EQ(r.instanceSize, 8u);    // the channel and its reserved word, past KSNODEPROPERTY
        EXPECT_EQ(r.valueSize, 4u);
    }
    EXPECT_EQ(requests[0].node, ULONG(kTestVolumeNode));
    EXPECT_EQ(requests[0].verb, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(requests[0].channel, 1);
    EXPECT_EQ(requests[1].verb, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(requests[2].node, ULONG(kTestMuteNode));
    EXPECT_EQ(requests[2].id, ULONG(KSPROPERTY_AUDIO_MUTE));
}

TEST_F(PropertyTest, RequestsTheFilterCannotServeAreAnsweredByThePort)
{
    struct Case {
        ULONG node;
        ULONG id;
        ULONG verb;
        NTSTATUS status;
    };
    const Case cases[] = {
        { 7, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, STATUS_INVALID_PARAMETER },       // no such node
        { kTestVolumeNode, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, STATUS_NOT_FOUND },          // not on this node
        { kTestMuteNode, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SETSUPPORT, STATUS_INVALID_DEVICE_REQUEST },
    };
    for (const Case& c : cases) {
        LONG value = 0;
        PropertyResult result = Channel(c.node, c.id, c.verb, 0, &value);
        EXPECT_EQ(result.status, c.status) << "node " << c.node << " id " << c.id << " verb " << c.verb;
    }
    EXPECT_TRUE(m_miniport->Requests().empty());   // none of them reached a handler
    LONG value = 0;
    EXPECT_EQ(Channel(kTestVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 5, &value).status,
              STATUS_INVALID_PARAMETER);           // the handler's own refusal of a channel
}

TEST_F(PropertyTest, BasicSupportComesFromTheHandlerOrThePort)
{
    // The volume handler answers in full: description, members header, one stepping range.
    BYTE full[72] = {};
    PropertyResult volume = m_filter->NodeChannel(kTestVolumeNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                                  KSPROPERTY_TYPE_BASICSUPPORT, 0, full);
    ASSERT_EQ(volume.status, STATUS_SUCCESS);
    EXPECT_EQ(volume.valueSize, 72u);
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_STEPPING_LONG stepping;
    std::memcpy(&description, full, sizeof description);
    std::memcpy(&stepping, full + 56, sizeof stepping);
    EXPECT_EQ(description.AccessFlags, 0x203u);
    EXPECT_EQ(description.PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(stepping.Bounds.SignedMinimum, TestTopologyMiniport::kMinimum);
    EXPECT_EQ(stepping.SteppingDelta, ULONG(TestTopologyMiniport::kStep));
    PropertyResult query = m_filter->NodeChannel(kTestVolumeNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                                 KSPROPERTY_TYPE_BASICSUPPORT, 0, {});
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.valueSize, 72u);

    // The mute item takes no basic support: the port answers with the item's verbs.
    struct Case {
        size_t size;
        NTSTATUS status;
        ULONG valueSize;
    };
    for (const Case& c : { Case { 0, STATUS_BUFFER_OVERFLOW, 40 }, Case { 2, STATUS_BUFFER_TOO_SMALL, 4 },
                           Case { 4, STATUS_SUCCESS, 4 }, Case { 40, STATUS_SUCCESS, 40 } }) {
        std::vector<BYTE> value(c.size);
        PropertyResult mute = m_filter->NodeChannel(kTestMuteNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                                    KSPROPERTY_TYPE_BASICSUPPORT, 0, value);
        EXPECT_EQ(mute.status, c.status) << c.size;
        EXPECT_EQ(mute.valueSize, c.valueSize) << c.size;
        if (c.size >= 4 && NT_SUCCESS(mute.status)) {
            ULONG access;
            std::memcpy(&access, value.data(), sizeof access);
            EXPECT_EQ(access, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
        }
    }
    EXPECT_EQ(m_miniport->Requests().size(), 2u);   // only the volume's two reached a handler
}

TEST_F(PropertyTest, TheMixerFindsNodesAndAsksBasicSupportTwice)
{
    EXPECT_EQ(m_filter->FindNode(KSNODETYPE_MUTE), std::optional<ULONG>(kTestMuteNode));
    EXPECT_EQ(m_filter->FindNode(KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME), std::optional<ULONG>(kTestVolumeNode));
    EXPECT_EQ(m_filter->FindNode(KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_MUTE), std::nullopt);
    EXPECT_EQ(m_filter->FindNode(KSNODETYPE_MUX), std::nullopt);

    std::vector<BYTE> answer;
    PropertyResult result = m_filter->NodeBasicSupport(kTestVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &answer);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    ASSERT_EQ(answer.size(), 72u);
    KSPROPERTY_STEPPING_LONG stepping;
    std::memcpy(&stepping, answer.data() + 56, sizeof stepping);
    EXPECT_EQ(stepping.Bounds.SignedMinimum, TestTopologyMiniport::kMinimum);
    const std::vector<TopologyRequestRecord> asks = m_miniport->Requests();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].valueSize, 40u);
    EXPECT_EQ(asks[1].valueSize, 72u);

    EXPECT_EQ(m_filter->SetNodeChannel(kTestVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -3 * 65536).status,
              STATUS_SUCCESS);
    LONG read = 0;
    EXPECT_EQ(m_filter->GetNodeChannel(kTestVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, &read).status, STATUS_SUCCESS);
    EXPECT_EQ(read, -3 * 65536);
}

// A handler that writes two bytes of 0x22 and reports `g_reported`, with `g_status`.
ULONG g_reported = 0;
NTSTATUS g_status = STATUS_SUCCESS;
const void* g_seen = nullptr;
BYTE g_seenFirst = 0;
NTSTATUS ShortWriter(PPCPROPERTY_REQUEST request)
{
    g_seen = request->Value;
    g_seenFirst = static_cast<BYTE*>(request->Value)[0];
    std::memset(request->Value, 0x22, 2);
    request->ValueSize = g_reported;
    return g_status;
}

TEST_F(PropertyTest, TheHandlerGetsAFreshPatternedBufferAndOnlyTheReportedBytesComeBack)
{
    static const PCPROPERTY_ITEM items[] = {
        { &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, &ShortWriter },
    };
    static const PCAUTOMATION_TABLE table = { .PropertyItemSize = sizeof(PCPROPERTY_ITEM), .PropertyCount = 1,
                                              .Properties = items };
    static const PCNODE_DESCRIPTOR nodes[] = { { .AutomationTable = &table, .Type = &KSNODETYPE_MUTE } };
    const PCFILTER_DESCRIPTOR filter = { .NodeSize = sizeof(PCNODE_DESCRIPTOR), .NodeCount = 1, .Nodes = nodes };
    const PropertyDispatcher dispatcher(nullptr, filter);
    struct Case {
        ULONG reported;
        NTSTATUS status;
        std::array<BYTE, 8> expected;
    };
    const Case cases[] = {
        { 6, STATUS_SUCCESS, { 0x22, 0x22, 0xA5, 0xA5, 0xA5, 0xA5, 0x11, 0x11 } },
        { 20, STATUS_SUCCESS, { 0x22, 0x22, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5 } },   // capped at the buffer
        { 8, STATUS_INVALID_PARAMETER, { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11 } },
    };
    for (const Case& c : cases) {
        g_reported = c.reported;
        g_status = c.status;
        std::array<BYTE, 8> value {};
        value.fill(0x11);
        PropertyResult result = dispatcher.NodeChannel(0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                                       KSPROPERTY_TYPE_GET, 0, value);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.valueSize, c.reported);
        EXPECT_NE(g_seen, value.data());
        EXPECT_EQ(g_seenFirst, 0xA5);
        EXPECT_EQ(value, c.expected) << c.reported;
    }
}

}  // namespace
}  // namespace sim::test
