// VolumeAdjust and the vector kernels against the plain loops a user would write instead, in ns per
// sample. The denormal rows feed a fading tail of subnormal samples: Process runs them under its
// floating-point mode at the normal speed, the plain loop without it slows down.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "effects/dsp/vector_kernels.h"
#include "effects/dsp/volume_adjust.h"

namespace {

constexpr ULONG kBlock = 480;      // 5 ms of 48 kHz stereo, one capture pass

struct Aligned {
    explicit Aligned(size_t n) : p(static_cast<float*>(::operator new[](n * sizeof(float), std::align_val_t(16)))), n(n) {}
    ~Aligned() { ::operator delete[](p, std::align_val_t(16)); }
    float* p;
    size_t n;
};

void Fill(Aligned& a, float scale, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t i = 0; i < a.n; ++i) {
        a.p[i] = u(gen) * scale;
    }
}

void PerSample(benchmark::State& state, size_t samples)
{
    state.counters["per_sample"] = benchmark::Counter(double(samples), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

struct VolumeState {
    std::vector<unsigned char> block = std::vector<unsigned char>(VolumeAdjust::GetStateSize());
    VolumeAdjust* m = AttachDspState<VolumeAdjust>(block.data(), VolumeAdjust::GetStateSize());
    VolumeState()
    {
        m->Init();
        const VolumeAdjust::GainPair pairs[] = { { 0, -6 * 65536 }, { 1, -3 * 65536 } };
        m->SetParam(VolumeAdjust::GainPairs, pairs, sizeof(pairs));
    }
};

// The plain reference: the same DC blocker and gain, one sample at a time, in the caller's mode.
void PlainDcGain(const float* in, float* out, ULONG n, float* prevIn, float* prevOut, const float* gain)
{
    const float a = 1.0f - 1.0f / 2048.0f;
    for (ULONG i = 0; i < n; ++i) {
        const ULONG c = i & 1;
        const float y = a * prevOut[c] + in[i] - prevIn[c];
        prevIn[c] = in[i];
        prevOut[c] = y;
        out[i] = y * gain[c];
    }
}

float SignalScale(benchmark::State& state) { return state.range(0) == 0 ? 0.5f : 1e-39f; }

void BM_VolumeAdjustProcess(benchmark::State& state)
{
    VolumeState v;
    Aligned x(kBlock), y(kBlock);
    Fill(x, SignalScale(state), 1);
    for (auto _ : state) {
        v.m->Process(x.p, y.p, kBlock);
        benchmark::ClobberMemory();
    }
    PerSample(state, kBlock);
}
BENCHMARK(BM_VolumeAdjustProcess)->Arg(0)->Arg(1)->ArgName("denormal");

void BM_VolumeAdjustScalar(benchmark::State& state)
{
    VolumeState v;
    Aligned x(kBlock), y(kBlock);
    Fill(x, SignalScale(state), 1);
    for (auto _ : state) {
        v.m->ProcessScalar(x.p, y.p, kBlock);
        benchmark::ClobberMemory();
    }
    PerSample(state, kBlock);
}
BENCHMARK(BM_VolumeAdjustScalar)->Arg(0)->Arg(1)->ArgName("denormal");

void BM_PlainDcGainLoop(benchmark::State& state)
{
    Aligned x(kBlock), y(kBlock);
    Fill(x, SignalScale(state), 1);
    float prevIn[2] = {};
    float prevOut[2] = {};
    const float gain[2] = { 0.5f, 0.7f };
    for (auto _ : state) {
        PlainDcGain(x.p, y.p, kBlock, prevIn, prevOut, gain);
        benchmark::ClobberMemory();
    }
    PerSample(state, kBlock);
}
BENCHMARK(BM_PlainDcGainLoop)->Arg(0)->Arg(1)->ArgName("denormal");

void BM_PlainGainLoop(benchmark::State& state)
{
    Aligned x(kBlock), y(kBlock);
    Fill(x, 0.5f, 1);
    for (auto _ : state) {
        for (ULONG i = 0; i < kBlock; ++i) {
            y.p[i] = x.p[i] * ((i & 1) ? 0.7f : 0.5f);
        }
        benchmark::ClobberMemory();
    }
    PerSample(state, kBlock);
}
BENCHMARK(BM_PlainGainLoop);

template <void (*Dot)(float*, const float*, const float*, ULONG)>
void BM_Dot(benchmark::State& state)
{
    const ULONG n = ULONG(state.range(0));
    Aligned a(n), b(n);
    Fill(a, 1.0f, 2);
    Fill(b, 1.0f, 3);
    float out = 0.0f;
    for (auto _ : state) {
        Dot(&out, a.p, b.p, n);
        benchmark::DoNotOptimize(out);
    }
    PerSample(state, n);
}
BENCHMARK(BM_Dot<VectorDot>)->Arg(64)->Arg(256);
BENCHMARK(BM_Dot<scalar::VectorDot>)->Arg(64)->Arg(256);

template <void (*Scale)(float*, const float*, float, ULONG)>
void BM_Scale(benchmark::State& state)
{
    const ULONG n = ULONG(state.range(0));
    Aligned a(n), b(n);
    Fill(a, 1.0f, 4);
    for (auto _ : state) {
        Scale(b.p, a.p, 0.5f, n);
        benchmark::ClobberMemory();
    }
    PerSample(state, n);
}
BENCHMARK(BM_Scale<VectorScale>)->Arg(256);
BENCHMARK(BM_Scale<scalar::VectorScale>)->Arg(256);

template <void (*MulAdd)(float*, float, const float*, ULONG)>
void BM_MulAdd(benchmark::State& state)
{
    const ULONG n = ULONG(state.range(0));
    Aligned acc(n), x(n);
    Fill(acc, 1.0f, 5);
    Fill(x, 1.0f, 6);
    for (auto _ : state) {
        MulAdd(acc.p, 1e-3f, x.p, n);
        benchmark::ClobberMemory();
    }
    PerSample(state, n);
}
BENCHMARK(BM_MulAdd<VectorMulAdd>)->Arg(256);
BENCHMARK(BM_MulAdd<scalar::VectorMulAdd>)->Arg(256);

template <void (*Fir)(float*, const float*, ULONG, const float*, ULONG)>
void BM_FirBlock(benchmark::State& state)
{
    const ULONG taps = ULONG(state.range(0));
    const ULONG count = 64;
    Aligned data(count + taps), row(taps), out(count);
    Fill(data, 1.0f, 7);
    Fill(row, 0.1f, 8);
    for (auto _ : state) {
        Fir(out.p, data.p, count, row.p, taps);
        benchmark::ClobberMemory();
    }
    PerSample(state, count);
}
BENCHMARK(BM_FirBlock<VectorFirBlock>)->Arg(32);
BENCHMARK(BM_FirBlock<scalar::VectorFirBlock>)->Arg(32);

}  // namespace
