// The engine's render path on a booted kind-1 notebook: stream doubles feed the ring, the pass mixes it
// into the analog DMA buffer, and the render capture shows what the hardware played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stream/dma_channel.h"

#include "stream/stream_engine_devices.h"
#include "stream/stream_engine_pass.h"
#include "support/pass_machine.h"

namespace {

using ptest::PassMachine;
using ptest::StreamDouble;
using qhda::StreamSlotType;

constexpr LONG kRun = 3;
constexpr LONG kStop = 0;

// Index of the first frame at or after `from` whose left sample is not zero.
size_t FirstSound(const std::vector<LONG>& samples, size_t from = 0)
{
    for (size_t i = from; i + 1 < samples.size(); i += 2) {
        if (samples[i] != 0) {
            return i;
        }
    }
    return samples.size();
}

// The source's 16-bit value s becomes s x 65536 in the analog device's 32-bit containers.
LONG Container32(float sample) { return LONG(std::lround(sample * 32768.0f)) * 65536; }

TEST(EngineRender, EverySampleReachesTheDeviceOnceThenTheFadeAndTheStop)
{
    PassMachine m;
    ASSERT_TRUE(m.booted);
    StreamDouble* stream = m.AddStream(StreamSlotType::Render, 2, 48'000);
    const std::vector<float> source = ptest::StereoRamp(4'800);
    stream->Feed(source);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(400);

    const std::vector<LONG> played = m.Played().Samples32(2);
    const size_t start = FirstSound(played);
    ASSERT_LT(start + source.size(), played.size());
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(played[start + i], Container32(source[i])) << "sample " << i;
    }
    // The starved stream's device fades from the last frame to silence over 20 ms and pauses.
    const LONG last = played[start + source.size() - 2];
    const size_t tail = start + source.size();
    const ULONG fade = qhda::FadeFrames(48'000);
    for (ULONG j = 1; j < fade; ++j) {
        const LONG expected = j + qhda::kFadeZeroFrames >= fade ? 0 : LONG(LONGLONG(last) * (fade - j) / fade);
        ASSERT_EQ(played[tail + 2 * (j - 1)], expected) << "fade frame " << j;
    }
    EXPECT_EQ(m.Engine().Analog().state, 2) << "paused while its stream still runs";
    EXPECT_EQ(m.Engine().Analog().channel->IsRunning(), FALSE);

    // The stream's stop ends the engine's run: the periodic timer goes.
    ASSERT_EQ(m.SetState(stream, kStop), STATUS_SUCCESS);
    m.Run(100);
    EXPECT_EQ(m.Engine().Analog().state, 0);
    EXPECT_TRUE(m.Shutdown().empty());
}

}  // namespace
