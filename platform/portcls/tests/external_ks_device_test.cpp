// The simulated external KS device: pin creation, requests paced by the device clock, and its faults.
#include <gtest/gtest.h>

#include "kernel/kernel_machine.h"
#include "kernel/wdm.h"
#include "portcls/audio_stack.h"
#include "portcls/external_ks_device.h"
#include "portcls/ks_guids.h"
#include "portcls_fixture.h"
#include "sim/context.h"

namespace sim {
namespace {

using test::Sleep;

class ExternalDeviceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        StartKernel(m_ctx);
        ASSERT_EQ(m_device.CreatePin(0, PcmFormat(2, 16, 48000), &m_pin), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        m_pin.reset();
    }

    // Queues `count` requests of 10 ms each; the statuses land in m_results as they complete.
    void Submit(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto& buffer = m_buffers.emplace_back(test::RampBytes(480));
            ASSERT_EQ(m_pin->Submit({ buffer, [this](NTSTATUS status, ULONG) { m_results.push_back(status); } }),
                      STATUS_PENDING);
        }
    }

    Context m_ctx;
    AttachThread m_test { m_ctx };
    ExternalKsDevice m_device { { .instanceId = u"USB\\VID_0000&PID_0001\\1",
                                         .render = true,
                                         .pins = { { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN },
                                                   { KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_OUT } },
                                         .topologyNodes = { KSNODETYPE_DAC } } };
    std::unique_ptr<ExternalKsPin> m_pin;
    std::deque<std::vector<BYTE>> m_buffers;
    std::vector<NTSTATUS> m_results;
};

TEST_F(ExternalDeviceTest, RequestsWaitForRunThenCompleteOnTheDeviceClock)
{
    Submit(10);
    Sleep(Milliseconds(50));
    EXPECT_TRUE(m_results.empty());   // held while stopped
    ASSERT_EQ(m_pin->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Sleep(Milliseconds(55));
    EXPECT_GE(m_results.size(), 4u);
    EXPECT_LE(m_results.size(), 5u);
    Sleep(Milliseconds(60));
    EXPECT_EQ(m_results.size(), 10u);
    std::vector<BYTE> sent;
    for (const auto& buffer : m_buffers) {
        sent.insert(sent.end(), buffer.begin(), buffer.end());
    }
    EXPECT_TRUE(m_pin->Received() == sent);
    ASSERT_EQ(m_pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(ExternalDeviceTest, PositionFollowsTheDriftedClockAtItsGranularity)
{
    struct Case {
        LONG ppm;
        ULONG granularity;
        ULONGLONG expected;   // after one second at 192000 bytes per second
    };
    for (const Case& c : { Case { 0, 1, 192000 }, Case { 1000, 1, 192192 }, Case { -500, 1, 191904 },
                           Case { 1000, 1024, 191488 } }) {
        m_pin->SetDriftPpm(c.ppm);
        m_pin->SetGranularity(c.granularity);
        ASSERT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        Sleep(Seconds(1));
        EXPECT_EQ(m_pin->Position().PlayOffset, c.expected) << c.ppm << " ppm";
        ASSERT_EQ(m_pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(m_pin->Position().PlayOffset, 0u);
    }
}

TEST_F(ExternalDeviceTest, StallInstantAndStopModes)
{
    m_pin->SetMode(ExternalPinMode::Stall);
    ASSERT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Submit(3);
    Sleep(Milliseconds(100));
    EXPECT_TRUE(m_results.empty());
    m_pin->SetMode(ExternalPinMode::CompleteInstantly);
    EXPECT_EQ(m_results, (std::vector<NTSTATUS>(3, STATUS_SUCCESS)));
    m_pin->SetMode(ExternalPinMode::Stall);
    Submit(2);
    ASSERT_EQ(m_pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(m_results.size(), 5u);
    EXPECT_EQ(m_results[3], STATUS_CANCELLED);
    EXPECT_EQ(m_results[4], STATUS_CANCELLED);
    Submit(1);
    m_pin.reset();   // closing cancels too
    EXPECT_EQ(m_results.back(), STATUS_CANCELLED);
}

TEST_F(ExternalDeviceTest, CreationTopologyAndStateFaults)
{
    std::unique_ptr<ExternalKsPin> pin;
    EXPECT_EQ(m_device.CreatePin(1, PcmFormat(2, 16, 48000), &pin), STATUS_INVALID_PARAMETER);   // not a sink
    EXPECT_EQ(m_device.CreatePin(5, PcmFormat(2, 16, 48000), &pin), STATUS_INVALID_PARAMETER);
    m_device.RefusePinCreation(STATUS_DEVICE_BUSY);
    EXPECT_EQ(m_device.CreatePin(0, PcmFormat(2, 16, 44100), &pin), STATUS_DEVICE_BUSY);
    const auto creates = m_device.Creates();
    ASSERT_EQ(creates.size(), 4u);
    EXPECT_TRUE(creates[3].format == PcmFormat(2, 16, 44100));   // the refused format is still recorded

    std::vector<GUID> nodes;
    EXPECT_EQ(m_device.TopologyNodes(&nodes), STATUS_SUCCESS);
    EXPECT_EQ(nodes, std::vector<GUID> { KSNODETYPE_DAC });
    m_device.FailTopologyQuery(STATUS_NOT_FOUND);
    EXPECT_EQ(m_device.TopologyNodes(&nodes), STATUS_NOT_FOUND);
    m_device.FailConnectionState(STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(m_pin->State(), KSSTATE_STOP);
    EXPECT_EQ(m_device.Categories(), (std::vector<GUID> { KSCATEGORY_AUDIO, KSCATEGORY_RENDER }));
}

}  // namespace
}  // namespace sim
