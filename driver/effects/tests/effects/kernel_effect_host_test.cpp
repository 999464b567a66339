// The capture chain on the simulated kernel: VolumeEffect on the kernel's pool and spin locks, run from a
// timer DPC at DISPATCH_LEVEL every 5 ms of virtual time while codec events arrive at PASSIVE_LEVEL.
#include "effects/kernel_effect_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "../support/capture_rig.h"
#include "effects/volume_effect.h"
#include "kernel/pool.h"
#include "kernel/wdm.h"
#include "sim/context.h"
#include "sim/thread.h"

namespace {

struct KernelCapture {
    KernelEffectHost host;
    TestEngine engine { host };
    TestCodecGroup group;
    TestAdapter adapter { &engine };
    ULONGLONG frames = 0;
    std::atomic<int> passes { 0 };
    std::atomic<int> wrongIrql { 0 };

    // The DMA of one period, then the pass: what the engine's DPC does.
    static void Period(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<KernelCapture*>(context);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
            ++self->wrongIrql;
        }
        std::vector<float> words(2 * CaptureRig::kFramesPerPass);
        FillTone(words, 2, 1000, 48000, 0.5, self->frames);
        self->engine.CaptureWords(words);
        self->frames += CaptureRig::kFramesPerPass;
        self->engine.RunPass();
        ++self->passes;
    }
};

CodecEvent CaptureVolume(LONG channel, DbQ16 value)
{
    CodecEvent e {};
    e.Type = 4;
    e.Channel = channel;
    e.Value = value.value;
    e.RequestFlag = 1;
    return e;
}

}  // namespace

TEST(KernelEffectHost, VolumeEffectRunsFromATimerDpcOnTheKernelPool)
{
    sim::Context ctx({ .timeMode = sim::TimeMode::Manual });
    sim::AttachThread test(ctx);
    const ULONG tag = ClassInfo(EffectClass::Volume).tag;
    {
        KernelCapture rig;
        rig.adapter.group = &rig.group;
        rig.engine.SetRing(BufferRole::Capture, RingFormat {}, CaptureRig::kRingWords);
        auto* volume = static_cast<VolumeEffect*>(rig.engine.Build(CaptureRig::VolumeEntry(), &rig.adapter));
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(ctx.Service<sim::Pool>().Usage(tag).blocks, 2u) << "the object and its module state";

        KDPC dpc;
        KTIMER timer;
        KeInitializeDpc(&dpc, KernelCapture::Period, &rig);
        KeInitializeTimer(&timer);
        LARGE_INTEGER due;
        due.QuadPart = -5 * 10000;
        KeSetTimerEx(&timer, due, 5, &dpc);

        ctx.Scheduler().Advance(sim::Milliseconds(500));
        for (const LONG ch : { 0, 1 }) {
            CodecEvent e = CaptureVolume(ch, Decibels(-6));
            EXPECT_EQ(rig.adapter.BroadcastCodecEvent(&e), STATUS_SUCCESS);      // PASSIVE_LEVEL, own lock
        }
        ctx.Scheduler().Advance(sim::Milliseconds(10));
        ULONGLONG from = 0;
        volume->GetOutputPosition(&from);
        ctx.Scheduler().Advance(sim::Milliseconds(5));
        ULONGLONG to = 0;
        volume->GetOutputPosition(&to);
        KeCancelTimer(&timer);
        ctx.Scheduler().RunUntilIdle();

        EXPECT_EQ(rig.passes.load(), 103);
        EXPECT_EQ(rig.wrongIrql.load(), 0);
        ASSERT_EQ(to - from, 2 * CaptureRig::kFramesPerPass);
        const std::vector<float> words = rig.engine.ReadRing(BufferRole::Capture, from, ULONG(to - from));
        const double tone = 20 * std::log10(0.5 / std::sqrt(2.0));
        EXPECT_NEAR(RmsDb(words, 2, 0), tone - 6.0, 0.05);
        EXPECT_NEAR(RmsDb(words, 2, 1), tone - 6.0, 0.05);
        rig.engine.Teardown();
    }
    EXPECT_EQ(ctx.Service<sim::Pool>().Usage(tag).blocks, 0u);
    EXPECT_TRUE(ctx.Service<sim::Pool>().AllUsage().empty());
}
