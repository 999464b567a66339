// One 5 ms processing pass of the jack equalizer (ten bands and the limiter, in place on the render mix
// ring) on the test engine, at 48 kHz stereo and at 192 kHz with 8 channels.
//
// Time is per pass, in microseconds, the engine double's own bookkeeping included; requeued_per_pass is
// how often the engine had to call Process again at once (one call does at most 256 words).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "effects/limiter_eq_effect.h"
#include "effects/tests/support/test_adapter.h"
#include "effects/tests/support/test_engine.h"
#include "effects/tests/support/test_host.h"

namespace {

void JackEqualizerPass(benchmark::State& state)
{
    const ULONG rate = ULONG(state.range(0));
    const ULONG channels = ULONG(state.range(1));
    const ULONG wordsPerPass = rate / 200 * channels;
    TestHost host;
    TestEngine engine(host);
    TestAdapter adapter(&engine);
    const RingFormat format { .rate = rate, .channels = channels };
    engine.SetRing(BufferRole::RenderMix, format, wordsPerPass * 8);
    engine.SetRing(BufferRole::Capture, format, wordsPerPass * 8);
    engine.SetRing(BufferRole::SecondRender, format, wordsPerPass * 8);
    auto create = [](EffectHost& h, EffectModule** slot) {
        const NTSTATUS status = CreateLimiterEqEffect(h, slot);
        if (NT_SUCCESS(status)) {
            (*slot)->Request(ULONG(LimiterEqRequest::Kind), LimiterEqEffect::kJackKind, 0, nullptr);
        }
        return status;
    };
    EffectModule* eq = engine.Build(EntryFor(EffectClass::LimiterEq, create), &adapter);
    if (eq == nullptr) {
        state.SkipWithError("the jack equalizer did not start");
        return;
    }
    for (ULONG b = 0; b < kEqBands; ++b) {
        qhda::EqBandRequest set { .Request = 1, .Band = { .Flags = (1u << (16 + b)) | 0x300, .Freq = 31u << b,
                                                          .Bandwidth = 1.0f, .Gain = float(int(b % 5) * 2 - 4) } };
        eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &set);
    }
    float* ring = engine.RingData(BufferRole::RenderMix);
    const ULONG length = engine.RingLength(BufferRole::RenderMix);
    ULONGLONG written = 0;
    auto pass = [&] {
        for (ULONG i = 0; i < wordsPerPass; ++i) {
            ring[(written + i) % length] = 0.5f * std::sin(0.05f * float((written + i) / channels));
        }
        engine.SetDevicePosition(BufferRole::RenderMix, written);
        written += wordsPerPass;
        engine.SetStreamWrite(BufferRole::RenderMix, written);
        engine.RunPass();
    };
    for (int i = 0; i < 20; ++i) {
        pass();
    }
    const int callsBefore = engine.ProcessCalls();
    for (auto _ : state) {
        pass();
    }
    const double passes = double(state.iterations());
    state.counters["requeued_per_pass"] = (double(engine.ProcessCalls() - callsBefore) - passes) / passes;
    engine.Teardown();
}

}  // namespace

BENCHMARK(JackEqualizerPass)->Args({ 48000, 2 })->Args({ 192000, 8 })->Unit(benchmark::kMicrosecond);
