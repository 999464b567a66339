// Node properties through the port's dispatcher, on the test topology filter.
#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
}  // namespace sim::test
