// Cost per frame of the equalizer, the level module and the rate adapters, next to a plain scalar
// direct-form biquad cascade (no reference library of the project's list does these jobs).
//
// Counters: time_per_frame is the time of one host frame; cpu_per_audio_s is the processing time of one
// second of that stream (48 kHz unless the argument names the rate): 10 ms there is 1 % of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/dsp/biquad_cascade.h"
#include "effects/dsp/lvl_rel_adjust.h"
#include "effects/dsp/rate_adapter.h"
#include "effects/dsp/soft_eq.h"

namespace {

constexpr ULONG kFrames = 480;          // 10 ms at 48 kHz, a typical engine pass
constexpr ULONG kChannels = 2;

std::vector<float> Noise(size_t n, float amplitude = 0.25f)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) {
        x = uniform(random);
    }
    return v;
}

void Report(benchmark::State& state, double framesPerCall, double rate)
{
    const double frames = double(state.iterations()) * framesPerCall;
    state.counters["time_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_per_audio_s"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Module>
struct Block {
    Block() : storage(Module::GetStateSize(), 0)
    {
        module = AttachDspState<Module>(storage.data(), ULONG(storage.size()));
        module->Init();
    }
    std::vector<unsigned char> storage;
    Module* module;
};

EqBandEntry Band(ULONG b, SHORT gain)
{
    constexpr USHORT kFreqs[kEqBands] = { 31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    return { .Flags = EqFlags(EqFilterKind::Peaking, b, 0x300), .Freq = kFreqs[b], .Q = 362, .Gain = gain };
}

void SendBands(SoftEq& eq, ULONG active, SHORT gain)
{
    EqBandEntry bands[kEqBands];
    for (ULONG b = 0; b < kEqBands; ++b) {
        bands[b] = Band(b, b < active ? gain : 0);
    }
    eq.SetParam(ULONG(SoftEqParam::Bands), bands, sizeof(bands));
}

// Baseline: every frame through every section in turn, one channel after the other, plain float code.
struct PlainCascade {
    struct Section {
        float b0, b1, b2, a1, a2;
        float x1, x2, y1, y2;
    };
    Section sections[kChannels][kEqBands];
    ULONG count;

    void Run(float* data, ULONG frames)
    {
        for (ULONG f = 0; f < frames; ++f) {
            for (ULONG c = 0; c < kChannels; ++c) {
                float x = data[f * kChannels + c];
                for (ULONG k = 0; k < count; ++k) {
                    Section& s = sections[c][k];
                    const float y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
                    s.x2 = s.x1;
                    s.x1 = x;
                    s.y2 = s.y1;
                    s.y1 = y;
                    x = y;
                }
                data[f * kChannels + c] = x;
            }
        }
    }
};

void BM_PlainCascade(benchmark::State& state)
{
    PlainCascade cascade {};
    cascade.count = ULONG(state.range(0));
    for (ULONG c = 0; c < kChannels; ++c) {
        for (ULONG b = 0; b < kEqBands; ++b) {
            const EqBandEntry e = Band(b, 6 * 256);
            const BandDesign d = DesignBand(EqFilterKind::Peaking, e.Freq, e.Q, e.Gain, 48000);
            cascade.sections[c][b] = { float(d.b0), float(d.b1), float(d.b2), float(d.a1), float(d.a2), 0, 0, 0, 0 };
        }
    }
    std::vector<float> buffer = Noise(kFrames * kChannels);
    for (auto _ : state) {
        cascade.Run(buffer.data(), kFrames);
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, kFrames, 48000);
}
BENCHMARK(BM_PlainCascade)->Arg(5)->Arg(10);

// The module's scalar twin: one section after another over a chunk.
void BM_ScalarSections(benchmark::State& state)
{
    Block<SoftEq> eq;
    SendBands(*eq.module, kEqBands, 6 * 256);
    std::vector<float> buffer = Noise(kFrames * kChannels);
    eq.module->Process(buffer.data(), buffer.data(), ULONG(buffer.size()));
    Biquad* lists[kChannels][kEqBands];
    for (ULONG c = 0; c < kChannels; ++c) {
        for (ULONG b = 0; b < kEqBands; ++b) {
            lists[c][b] = const_cast<Biquad*>(&eq.module->Section(c, b));
        }
    }
    for (auto _ : state) {
        for (ULONG at = 0; at < kFrames * kChannels; at += kSoftEqChunkFrames * kChannels) {
            const ULONG n = std::min(kSoftEqChunkFrames * kChannels, kFrames * kChannels - at);
            for (ULONG c = 0; c < kChannels; ++c) {
                scalar::RunBiquadCascade(lists[c], kEqBands, buffer.data() + at + c, n - c);
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, kFrames, 48000);
}
BENCHMARK(BM_ScalarSections);

void BM_SoftEq(benchmark::State& state)
{
    Block<SoftEq> eq;
    const ULONG active = ULONG(state.range(0));
    SendBands(*eq.module, active, 6 * 256);
    std::vector<float> buffer = Noise(kFrames * kChannels);
    eq.module->Process(buffer.data(), buffer.data(), ULONG(buffer.size()));
    for (auto _ : state) {
        eq.module->Process(buffer.data(), buffer.data(), ULONG(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, kFrames, 48000);
}
BENCHMARK(BM_SoftEq)->Arg(0)->Arg(5)->Arg(10);

// All 20 sections redesigned once per 64-frame chunk: the targets swing between -12 and +12 dB.
void BM_SoftEqRamping(benchmark::State& state)
{
    Block<SoftEq> eq;
    SendBands(*eq.module, kEqBands, -12 * 256);
    std::vector<float> buffer = Noise(kFrames * kChannels, 0.01f);
    eq.module->Process(buffer.data(), buffer.data(), ULONG(buffer.size()));
    SHORT target = 12 * 256;
    SendBands(*eq.module, kEqBands, target);
    for (auto _ : state) {
        eq.module->Process(buffer.data(), buffer.data(), ULONG(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
        if (!eq.module->IsRamping()) {
            target = SHORT(-target);
            SendBands(*eq.module, kEqBands, target);
        }
    }
    Report(state, kFrames, 48000);
}
BENCHMARK(BM_SoftEqRamping);

void BM_LvlRelAdjust(benchmark::State& state)
{
    const ULONG rate = ULONG(state.range(0));
    Block<LvlRelAdjust> lvl;
    lvl.module->SetParam(ULONG(LvlRelAdjustParam::SampleRate), &rate, 4);
    lvl.module->SetParam(ULONG(LvlRelAdjustParam::Limiter), &kDefaultLimiterSet, sizeof(kDefaultLimiterSet));
    const ULONG frames = kFrames * rate / 48000;
    const std::vector<float> source = Noise(frames * kChannels, 1.2f);
    std::vector<float> buffer(source.size());
    for (auto _ : state) {
        lvl.module->Process(source.data(), buffer.data(), ULONG(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, frames, rate);
}
BENCHMARK(BM_LvlRelAdjust)->Arg(48000)->Arg(192000);

// Input adapters: ns per host frame of stereo host data; core_pct at the host rate.
void BM_AdaptIn(benchmark::State& state)
{
    const ULONG rate = ULONG(state.range(0));
    const RateAdapterOps& ops = RateAdapterOpsFor(rate);
    RateAdapter a {};
    a.Init(LONG(kChannels), kMixAverage, rate, kModuleRate);
    const ULONG frames = kFrames * rate / 48000;
    const std::vector<float> host = Noise(frames * kChannels);
    std::vector<float> out(kFrames * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.inMix(a, host.data(), ULONG(host.size()), out.data()));
    }
    Report(state, frames, rate);
}
BENCHMARK(BM_AdaptIn)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000);

void BM_AdaptOut(benchmark::State& state)
{
    const ULONG rate = ULONG(state.range(0));
    const RateAdapterOps& ops = RateAdapterOpsFor(rate);
    RateAdapter a {};
    a.Init(LONG(kChannels), 0, kModuleRate, rate);
    const ULONG frames = kFrames * rate / 48000;
    const std::vector<float> module = Noise(kFrames * 2);
    std::vector<float> host(frames * kChannels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.outSet(a, module.data(), ULONG(module.size()), ULONG(host.size()), host.data(), nullptr));
    }
    Report(state, frames, rate);
}
BENCHMARK(BM_AdaptOut)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000);

}  // namespace
