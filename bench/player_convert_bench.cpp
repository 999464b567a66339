// The test-sample player's converting work per 50 ms period: a 44.1 kHz 16-bit stereo file to the engine's
// 48 kHz float stereo mix, as the player does it (SrcModule::PcmToFloat, then SrcModule::Process in turns
// that fill the period's output), beside the same job through the resamplers a user would pick instead
// (their own int16-to-float step included). "allocs/period" counts the heap allocations inside the timed
// loop: the player allocates only when its loop starts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "effects/dsp/src_module.h"
#include "resampler_contenders.h"

namespace {

std::atomic<long long> g_allocations { 0 };

constexpr ULONG kChannels = 2;
constexpr ULONG kInRate = 44100;
constexpr ULONG kOutRate = 48000;
constexpr ULONG kPeriodOutFrames = kOutRate / 20;     // 50 ms
constexpr ULONG kBufferFrames = kOutRate / 5;         // the 200 ms shared buffer, the player's read size

std::vector<int16_t> Noise(size_t samples)
{
    std::vector<int16_t> v(samples);
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> uniform(-16000, 16000);
    for (int16_t& x : v) {
        x = int16_t(uniform(generator));
    }
    return v;
}

void PlayerLoop(benchmark::State& state)
{
    auto* src = static_cast<SrcModule*>(std::calloc(1, SrcModule::GetStateSize()));
    src->Init();
    const SrcFormat format { kInRate, kChannels, kChannels, kOutRate, kChannels, kChannels };
    const ULONG gains[4] = { 0, 0, 1, 0 };
    const ULONG write = 0;
    src->SetParam(ULONG(SrcParam::Format), &format, sizeof format);
    src->SetParam(ULONG(SrcParam::GainsDb), gains, sizeof gains);
    src->SetParam(ULONG(SrcParam::AddFlag), &write, sizeof write);
    const std::vector<int16_t> raw = Noise(size_t(kBufferFrames) * kChannels);
    std::vector<float> input(raw.size() + 16), output(size_t(kBufferFrames) * kChannels + 16);
    ULONG consumed = ULONG(input.size());      // a new read is due
    const ULONG inputSamples = ULONG(raw.size());
    long long periods = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        ULONG produced = 0;
        const ULONG target = kPeriodOutFrames * kChannels;
        while (produced < target) {
            if (consumed >= inputSamples) {
                SrcModule::PcmToFloat(reinterpret_cast<const BYTE*>(raw.data()), input.data(), inputSamples, 16);
                consumed = 0;
            }
            ULONG in = inputSamples - consumed, out = target - produced;
            src->Process(input.data() + consumed, &in, output.data() + produced, &out);
            consumed += in;
            produced += out;
        }
        benchmark::DoNotOptimize(output.data());
        ++periods;
    }
    state.counters["allocs/period"] = double(g_allocations.load() - before) / double(periods ? periods : 1);
    std::free(src);
}

void Contender(benchmark::State& state, const bench::Contender* contender)
{
    std::unique_ptr<bench::Stream> stream = contender->make(contender->code, kInRate, kOutRate, int(kChannels));
    const std::vector<int16_t> raw = Noise(size_t(kBufferFrames) * kChannels);
    std::vector<float> input(raw.size()), output(size_t(kBufferFrames) * kChannels);
    size_t consumedFrames = kBufferFrames;
    long long periods = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        size_t produced = 0;
        while (produced < kPeriodOutFrames) {
            if (consumedFrames >= kBufferFrames) {
                for (size_t i = 0; i < raw.size(); ++i) {
                    input[i] = float(raw[i]) * (1.0f / 32768.0f);
                }
                consumedFrames = 0;
            }
            size_t taken = 0;
            produced += stream->Process(input.data() + consumedFrames * kChannels, kBufferFrames - consumedFrames, &taken,
                                        output.data() + produced * kChannels, kPeriodOutFrames - produced);
            consumedFrames += taken;
            if (taken == 0 && produced < kPeriodOutFrames && consumedFrames < kBufferFrames) {
                break;
            }
        }
        benchmark::DoNotOptimize(output.data());
        ++periods;
    }
    state.counters["allocs/period"] = double(g_allocations.load() - before) / double(periods ? periods : 1);
}

[[maybe_unused]] const bool kRegistered = [] {
    benchmark::RegisterBenchmark("player_period/SrcModule", PlayerLoop)->Unit(benchmark::kMicrosecond);
    for (const bench::Contender& c : bench::Contenders()) {
        if (&c != &bench::Contenders().front()) {
            benchmark::RegisterBenchmark(("player_period/" + c.Name()).c_str(), Contender, &c)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
