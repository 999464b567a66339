#include "effects/effect_common.h"

#include <gtest/gtest.h>

#include "../support/capture_rig.h"
#include "../support/test_effect.h"
#include "effects/volume_effect.h"

namespace {

EffectFormat StereoFormat(ULONG inChannels, ULONG outChannels)
{
    return { .InputRate = 48000, .InputChannels = inChannels, .InputValidBits = 24, .InputContainerBits = 32,
             .OutputRate = 48000, .OutputChannels = outChannels, .OutputValidBits = 24, .OutputContainerBits = 32,
             .Class = ModuleClass::Other, .OutputRole = BufferRole::SecondRender, .InputRole = BufferRole::RenderMix };
}

struct CommonFixture : ::testing::Test {
    CaptureRig rig;
    EffectModule* effect = nullptr;

    void Make(ULONG inChannels, ULONG outChannels)
    {
        ASSERT_EQ(TestEffect::Create(rig.host, &effect), STATUS_SUCCESS);
        const EffectFormat format = StereoFormat(inChannels, outChannels);
        ASSERT_EQ(effect->Init(&format, &rig.adapter, nullptr), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (effect != nullptr) {
            effect->Destroy(kDestroyFree);
        }
        EXPECT_EQ(rig.host.LeakReport(), "");
    }
};

}  // namespace

TEST_F(CommonFixture, SyncRules)
{
    struct Case { ULONG inStep, outStep; ULONGLONG position, input, output; };
    const Case cases[] = {
        { 2, 2, 100, 100, 102 },          // on a boundary: input stays, output moves one whole frame on
        { 2, 2, 101, 100, 102 },
        { 6, 6, 100, 96, 102 },
        { 6, 4, 0, 0, 4 },
        { 1, 1, 7, 7, 8 },
        { 0, 0, 12345, 12345, 12345 },    // a step of 0 keeps the position
        { 2, 2, 0xFFFFFFFFFFull, 0xFFFFFFFFFEull, 0x10000000000ull },
    };
    for (const Case& c : cases) {
        Make(c.inStep, c.outStep);
        effect->SyncInputPosition(c.position);
        effect->SyncOutputPosition(c.position);
        ULONGLONG input = 0, output = 0;
        EXPECT_EQ(effect->GetInputPosition(&input), STATUS_SUCCESS);
        EXPECT_EQ(effect->GetOutputPosition(&output), STATUS_SUCCESS);
        EXPECT_EQ(input, c.input) << "steps " << c.inStep << "/" << c.outStep << " at " << c.position;
        EXPECT_EQ(output, c.output) << "steps " << c.inStep << "/" << c.outStep << " at " << c.position;
        effect->Destroy(kDestroyFree);
        effect = nullptr;
    }
}

TEST_F(CommonFixture, InitStateAndSharedOperations)
{
    Make(2, 2);
    EXPECT_EQ(effect->IsEnabled(), 0u);
    EXPECT_EQ(static_cast<TestEffect*>(effect)->Resync(), true);
    EXPECT_EQ(effect->GetInputRole(), BufferRole::RenderMix);
    EXPECT_EQ(effect->GetOutputRole(), BufferRole::SecondRender);

    EffectFormat format {};
    EXPECT_EQ(effect->GetFormat(&format), STATUS_SUCCESS);
    EXPECT_EQ(format.Class, ModuleClass::Other);
    EXPECT_EQ(format.Reserved, 0u);

    float ring[8];
    EXPECT_EQ(effect->SetOutputBuffer(ring, 8), STATUS_SUCCESS);
    float* buffer = nullptr;
    ULONG length = 0;
    EXPECT_EQ(effect->GetOutputBuffer(&buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(buffer, ring);
    EXPECT_EQ(length, 8u);

    ULONG_PTR out = 0;
    EXPECT_EQ(effect->QueryExtension(0x1234, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, 0x1234u);
    EXPECT_EQ(effect->OnChainRestart(), STATUS_SUCCESS);

    // Enabled is a word: 2 is stored and reported as it is.
    effect->SetEnabled(2);
    EXPECT_EQ(effect->IsEnabled(), 2u);
}

TEST_F(CommonFixture, SetFormatRefusesDifferentContainersAndChangesNothing)
{
    Make(2, 2);
    EffectFormat changed = StereoFormat(4, 4);
    changed.OutputContainerBits = 16;
    EXPECT_EQ(effect->SetFormat(&changed), STATUS_INVALID_PARAMETER);
    EffectFormat now {};
    effect->GetFormat(&now);
    EXPECT_EQ(now.InputChannels, 2u);
    changed.OutputContainerBits = 32;
    EXPECT_EQ(effect->SetFormat(&changed), STATUS_SUCCESS);
    effect->SyncOutputPosition(10);
    ULONGLONG output = 0;
    effect->GetOutputPosition(&output);
    EXPECT_EQ(output, 12u) << "steps re-derived from the new channel counts";
}

TEST(EffectCreate, PoolFailureLeavesTheSlotUntouched)
{
    TestHost host;
    EffectModule* const sentinel = reinterpret_cast<EffectModule*>(0x1000);
    EffectModule* slot = sentinel;
    host.FailTag(ClassInfo(EffectClass::Volume).tag);
    EXPECT_EQ(CreateVolumeEffect(host, &slot), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(slot, sentinel);
    ASSERT_EQ(CreateVolumeEffect(host, &slot), STATUS_SUCCESS);
    EXPECT_NE(slot, sentinel);
    EXPECT_EQ(slot->Next, nullptr);
    EXPECT_EQ(slot->IsEnabled(), 0u) << "the pool fill pattern must not show through";
    EXPECT_EQ(host.OutstandingBytes(ClassInfo(EffectClass::Volume).tag), sizeof(VolumeEffect));
    slot->Destroy(kDestroyFree);
    EXPECT_EQ(host.LeakReport(), "");
}

TEST(EffectRequest, UnknownIdIsRefusedAndChangesNothing)
{
    CaptureRig rig;
    EffectModule* volume = rig.engine.Build(CaptureRig::VolumeEntry(), &rig.adapter);
    ASSERT_NE(volume, nullptr);
    EffectFormat before {};
    volume->GetFormat(&before);
    for (const ULONG id : { 0u, 99u, 102u, 200u, 0x220430u, 0xFFFFFFFFu }) {
        EXPECT_EQ(volume->Request(id, 1, 1, &before), STATUS_INVALID_PARAMETER) << id;
    }
    EffectFormat after {};
    volume->GetFormat(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    EXPECT_EQ(volume->IsEnabled(), 1u);
}

TEST(EffectProcess, DisabledStillOverrunSkipsToTheDevice)
{
    CaptureRig rig;
    ChainEntry entry { .name = "in place", .create = TestEffect::Create, .chain = EffectChainKind::Capture,
                      .moduleClass = ModuleClass::Other, .inputRole = BufferRole::Capture,
                      .outputRole = BufferRole::Capture, .locks = { { 101, BufferRole::Capture } } };
    EffectModule* effect = rig.engine.Build(entry, &rig.adapter);
    ASSERT_NE(effect, nullptr);
    auto position = [&] {
        ULONGLONG p = 0;
        effect->GetOutputPosition(&p);
        return p;
    };

    rig.CaptureTone(1000, 0.5);
    rig.engine.RunPass();                       // resynchronises just past the device
    EXPECT_EQ(position(), rig.engine.DevicePosition(BufferRole::Capture) + 2);
    rig.CaptureTone(1000, 0.5);
    rig.engine.RunPass();
    EXPECT_EQ(position(), rig.engine.DevicePosition(BufferRole::Capture));

    effect->SetEnabled(0);
    rig.CaptureTone(1000, 0.5);
    const ULONGLONG stopped = position();
    EXPECT_EQ(effect->Process(), STATUS_SUCCESS);
    rig.engine.RunPass();
    EXPECT_EQ(position(), stopped);

    // More than a ring behind: the words in between are skipped, the effect restarts at the device.
    effect->SetEnabled(1);
    rig.engine.RunPass();
    const int resets = static_cast<TestEffect*>(effect)->Resets();
    const ULONGLONG restarted = position();
    for (int i = 0; i < 25; ++i) {
        rig.CaptureTone(1000, 0.5);
    }
    rig.engine.RunPass();
    EXPECT_EQ(position(), restarted) << "overrun must not process stale words";
    EXPECT_TRUE(static_cast<TestEffect*>(effect)->Resync());
    rig.engine.RunPass();
    EXPECT_EQ(static_cast<TestEffect*>(effect)->Resets(), resets + 1);
    EXPECT_EQ(position(), rig.engine.DevicePosition(BufferRole::Capture) + 2);
}
