#pragma once
// The render path of the equalizers on the doubles, over a simulated machine's registry: a pool with
// accounting, spin locks watched for registry calls, an engine with a 48 kHz stereo render mix ring, an
// adapter whose registry routines are the kernel's, a codec group and model, and the fixture that writes
// the equalizer trees. Play() runs one pass the way the stream and the device move the ring.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "effects/limiter_eq_effect.h"
#include "eq_registry_fixture.h"
#include "lock_watch_host.h"
#include "registry/machine_registry.h"
#include "registry_test_adapter.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "signal.h"
#include "test_adapter.h"
#include "test_engine.h"

inline NTSTATUS CreateProfileEq(EffectHost& host, EffectModule** slot)
{
    const NTSTATUS status = CreateLimiterEqEffect(host, slot);
    if (NT_SUCCESS(status)) {
        (*slot)->Request(ULONG(LimiterEqRequest::Kind), LimiterEqEffect::kProfileKind, 0, nullptr);
    }
    return status;
}

inline NTSTATUS CreateJackEq(EffectHost& host, EffectModule** slot)
{
    const NTSTATUS status = CreateLimiterEqEffect(host, slot);
    if (NT_SUCCESS(status)) {
        (*slot)->Request(ULONG(LimiterEqRequest::Kind), LimiterEqEffect::kJackKind, 0, nullptr);
    }
    return status;
}

struct LimiterEqRig {
    static constexpr ULONG kRate = 48000;
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kFramesPerPass = 240;          // 5 ms
    static constexpr ULONG kRingWords = 9600;             // 100 ms of stereo

    sim::Context machine;
    sim::AttachThread passive { machine };
    TestHost pool;
    LockWatchHost host { pool };
    TestEngine engine { host, &pool };
    TestCodecGroup group;
    TestCodecModel model;
    TestAdapter rest { &engine };
    RegistryTestAdapter adapter { rest, &host };
    EqRegistryFixture registry { Store() };
    RingFormat format;
    ULONGLONG written = 0;                                 // words the stream has written
    size_t handlesAtStart = 0;

    explicit LimiterEqRig(RingFormat ringFormat = {}, ULONG ringWords = kRingWords) : format(ringFormat)
    {
        rest.group = &group;
        rest.model = &model;
        engine.SetRing(BufferRole::RenderMix, format, ringWords);
        engine.SetRing(BufferRole::Capture, format, ringWords);
        engine.SetRing(BufferRole::SecondRender, format, ringWords);
        handlesAtStart = machine.Handles().HandleCount();
    }

    sim::RegistryStore& Store() { return machine.Service<sim::MachineRegistry>().Store(); }

    static ChainEntry Entry(bool profile)
    {
        return EntryFor(EffectClass::LimiterEq, profile ? CreateProfileEq : CreateJackEq);
    }
    LimiterEqEffect* Build(bool profile) { return static_cast<LimiterEqEffect*>(engine.Build(Entry(profile), &adapter)); }

    // The stream writes `words` at its write position, the device stands where the last pass ended, and
    // one pass runs. Returns those words as the pass left them.
    std::vector<float> Play(std::span<const float> words)
    {
        float* ring = engine.RingData(BufferRole::RenderMix);
        const ULONG length = engine.RingLength(BufferRole::RenderMix);
        for (size_t i = 0; i < words.size(); ++i) {
            ring[(written + i) % length] = words[i];
        }
        engine.SetDevicePosition(BufferRole::RenderMix, written);
        const ULONGLONG at = written;
        written += words.size();
        engine.SetStreamWrite(BufferRole::RenderMix, written);
        engine.RunPass();
        return engine.ReadRing(BufferRole::RenderMix, at, ULONG(words.size()));
    }

    // Tears the chain down and checks that nothing is left: pool blocks, key handles, open keys, pool
    // calls from Process.
    void Finish()
    {
        engine.StopDpcThread();
        engine.Teardown();
        EXPECT_EQ(pool.LeakReport(), "");
        EXPECT_EQ(pool.PoolCallsInProcess(), 0);
        EXPECT_EQ(machine.Handles().HandleCount(), handlesAtStart) << "a key handle was left open";
        EXPECT_TRUE(Store().OpenKeyPaths().empty()) << "a registry key was left open";
    }
};
