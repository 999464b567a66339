// The doubles stand in for the engine and the adapter in every effect's tests, so their rules are held here.
#include <gtest/gtest.h>

#include "../support/capture_rig.h"
#include "../support/test_effect.h"

namespace {

void AddOne(void* context, CodecEvent* e)
{
    static_cast<std::vector<ULONG>*>(context)->push_back(e->Value);
    e->Value += 1;
}

ChainEntry RenderInPlace()
{
    return { .name = "render", .create = TestEffect::Create, .chain = EffectChainKind::Render,
             .moduleClass = ModuleClass::Other, .inputRole = BufferRole::RenderMix, .outputRole = BufferRole::RenderMix,
             .locks = { { 101, BufferRole::RenderMix } } };
}

}  // namespace

TEST(TestAdapterChain, AscendingPriorityNoDuplicatesChangesCopiedBack)
{
    TestAdapter adapter(nullptr);
    std::vector<ULONG> seen;
    EXPECT_EQ(adapter.RegisterCodecEventListener(1, 255, AddOne, &seen), STATUS_SUCCESS);
    EXPECT_EQ(adapter.RegisterCodecEventListener(4, 224, AddOne, &seen), STATUS_SUCCESS);
    EXPECT_EQ(adapter.RegisterCodecEventListener(3, 16, AddOne, &seen), STATUS_SUCCESS);
    EXPECT_EQ(adapter.RegisterCodecEventListener(6, 224, AddOne, &seen), STATUS_SUCCESS);
    EXPECT_EQ(adapter.RegisterCodecEventListener(4, 100, AddOne, &seen), STATUS_UNSUCCESSFUL);
    std::vector<ULONG> order;
    for (const auto& l : adapter.Listeners()) {
        order.push_back(l.id);
    }
    EXPECT_EQ(order, (std::vector<ULONG> { 3, 6, 4, 1 })) << "ascending; among equals the newest first";
    CodecEvent e {};
    e.Value = 10;
    EXPECT_EQ(adapter.BroadcastCodecEvent(&e), STATUS_SUCCESS);
    EXPECT_EQ(e.Value, 14);
    EXPECT_EQ(seen, (std::vector<ULONG> { 10, 11, 12, 13 }));
    adapter.hasChain = false;
    EXPECT_EQ(adapter.BroadcastCodecEvent(&e), STATUS_UNSUCCESSFUL);
}

TEST(TestEngineCounters, RenderNearestAheadOfRunningEffectsCaptureFurthestBehind)
{
    CaptureRig rig;
    TestEngine& engine = rig.engine;
    EffectModule* a = engine.Build(RenderInPlace(), &rig.adapter);
    EffectModule* b = engine.Build(RenderInPlace(), &rig.adapter);
    EffectModule* c = engine.Build(RenderInPlace(), &rig.adapter);
    ASSERT_TRUE(a && b && c);
    engine.SetDevicePosition(BufferRole::RenderMix, 1000);
    engine.SetStreamWrite(BufferRole::RenderMix, 1960);
    engine.RunPass();                       // every effect resynchronises to 1002 and reaches the stream
    a->Request(152, 100, 0, nullptr);       // a lags: 100 frames a pass
    engine.SetStreamWrite(BufferRole::RenderMix, 2960);
    engine.RunPass();
    auto position = [](EffectModule* e) {
        ULONGLONG p = 0;
        e->GetOutputPosition(&p);
        return p;
    };
    EXPECT_EQ(engine.LastCounter(a, BufferRole::RenderMix), 2960u) << "first: the stream's write position";
    EXPECT_EQ(position(a), 1960u + 200);
    EXPECT_EQ(engine.LastCounter(b, BufferRole::RenderMix), 2160u) << "the nearest ahead: a";
    EXPECT_EQ(position(c), 2160u);

    a->SetEnabled(2);                       // works, but does not count as running
    engine.SetStreamWrite(BufferRole::RenderMix, 3960);
    engine.RunPass();
    EXPECT_EQ(position(a), 2360u) << "Enabled 2 still works";
    EXPECT_EQ(engine.LastCounter(b, BufferRole::RenderMix), 3960u) << "a, with Enabled 2, does not hold b back";
    EXPECT_EQ(position(c), 3960u);

    // Capture: the furthest behind among the effects before, the device when there is none.
    ChainEntry capture = RenderInPlace();
    capture.chain = EffectChainKind::Capture;
    capture.inputRole = capture.outputRole = BufferRole::Capture;
    capture.locks = { { 101, BufferRole::Capture } };
    EffectModule* first = engine.Build(capture, &rig.adapter);
    EffectModule* second = engine.Build(capture, &rig.adapter);
    ASSERT_TRUE(first && second);
    rig.CaptureTone(1000, 0.5);
    engine.RunPass();
    rig.CaptureTone(1000, 0.5);
    engine.RunPass();
    EXPECT_EQ(engine.LastCounter(first, BufferRole::Capture), engine.DevicePosition(BufferRole::Capture));
    ULONGLONG p1 = 0;
    first->GetOutputPosition(&p1);
    EXPECT_EQ(engine.LastCounter(second, BufferRole::Capture), p1);

    ULONGLONG counter = 1;
    EXPECT_EQ(engine.GetCounter(BufferRole(10), &counter), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(engine.GetDeviceFrames(BufferRole::TapSpare, &counter), STATUS_INVALID_PARAMETER);
}
