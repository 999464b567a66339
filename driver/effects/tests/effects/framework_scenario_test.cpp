// The engine's life of a set of effects on the doubles: chains built, 240 passes of 5 ms on the DPC
// thread with a re-attachment, a refused format and a failed Init along the way, then teardown.
#include <gtest/gtest.h>

#include <map>

#include "../support/capture_rig.h"
#include "../support/test_effect.h"

namespace {

ChainEntry InPlaceCapture(bool enable)
{
    return { .name = "capture test effect", .create = TestEffect::Create, .chain = EffectChainKind::Capture,
             .moduleClass = ModuleClass::Other, .inputRole = BufferRole::Capture, .outputRole = BufferRole::Capture,
             .locks = { { 101, BufferRole::Capture } }, .enable = enable };
}

ChainEntry RenderCopy()
{
    return { .name = "render copy", .create = TestEffect::Create, .chain = EffectChainKind::Render,
             .moduleClass = ModuleClass::RateConverter, .inputRole = BufferRole::RenderMix,
             .outputRole = BufferRole::SecondRender,
             .locks = { { 100, BufferRole::RenderMix }, { 101, BufferRole::SecondRender } } };
}

ULONGLONG Position(EffectModule* e, bool input = false)
{
    ULONGLONG p = 0;
    input ? e->GetInputPosition(&p) : e->GetOutputPosition(&p);
    return p;
}

ULONGLONG NextBoundary(ULONGLONG p, ULONG step) { return p + step - p % step; }

}  // namespace

TEST(EffectFramework, ChainsRunOnTheDpcThreadAndTearDownClean)
{
    CaptureRig rig;
    TestEngine& engine = rig.engine;

    EffectModule* first = engine.Build(InPlaceCapture(true), &rig.adapter);
    EffectModule* volume = engine.Build(CaptureRig::VolumeEntry(), &rig.adapter);
    EffectModule* idle = engine.Build(InPlaceCapture(false), &rig.adapter);
    EffectModule* last = engine.Build(InPlaceCapture(true), &rig.adapter);
    EffectModule* copy = engine.Build(RenderCopy(), &rig.adapter);
    ASSERT_TRUE(first && volume && idle && last && copy);
    copy->Request(151, 64, 0, nullptr);         // at most 64 frames per call: the DPC re-queues it
    const std::vector<EffectModule*> capture = { first, volume, idle, last };
    ASSERT_EQ(engine.Chain(EffectChainKind::Capture), capture);
    EXPECT_EQ(first->Previous, nullptr);
    EXPECT_EQ(last->Previous, idle);
    EXPECT_EQ(last->Next, nullptr);

    engine.StartDpcThread();
    ULONGLONG renderDevice = 0;
    for (int pass = 0; pass < 240; ++pass) {
        if (pass == 80) {
            engine.Reattach(BufferRole::Capture, 3840);
        }
        if (pass == 120) {
            RingFormat narrow;
            narrow.validBits = 16;
            narrow.containerBits = 16;
            engine.SetRingFormat(BufferRole::SecondRender, narrow);
            engine.Reattach(BufferRole::SecondRender, 2400);
            EXPECT_EQ(copy->IsEnabled(), 0u) << "a refused SetFormat leaves the effect disabled";
            EXPECT_EQ(engine.Chain(EffectChainKind::Render), std::vector<EffectModule*> { copy });
        }
        if (pass == 160) {
            rig.host.FailNth(2);                // the object is created, its Init allocation fails
            EXPECT_EQ(engine.Build(InPlaceCapture(true), &rig.adapter), nullptr);
            EXPECT_EQ(engine.Chain(EffectChainKind::Capture), capture);
            EXPECT_EQ(rig.host.OutstandingBytes(kTestEffectTag), 4 * (sizeof(TestEffect) + 256))
                << "the failed effect gave back its object";
        }
        rig.CaptureTone(1000, 0.25);
        renderDevice += 2 * CaptureRig::kFramesPerPass;
        engine.SetDevicePosition(BufferRole::RenderMix, renderDevice);
        engine.SetStreamWrite(BufferRole::RenderMix, renderDevice + 960);

        std::map<EffectModule*, ULONGLONG> before;
        for (EffectModule* e : capture) {
            before[e] = Position(e);
        }
        engine.RunPassOnDpc();

        const ULONGLONG device = engine.DevicePosition(BufferRole::Capture);
        ULONGLONG earlier = ~0ull;
        for (EffectModule* e : capture) {
            const ULONGLONG p = Position(e);
            const ULONGLONG counter = engine.LastCounter(e, BufferRole::Capture);
            EXPECT_GE(p, before[e]) << "pass " << pass << ": position went back";
            EXPECT_TRUE(p <= counter || p == NextBoundary(device, 2))
                << "pass " << pass << ": position " << p << " past counter " << counter;
            if (e->IsEnabled() == 1) {
                EXPECT_LE(p, earlier) << "pass " << pass << ": passed an earlier running effect";
                earlier = p;
            }
        }
        EXPECT_EQ(Position(idle), before[idle]) << "pass " << pass << ": a disabled effect moved";
        if (pass < 120) {
            EXPECT_LE(Position(copy, true), engine.LastCounter(copy, BufferRole::RenderMix)) << "pass " << pass;
            EXPECT_GT(Position(copy, true), renderDevice) << "pass " << pass << ": the copy kept up with the stream";
        }
    }
    engine.StopDpcThread();

    // After the re-attachment every capture effect works on the new ring.
    for (EffectModule* e : capture) {
        float* ring = nullptr;
        ULONG length = 0;
        e->GetOutputBuffer(&ring, &length);
        EXPECT_EQ(ring, engine.RingData(BufferRole::Capture));
        EXPECT_EQ(length, 3840u);
    }
    EXPECT_EQ(Position(last), engine.DevicePosition(BufferRole::Capture));
    EXPECT_GT(engine.ProcessCalls(), 240 * 5) << "the limited copy was called again within passes";
    EXPECT_EQ(rig.host.PoolCallsInProcess(), 0);

    engine.Teardown();
    EXPECT_EQ(engine.Chain(EffectChainKind::Capture).size(), 0u);
    EXPECT_EQ(rig.host.LeakReport(), "");
    EXPECT_EQ(rig.host.BadFrees(), 0);
}
