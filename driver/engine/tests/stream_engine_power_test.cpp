// The engine across power changes: no pass while powered down (with or without the DPC flush routine),
// only the devices of still-running streams restart, the clock resolution it asks for, and the rights
// rescan over running and stopped streams.
#include <gtest/gtest.h>

#include "engine/dma_channel.h"
#include "kernel/system_routines.h"
#include "kernel/timer_resolution.h"
#include "testing/engine_machine.h"
#include "testing/pass_machine.h"

namespace {

using ptest::PassMachine;
using ptest::StreamDouble;
using qhda::StreamSlotType;

constexpr LONG kRun = 3;
constexpr LONG kStop = 0;
constexpr ULONG kWorking = 1;
constexpr ULONG kD3 = 4;
constexpr ULONG kFlags2ResolutionFollowsStreams = 0x4;

TEST(EnginePower, NoPassRunsWhilePoweredDownWithOrWithoutTheFlushRoutine)
{
    for (bool hidden : { false, true }) {
        PassMachine m;
        ASSERT_TRUE(m.booted);
        if (hidden) {
            m.machine.Ctx().Service<sim::SystemRoutines>().Hide(u"KeFlushQueuedDpcs");
        }
        StreamDouble* stream = m.AddStream(StreamSlotType::Render, 2, 48'000);
        stream->Feed(std::vector<float>(48'000, 0.25f), true);
        ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
        m.Run(50);
        ASSERT_GT(stream->Ticks(), 0u);

        ASSERT_EQ(m.Engine().SetPowerState(kD3), STATUS_SUCCESS);
        const ULONG ticks = stream->Ticks();
        const size_t played = m.Played().Bytes();
        KeInsertQueueDpc(&qhda::StreamEngineProbe::PassDpc(m.Engine()), nullptr, nullptr);   // a pass asked for anyway
        m.Run(100);
        EXPECT_EQ(stream->Ticks(), ticks) << hidden;
        EXPECT_EQ(m.Played().Bytes(), played) << hidden;
        EXPECT_FALSE(m.Engine().Analog().channel->IsRunning()) << hidden;

        ASSERT_EQ(m.Engine().SetPowerState(kWorking), STATUS_SUCCESS);
        m.Run(50);
        EXPECT_GT(stream->Ticks(), ticks) << hidden;
        EXPECT_GT(m.Played().Bytes(), played) << hidden;
        EXPECT_TRUE(m.Shutdown().empty());
    }
}

TEST(EnginePower, PowerUpRestartsOnlyTheDevicesOfRunningStreams)
{
    PassMachine m;
    ASSERT_TRUE(m.booted);
    StreamDouble* render = m.AddStream(StreamSlotType::Render, 2, 48'000);
    render->Feed(std::vector<float>(48'000, 0.25f), true);
    StreamDouble* capture = m.AddStream(StreamSlotType::Capture, 2, 48'000);
    ASSERT_EQ(m.SetState(render, kRun), STATUS_SUCCESS);
    ASSERT_EQ(m.SetState(capture, kRun), STATUS_SUCCESS);
    m.Run(30);
    ASSERT_TRUE(m.Engine().CaptureDev().channel->IsRunning());

    ASSERT_EQ(m.Engine().SetPowerState(kD3), STATUS_SUCCESS);
    EXPECT_FALSE(m.Engine().Analog().channel->IsRunning());
    EXPECT_FALSE(m.Engine().CaptureDev().channel->IsRunning());
    ASSERT_EQ(m.SetState(capture, kStop), STATUS_SUCCESS);      // stopped while the device sleeps
    ASSERT_EQ(m.Engine().SetPowerState(kWorking), STATUS_SUCCESS);
    EXPECT_TRUE(m.Engine().Analog().channel->IsRunning());
    EXPECT_FALSE(m.Engine().CaptureDev().channel->IsRunning());
    m.Run(30);
    EXPECT_FALSE(m.Engine().CaptureDev().channel->IsRunning());
    EXPECT_TRUE(m.Shutdown().empty());
}

// The engine asks for the coarse resolution while powered down; back at work it asks for the fine one
// again unless the resolution follows the streams and none runs.
TEST(EnginePower, TimerResolutionFollowsThePowerState)
{
    struct Case {
        ULONG flags2;
        bool streaming;
        ULONG afterWake;
    };
    const Case cases[] = {
        { 0, false, 25'000 },
        { 0, true, 25'000 },
        { kFlags2ResolutionFollowsStreams, true, 25'000 },
        { kFlags2ResolutionFollowsStreams, false, sim::TimerResolution::kMaximum },
    };
    for (const Case& c : cases) {
        PassMachine m({ .words = { { u"Settings\\OEM", u"Flags2", c.flags2 } } });
        ASSERT_TRUE(m.booted);
        StreamDouble* stream = m.AddStream(StreamSlotType::Render, 2, 48'000);
        stream->Feed(std::vector<float>(48'000, 0.25f), true);
        if (c.streaming) {
            ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
        }
        m.Run(10);
        sim::TimerResolution& resolution = m.machine.Ctx().Service<sim::TimerResolution>();
        ASSERT_EQ(m.Engine().SetPowerState(kD3), STATUS_SUCCESS);
        m.Run(10);
        EXPECT_EQ(resolution.Current(), sim::TimerResolution::kMaximum) << c.flags2 << c.streaming;
        ASSERT_EQ(m.Engine().SetPowerState(kWorking), STATUS_SUCCESS);
        m.Run(10);
        EXPECT_EQ(resolution.Current(), c.afterWake) << c.flags2 << c.streaming;
        EXPECT_TRUE(m.Shutdown().empty());
    }
}

TEST(EnginePower, RescanTakesTheRightsOfRunningStreamsOnly)
{
    PassMachine m;
    ASSERT_TRUE(m.booted);
    StreamDouble* protectedStream = m.AddStream(StreamSlotType::Render, 2, 48'000);
    StreamDouble* stopped = m.AddStream(StreamSlotType::Render, 2, 48'000);
    protectedStream->Feed(std::vector<float>(48'000, 0.25f), true);
    protectedStream->GetModeRecord()->CopyProtect = 1;
    stopped->GetModeRecord()->DigitalOutputDisable = 1;
    ASSERT_EQ(m.SetState(protectedStream, kRun), STATUS_SUCCESS);
    qhda::StreamEngine& engine = m.Engine();
    ASSERT_EQ(engine.RescanStreamModeFlags(), STATUS_SUCCESS);
    EXPECT_EQ(qhda::StreamEngineProbe::CopyProtect(engine), 1);
    EXPECT_EQ(qhda::StreamEngineProbe::DigitalOutputDisable(engine), 0);
    protectedStream->GetModeRecord()->CopyProtect = 2;            // only 1 counts
    ASSERT_EQ(engine.RescanStreamModeFlags(), STATUS_SUCCESS);
    EXPECT_EQ(qhda::StreamEngineProbe::CopyProtect(engine), 0);
    ASSERT_EQ(m.SetState(stopped, kRun), STATUS_SUCCESS);
    ASSERT_EQ(m.SetState(protectedStream, kStop), STATUS_SUCCESS);
    ASSERT_EQ(engine.RescanStreamModeFlags(), STATUS_SUCCESS);
    EXPECT_EQ(qhda::StreamEngineProbe::DigitalOutputDisable(engine), 1);
    EXPECT_EQ(qhda::StreamEngineProbe::CopyProtect(engine), 0);
    EXPECT_TRUE(m.Shutdown().empty());
}

}  // namespace
